// Geometry of the main window: the fixed rectangles of its layout, how the bottom-anchored
// ones follow the window's height, how the skin's three bitmaps cover a client area, and
// where popup menus and the window's shape go. Portable arithmetic, tested natively.
#pragma once
#include <cstdint>

namespace kav {

struct Rect {
  int left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const Rect& o) const {
    return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
  }
};

constexpr int kMainWidth = 199;

// Top-anchored elements, in client coordinates.
constexpr Rect kMemberNumberRect{13, 6, 103, 20};
constexpr Rect kAdRect{11, 29, 188, 78};
constexpr int kAdX = 12, kAdY = 30;
constexpr Rect kLaunchButton{12, 89, 34, 111};
constexpr Rect kPrefsButton{36, 89, 58, 111};
constexpr Rect kSystemButton{164, 89, 186, 111};

// Bottom-anchored elements, measured from the top of the skin's bottom bitmap.
constexpr Rect kStatusRect{70, 29, 187, 48};

// The contact list runs from y 124 to 43 pixels above the client's bottom.
constexpr int kListTop = 124;
constexpr int kListBottomGap = 43;

// The rectangle moved down by (client height - anchor); an anchor of 0 leaves it in place.
// The anchor of a bottom-anchored element is the height of the skin's bottom bitmap.
Rect AnchorAt(const Rect& defined, int anchor, int clientHeight);

Rect ContactListRect(int clientHeight);
Rect StatusAreaRect(int clientHeight, int bottomHeight);

// The ten hotspots in list order.
struct HotspotDef {
  Rect rect;
  bool bottom;  // anchored at the bottom
  int command;
};
constexpr int kHotspotCount = 10;
extern const HotspotDef kHotspots[kHotspotCount];

// Where the skin's bitmaps go for a client area of `clientHeight`: top at 0, `middleCount`
// copies of the middle from `topHeight` down, then the bottom at `bottomY`, drawn last and
// so over any middle copy that reaches it. At least one middle copy is drawn while the
// client is shorter than top plus bottom by less than one middle height.
struct TilePlan {
  int middleCount = 0;
  int bottomY = 0;
};
TilePlan PlanBackground(int clientHeight, int topHeight, int middleHeight, int bottomHeight);

// A popup menu asked for at screen point (x, y): a menu that would come within 150 pixels
// of the screen's right edge opens right-aligned at that edge instead.
struct MenuSpot {
  int x = 0, y = 0;
  bool rightAligned = false;
};
MenuSpot PlaceMenu(int x, int y, int screenWidth);

// The window's rounded shape in window coordinates, from its client rectangle (client
// coordinates, as GetClientRect gives it); the corners are 12 x 12 ellipses.
Rect WindowShape(const Rect& client);
constexpr int kShapeCorner = 12;

}  // namespace kav
