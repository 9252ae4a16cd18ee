// Decisions of the main window's mouse handling that need no window: a hotspot's hover and
// press flags, and what the balloon-help timer does on each tick. Portable, tested natively.
#pragma once
#include <cstdint>

#include "client/layout.h"

namespace kav {

// Inside means within left..right and top..bottom inclusive, the point taken as unsigned
// 16-bit values: a negative coordinate from a message is far outside every hotspot.
bool HotspotContains(const Rect& r, int x, int y);

// A hotspot's flags: hovered while the mouse is over it with the left button up, pressed
// while the button is down. `Step` applies one mouse update and tells whether the hotspot's
// rectangle must be repainted.
struct HotFlags {
  bool hovered = false;
  bool pressed = false;
};
struct HotUpdate {
  bool inside = false;
  bool repaint = false;
};
HotUpdate StepHotspot(HotFlags* flags, bool buttonDown, bool inside);

// One tick of the balloon-help timer.
struct BalloonTick {
  bool focusElsewhere = false;  // the keyboard focus is no longer on the main window
  bool focusFlag = false;       // the main window believes it has the focus
  bool buttonDown = false;      // left or right button
  bool cursorInside = false;    // within the main window's screen rectangle
  bool visible = false;
  bool tracking = false;        // a menu is open or the window is being dragged
  uint32_t now = 0;             // millisecond ticks
  uint32_t lastActivity = 0;
  bool shown = false;           // a balloon was shown since the last activity
};
enum class BalloonAction {
  kNone,
  kLoseFocus,  // SetFocusState(false)
  kRest,       // last activity = now, and no balloon
  kShow,       // mark shown and show one
  kForget,     // the mouse moved since: destroy any balloon and clear shown
};
BalloonAction StepBalloon(const BalloonTick& t);

constexpr uint32_t kBalloonRest = 501;

}  // namespace kav
