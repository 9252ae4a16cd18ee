#include "client/layout.h"

namespace kav {

const HotspotDef kHotspots[kHotspotCount] = {
    {{12, 29, 63, 48}, true, 1},      // main menu
    {{167, 0, 186, 15}, true, 4},     // scroll down
    {kStatusRect, true, 2},           // status menu
    {{173, 6, 189, 21}, false, 7},    // exit
    {{151, 6, 168, 21}, false, 6},    // minimize/hide
    {{167, 126, 186, 141}, false, 3},  // scroll up
    {kLaunchButton, false, 27},
    {kSystemButton, false, 28},
    {kPrefsButton, false, 54},
    {kAdRect, false, 8},
};

Rect AnchorAt(const Rect& defined, int anchor, int clientHeight) {
  Rect r = defined;
  if (anchor != 0) {
    r.top += clientHeight - anchor;
    r.bottom += clientHeight - anchor;
  }
  return r;
}

Rect ContactListRect(int clientHeight) { return {12, kListTop, 167, clientHeight - kListBottomGap}; }

Rect StatusAreaRect(int clientHeight, int bottomHeight) { return AnchorAt(kStatusRect, bottomHeight, clientHeight); }

TilePlan PlanBackground(int clientHeight, int topHeight, int middleHeight, int bottomHeight) {
  TilePlan plan;
  plan.bottomY = clientHeight - bottomHeight;
  // A middle bitmap without height covers nothing, however often it is drawn.
  if (middleHeight > 0) {
    const int n = (plan.bottomY - topHeight) / middleHeight + 1;  // C++ division truncates toward zero
    plan.middleCount = n > 0 ? n : 0;
  }
  return plan;
}

MenuSpot PlaceMenu(int x, int y, int screenWidth) {
  MenuSpot spot{x, y, false};
  if (x + 150 > screenWidth) {
    spot.x = screenWidth;
    spot.rightAligned = true;
  }
  return spot;
}

Rect WindowShape(const Rect& client) {
  return {client.left + 4, client.top + 4, client.right + 2, client.bottom + 8};
}

}  // namespace kav
