/*
 * Turns mouse and timer readings into flags and actions without calling the platform. StepHotspot
 * updates the caller's flags in place, while StepBalloon only reads its tick and leaves the caller
 * to carry out the action.
 */
#include "client/input.h"

namespace kav {

bool HotspotContains(const Rect& r, int x, int y) {
  const int ux = static_cast<uint16_t>(x);
  const int uy = static_cast<uint16_t>(y);
  return ux >= r.left && ux <= r.right && uy >= r.top && uy <= r.bottom;
}

HotUpdate StepHotspot(HotFlags* f, bool buttonDown, bool inside) {
  HotUpdate u;
  // The flag of the other button state is stale: drop it.
  if (buttonDown && f->hovered) {
    f->hovered = false;
    u.repaint = true;
  } else if (!buttonDown && f->pressed) {
    f->pressed = false;
    u.repaint = true;
  }
  // Dropping a stale flag above has already asked for a repaint; this adds one when the live flag
  // changes.
  bool& flag = buttonDown ? f->pressed : f->hovered;
  if (inside != flag) u.repaint = true;
  flag = inside;
  u.inside = inside;
  return u;
}

BalloonAction StepBalloon(const BalloonTick& t) {
  if (t.focusElsewhere && t.focusFlag) return BalloonAction::kLoseFocus;
  if (t.buttonDown || !t.cursorInside || !t.focusFlag || !t.visible || t.tracking) return BalloonAction::kRest;
  const uint32_t rested = t.now - t.lastActivity;  // tick counts wrap
  if (rested >= kBalloonRest && !t.shown) return BalloonAction::kShow;
  // At exactly 500 ms neither test holds, so nothing changes.
  if (rested < kBalloonRest - 1 && t.shown) return BalloonAction::kForget;
  return BalloonAction::kNone;
}

}  // namespace kav
