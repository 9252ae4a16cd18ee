// The main window object: owns the painter, the hotspots, the tray icon, the app bar and the
// session, answers the main window's messages (the client's service interface to the
// libraries) and runs its timers.
#pragma once
#include <windows.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "client/statustable.h"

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
  kav::TrayFlash flash_;
  bool balloonShown_ = false;
  int lastMouseX_ = 0, lastMouseY_ = 0;
  int32_t savedHeight_ = 400;   // the undocked height seen when a drag began
  uint16_t savedDock_ = 0;      // the dock state while the window is hidden
  UINT taskbarCreated_ = 0;
};
