/*
 * Works out where the main window's parts go from the sizes and points passed in; nothing here
 * keeps state. AnchorAt moves bottom-anchored rectangles, and StatusAreaRect is that rule applied
 * to the status area. Callers must shift the hotspots flagged true the same way, because the table
 * holds them as defined.
 */
#include "client/layout.h"

#include "proto/mainmsg.h"

namespace kav {

const HotspotDef kHotspots[kHotspotCount] = {
    {{12, 29, 63, 48}, true, CMD_MAIN_MENU},
    {{167, 0, 186, 15}, true, CMD_SCROLL_DOWN},
    {kStatusRect, true, CMD_STATUS_MENU},
    {{173, 6, 189, 21}, false, CMD_EXIT},
    {{151, 6, 168, 21}, false, CMD_HIDE},
    {{167, 126, 186, 141}, false, CMD_SCROLL_UP},
    {kLaunchButton, false, CMD_GAME_MENU},
    {kSystemButton, false, CMD_SYSTEM_EVENTS},
    {kPrefsButton, false, CMD_PREFERENCES_MENU},
    {kAdRect, false, CMD_AD},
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
    // The + 1 covers the division's remainder: for client 420, top 150, middle 24 and bottom 58,
    // (362 - 150) / 24 + 1 = 9 copies reach y 366, past the bottom bitmap's 362.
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
