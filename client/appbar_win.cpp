/*
 * Keeps the window registered with the shell as an application bar for the object's lifetime,
 * storing the dock state at both ends. SetPos reserves the rectangle the window has at that
 * moment, so the window must be moved into place first.
 */
#include "client/appbar_win.h"

#include <shellapi.h>

#include "client/dock.h"
#include "client/kav_win.h"
#include "common/ini.h"
#include "proto/mainmsg.h"

CAppBar::CAppBar(HWND window, uint16_t state) : window_(window), state_(state) {
  APPBARDATA bar = {};
  bar.cbSize = sizeof(bar);
  bar.hWnd = window_;
  bar.uCallbackMessage = MM_APPBARNOTIFY;
  SHAppBarMessage(ABM_NEW, &bar);
  Settings().SetInt("Window", "Dock", state_);
}

CAppBar::~CAppBar() {
  APPBARDATA bar = {};
  bar.cbSize = sizeof(bar);
  bar.hWnd = window_;
  SHAppBarMessage(ABM_REMOVE, &bar);
  Settings().SetInt("Window", "Dock", state_);
}

void CAppBar::SetPos() {
  APPBARDATA bar = {};
  bar.cbSize = sizeof(bar);
  bar.hWnd = window_;
  // A state other than DOCK_RIGHT counts as the left edge.
  bar.uEdge = state_ == kav::DOCK_RIGHT ? ABE_RIGHT : ABE_LEFT;
  GetWindowRect(window_, &bar.rc);
  SHAppBarMessage(ABM_SETPOS, &bar);
}
