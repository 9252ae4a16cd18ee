// Placement arithmetic of the framework's windows, kept apart from Win32 so it is tested
// natively: where a main window goes when the caller has no stored position, where a window
// goes to be centred, and where a balloon goes beside the mouse.
#pragma once

namespace panes {

struct Box {
  int left = 0, top = 0, right = 0, bottom = 0;
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
};

struct Spot {
  int x = 0, y = 0, width = 0, height = 0;
};

// The caller's "not stored" value for x, y and height.
constexpr int kUnset = -1;
constexpr int kDefaultMainHeight = 420;
constexpr int kDefaultMainWidth = 200;
constexpr int kEdgeMargin = 16;

// Main window placement within the work area. x, y or height equal to kUnset (and a height
// or width below 1) take the framework's choice: near the right edge of the work area, a
// margin below its top, 420 pixels high or as much as fits. Stored values are kept as given,
// even off the work area: a docked window parks itself partly outside it on purpose.
Spot PlaceMain(const Box& work, int x, int y, int width, int height);

// Top-left corner that centres a width x height window in `area`. A window larger than the
// area is pinned to its top-left corner so its caption stays reachable.
Spot CenterIn(const Box& area, int width, int height);

// A tip of width x height beside the mouse at (mx, my): below and right of the cursor,
// flipped above or to the left when it would leave the area, then kept inside it.
Spot PlaceTip(const Box& area, int mx, int my, int width, int height);

}  // namespace panes
