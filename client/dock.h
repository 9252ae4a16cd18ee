// Screen-edge docking arithmetic: where the window goes while it is dragged, where it goes
// when docked, and the size limits it reports. Portable; the Win32 side reads the work area,
// the cursor and the window rectangle and applies what these return.
#pragma once
#include <cstdint>

#include "client/layout.h"

namespace kav {

enum : uint16_t { DOCK_NONE = 0, DOCK_LEFT = 10, DOCK_RIGHT = 20 };

// The distance from a work-area edge within which a drag docks.
constexpr int kDockSnap = 10;
constexpr int kMinTrackHeight = 220;

struct Placement {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Placement& o) const {
    return x == o.x && y == o.y && width == o.width && height == o.height;
  }
};

// A docked window is as tall as the work area plus 4 pixels.
int DockedHeight(const Rect& work);

// The work area a docked window measures against: the screen minus the strip it reserves.
// Where the shell did not take the strip out (as under Wine), it is taken out here from the
// window's own rectangle, so the window never parks itself off screen.
Rect DockWorkArea(const Rect& work, uint16_t dockState, const Rect& window);

// One step of the drag loop: the cursor at (cx, cy), the grab offset from the window's outer
// corner, the window's width and its undocked height.
struct DragStep {
  uint16_t state = DOCK_NONE;
  Placement place;
};
DragStep DragTo(int cx, int cy, const Rect& work, uint16_t dockState, int width, int grabX, int grabY,
                int undockedHeight);

// The undocked height a drag starts from, given the window's height: a window as tall as a
// docked one takes the remembered height, any other height becomes the remembered one.
int DragStartHeight(int windowHeight, int dockedHeight, int32_t* savedHeight);

// Where SetDock puts the window for the left (10) or right (20) edge.
Placement DockPlacement(uint16_t state, const Rect& work, int width);

// WM_GETMINMAXINFO: the width is fixed at 198 plus both sizing frames; the height is at
// least 220, and fixed at the current height while docked and not being dragged.
struct TrackLimits {
  int minWidth = 0, maxWidth = 0;
  int minHeight = 0;
  bool fixHeight = false;
  int fixedHeight = 0;
};
TrackLimits LimitsFor(int frameWidth, uint16_t dockState, bool tracking, int windowHeight);

}  // namespace kav
