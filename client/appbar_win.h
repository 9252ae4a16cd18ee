// The main window's registration as an application bar while it is docked at a screen edge,
// so other windows keep clear of the strip it occupies.
#pragma once
#include <windows.h>

#include <cstdint>

class CAppBar {
 public:
  // Registers `window` (callback MM_APPBARNOTIFY) and records the state in Window/Dock.
  CAppBar(HWND window, uint16_t state);
  CAppBar(const CAppBar&) = delete;
  CAppBar& operator=(const CAppBar&) = delete;
  // Removes the registration and records the state in Window/Dock.
  virtual ~CAppBar();

  // Reserves the window's current screen rectangle at the left (10) or right (20) edge.
  void SetPos();
  void SetState(uint16_t state) { state_ = state; }
  uint16_t state() const { return state_; }

 private:
  HWND window_;
  uint16_t state_;
};
