/*
 * Turns rectangles and cursor positions into window placements and size limits, keeping no state
 * beyond the height that DragStartHeight saves through its pointer for later drags.
 */
#include "client/dock.h"

namespace kav {

int DockedHeight(const Rect& work) { return work.bottom - work.top + 4; }

Rect DockWorkArea(const Rect& work, uint16_t dockState, const Rect& window) {
  Rect r = work;
  // Moves the edge only if the window still overlaps the area, so a strip already taken out isn't
  // subtracted twice.
  if (dockState == DOCK_LEFT && r.left < window.right) r.left = window.right;
  if (dockState == DOCK_RIGHT && r.right > window.left) r.right = window.left;
  return r;
}

DragStep DragTo(int cx, int cy, const Rect& work, uint16_t dockState, int width, int grabX, int grabY,
                int undockedHeight) {
  DragStep step;
  step.place.width = width;
  // Inclusive, and tested before the right edge: with work.left 0, cx 10 docks and 11 doesn't.
  if (cx <= work.left + kDockSnap) {
    step.state = DOCK_LEFT;
    // Once docked, the work area begins past the window's own strip, so stepping back by width
    // returns to it: 200 - 200 = 0.
    step.place.x = dockState == DOCK_LEFT ? work.left - width : work.left - 4;
    step.place.y = work.top - 4;
    step.place.height = DockedHeight(work);
  } else if (cx >= work.right - kDockSnap) {
    step.state = DOCK_RIGHT;
    step.place.x = dockState == DOCK_RIGHT ? work.right : work.right - width + 5;
    step.place.y = work.top - 4;
    step.place.height = DockedHeight(work);
  } else {
    step.state = DOCK_NONE;
    step.place.x = cx - grabX;
    step.place.y = cy - grabY;
    step.place.height = undockedHeight;
  }
  return step;
}

int DragStartHeight(int windowHeight, int dockedHeight, int32_t* savedHeight) {
  if (windowHeight == dockedHeight) return *savedHeight;
  *savedHeight = windowHeight;
  return windowHeight;
}

Placement DockPlacement(uint16_t state, const Rect& work, int width) {
  Placement p;
  p.width = width;
  p.y = work.top - 4;
  p.height = DockedHeight(work);
  // Any state but DOCK_RIGHT, even DOCK_NONE, lands on the left.
  p.x = state == DOCK_RIGHT ? work.right - width + 5 : work.left - 4;
  return p;
}

TrackLimits LimitsFor(int frameWidth, uint16_t dockState, bool tracking, int windowHeight) {
  TrackLimits t;
  t.minWidth = t.maxWidth = 198 + 2 * frameWidth;
  t.minHeight = kMinTrackHeight;
  // Height stays free during a drag, since DragTo switches between docked and undocked heights.
  if (dockState != DOCK_NONE && !tracking) {
    t.fixHeight = true;
    t.fixedHeight = windowHeight;
  }
  return t;
}

}  // namespace kav
