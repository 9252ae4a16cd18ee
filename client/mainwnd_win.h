// The main window object: owns the painter, the hotspots, the tray icon, the app bar and the
// session, answers the main window's messages (the client's service interface to the
// libraries) and runs its timers.
#pragma once
#include <windows.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "client/statustable.h"

class CAdRotator;
class CAppBar;
class CHotspot;
class CPainter;
class CSession;
class CTrayIcon;

class CMainWnd {
 public:
  CMainWnd();
  CMainWnd(const CMainWnd&) = delete;
  CMainWnd& operator=(const CMainWnd&) = delete;
  virtual ~CMainWnd();

  void Start();
  LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

  // Hover update for every hotspot and the contact list; (0, 0) means "where the cursor is".
  void Hover(int x, int y);
  void SetFocusState(bool focused);
  // The drag loop; with `center` only the undocked size comes back and the window is centred.
  void Drag(bool center);
  void SetDock(uint16_t state);
  // The tray icon and tip of the current status.
  void ShowStatusTray();

  uint16_t DockState() const { return dock_; }
  void SetDockState(uint16_t state) { dock_ = state; }
  CSession* session() const { return session_.get(); }
  CPainter* painter() const { return painter_.get(); }
  bool HasFocus() const { return focus_; }

 private:
  // What a message handler answers; with `thenDefault` the framework's default handling follows.
  struct Reply {
    LRESULT result = 0;
    bool thenDefault = false;
  };
  static constexpr Reply kDone{0, false};
  static constexpr Reply kThenDefault{0, true};
  struct MessageRoute {
    UINT message;
    Reply (*handle)(CMainWnd& self, HWND window, WPARAM wParam, LPARAM lParam);
  };
  // Commands first to last; lParam is a hotspot's rectangle for the commands hotspots send.
  struct CommandRoute {
    unsigned first, last;
    void (*handle)(CMainWnd& self, HWND window, unsigned command, LPARAM lParam);
  };
  static const MessageRoute kMessages[];
  static const CommandRoute kCommands[];

  Reply OnSize(HWND window);
  Reply OnActivate(HWND window, WPARAM wParam, LPARAM lParam);
  Reply OnFocus(bool focused);
  Reply OnDrawItem(LPARAM lParam);
  Reply OnMeasureItem(LPARAM lParam);
  Reply OnCopyData(LPARAM lParam);
  Reply OnPaletteChanged(HWND window, WPARAM changedBy);
  void OnMouseMove(int x, int y);
  void OnDoubleClick();
  void OnMessageBox(WPARAM text, LPARAM caption);
  void OnStatusChanged(HWND window);
  void ToggleOnTop(HWND window);
  void SetView(unsigned command);
  void ToggleContactsOnly();
  void ToggleShareEmail();
  void OnPaint(HWND window);
  void OnTimer(HWND window, UINT_PTR id);
  void OnCommand(HWND window, WPARAM wParam, LPARAM lParam);
  void OnKeyDown(HWND window, WPARAM key);
  void OnButtonDown(HWND window, int x, int y);
  void OnLeftButtonUp(int x, int y);
  void OnRightButtonUp(HWND window, int x, int y);
  void OnTrayNotify(HWND window, LPARAM mouse);
  void OnBalloonTimer(HWND window);
  void OnTrayFlashTimer();
  void OnMinMaxInfo(HWND window, MINMAXINFO* info);
  void OnShowWindow(bool shown);
  void ScrollRepeat();
  void DestroyBalloon();
  void ShowAbout();
  void ChooseServer(HWND window);
  void AddNewUsers(HWND window);
  const RECT* HotspotRect(LPARAM lParam) const;
  void MainMenu(HWND window, const RECT* from);
  void StatusMenu(HWND window, const RECT* from);
  void PreferencesMenu(HWND window, const RECT* from);
  void ContactMenu(HWND window, int x, int y);
  int ClientHeight() const;

  std::unique_ptr<CPainter> painter_;
  std::vector<std::unique_ptr<CHotspot>> hotspots_;
  std::unique_ptr<CAppBar> appBar_;
  bool focus_ = false;
  uint32_t lastActivity_ = 0;
  HWND balloon_ = nullptr;
  std::unique_ptr<CSession> session_;
  uint16_t dock_ = 0;

  std::unique_ptr<CTrayIcon> tray_;
  std::unique_ptr<CAdRotator> ads_;
  kav::TrayFlash flash_;
  bool balloonShown_ = false;
  int lastMouseX_ = 0, lastMouseY_ = 0;
  int32_t savedHeight_ = 400;   // the undocked height seen when a drag began
  uint16_t savedDock_ = 0;      // the dock state while the window is hidden
  UINT taskbarCreated_ = 0;
};
