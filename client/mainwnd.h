// The main window object: owns the painter and the session, answers the main window's
// messages (the client's service interface to the libraries) and runs its timers.
#pragma once
#include <windows.h>

#include <memory>

class CPainter;
class CSession;

class CMainWnd {
 public:
  CMainWnd();
  virtual ~CMainWnd();

  void Start();
  LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

  unsigned short DockState() const { return dock_; }
  void SetDockState(unsigned short state) { dock_ = state; }
  CSession* session() const { return session_.get(); }
  CPainter* painter() const { return painter_.get(); }
  bool HasFocus() const { return focus_; }

 private:
  void OnPaint(HWND window);
  void OnTimer(HWND window, UINT_PTR id);
  void OnCommand(HWND window, WPARAM wParam, LPARAM lParam);
  void OnKeyDown(HWND window, WPARAM key);
  void ShowAbout();

  std::unique_ptr<CPainter> painter_;
  std::unique_ptr<CSession> session_;
  unsigned short dock_ = 0;
  bool focus_ = false;
  bool started_ = false;
};
