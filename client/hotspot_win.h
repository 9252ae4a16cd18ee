// A clickable rectangle over the skin: it follows the window's foot when anchored at the
// bottom, tracks hover and press from the mouse, and carries out its command when clicked.
#pragma once
#include <windows.h>

#include "client/input.h"
#include "client/layout.h"

class CHotspot {
 public:
  // `anchor`: 0 for a top-anchored hotspot, else the skin's bottom height at creation.
  CHotspot(HWND window, const kav::Rect& rect, int anchor, int command);
  CHotspot(const CHotspot&) = delete;
  CHotspot& operator=(const CHotspot&) = delete;
  virtual ~CHotspot();

  // Recomputes the current rectangle and the flags for the mouse at (x, y), repainting
  // (without erasing) what changed; true when the point is inside.
  bool Update(int x, int y);
  // 6 hides the main window, 7 asks to quit, anything else goes to the main window as
  // WM_COMMAND with the current rectangle's address in lParam.
  void Click();

  int command() const { return command_; }
  bool hovered() const { return flags_.hovered; }
  bool pressed() const { return flags_.pressed; }
  const RECT& current() const { return current_; }

 private:
  HWND window_;
  kav::Rect defined_;
  RECT current_ = {};
  int anchor_;
  int command_;
  kav::HotFlags flags_;
};
