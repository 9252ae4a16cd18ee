/*
 * Works out window rectangles with plain integer arithmetic: each function takes a bounding box
 * and a wanted size and returns position and size together, without touching a window.
 */
#include "outside/panes/layout.h"

#include <algorithm>

namespace panes {

Spot PlaceMain(const Box& work, int x, int y, int width, int height) {
  Spot s;
  s.width = width >= 1 ? width : kDefaultMainWidth;
  if (height == kUnset || height < 1) {
    int room = work.Height() - 2 * kEdgeMargin;
    // In a work area 400 high, room is 368 and wins over 420. The outer max keeps the height at 1
    // when the margins use up the whole area.
    s.height = std::max(1, std::min(kDefaultMainHeight, room));
  } else {
    s.height = height;
  }
  s.x = x == kUnset ? std::max(work.left, work.right - s.width - kEdgeMargin) : x;
  s.y = y == kUnset ? work.top + kEdgeMargin : y;
  return s;
}

Spot CenterIn(const Box& area, int width, int height) {
  Spot s;
  s.width = width;
  s.height = height;
  s.x = std::max(area.left, area.left + (area.Width() - width) / 2);
  s.y = std::max(area.top, area.top + (area.Height() - height) / 2);
  return s;
}

Spot PlaceTip(const Box& area, int mx, int my, int width, int height) {
  // The cursor's own picture covers about 20 pixels below its hot spot.
  constexpr int kBelow = 20;
  constexpr int kAbove = 4;
  Spot s;
  s.width = width;
  s.height = height;
  s.x = mx;
  s.y = my + kBelow;
  // With area.bottom 600, my 590 and height 30, a tip at 610 would end at 640, so it moves to 590
  // - 4 - 30 = 556.
  if (s.y + height > area.bottom) s.y = my - kAbove - height;
  if (s.x + width > area.right) s.x = area.right - width;
  // The left and top limits come last, so a tip larger than the area keeps its top-left corner
  // inside.
  s.x = std::max(s.x, area.left);
  s.y = std::max(s.y, area.top);
  return s;
}

}  // namespace panes
