// Native tests of the main window's geometry: anchoring, background tiling, menu placement
// and docking arithmetic.
#include <gtest/gtest.h>

#include "client/dock.h"
#include "client/layout.h"

namespace {

using kav::Placement;
using kav::Rect;

TEST(Layout, BottomAnchoredRectanglesFollowTheClientHeight) {
  struct Case {
    const char* name;
    Rect defined;
    int anchor;
    int clientHeight;
    Rect expected;
  };
  // The shift is client height minus anchor: 400 - 58 = 342 takes the status area's 29 and 48 to
  // 371 and 390. It may be negative, as in the last row, where 30 - 58 = -28 gives 1 and 20.
  const Case cases[] = {
      {"top-anchored stays", {173, 6, 189, 21}, 0, 400, {173, 6, 189, 21}},
      {"status area, bottom 58", kav::kStatusRect, 58, 400, {70, 371, 187, 390}},
      {"scroll down, bottom 58", {167, 0, 186, 15}, 58, 300, {167, 242, 186, 257}},
      // The anchor is the bottom height when the hotspot was made, not the current skin's.
      {"anchor from an older skin", {167, 0, 186, 15}, 40, 300, {167, 260, 186, 275}},
      {"client shorter than the bottom bitmap", kav::kStatusRect, 58, 30, {70, 1, 187, 20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(kav::AnchorAt(c.defined, c.anchor, c.clientHeight), c.expected);
  }
  EXPECT_EQ(kav::StatusAreaRect(400, 58), (Rect{70, 371, 187, 390}));
  EXPECT_EQ(kav::ContactListRect(400), (Rect{12, 124, 167, 357}));
}

TEST(Layout, ScrollDownHotspotEndsWhereTheContactListEnds) {
  // The skin's bottom bitmap is 58 high: its scroll-down button closes the list well.
  for (int h : {212, 300, 1000}) {
    const kav::HotspotDef& down = kav::kHotspots[1];
    ASSERT_EQ(down.command, 4);
    // Both sides come to h - 43: the button's bottom is 15 + h - 58 and the list ends
    // kListBottomGap above the client's bottom. Changing the gap or the button's rectangle alone
    // breaks this.
    EXPECT_EQ(kav::AnchorAt(down.rect, 58, h).bottom, kav::ContactListRect(h).bottom) << h;
  }
}

TEST(Background, TilePlanTable) {
  struct Case {
    const char* name;
    int client, top, middle, bottom;
    int count, bottomY;
  };
  // The short rows pin down truncation toward zero. At 190, (132 - 150) / 24 is 0, so one copy
  // remains; at 184, -24 / 24 is -1 and the count is 0; at 20, -188 / 24 is -7, and the resulting
  // -6 is raised to 0.
  const Case cases[] = {
      {"ordinary", 420, 150, 24, 58, 9, 362},
      {"middle ends exactly at the bottom", 400, 150, 24, 58, 9, 342},
      {"exactly top plus bottom", 208, 150, 24, 58, 1, 150},
      // Shorter than top + bottom: one middle copy still goes down, the bottom over it.
      {"shorter than top plus bottom", 190, 150, 24, 58, 1, 132},
      {"shorter by one middle height", 184, 150, 24, 58, 0, 126},
      {"far shorter", 20, 150, 24, 58, 0, -38},
      {"unloaded 1x1 skin", 300, 1, 1, 1, 299, 299},
      {"middle without height", 300, 150, 0, 58, 0, 242},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kav::TilePlan p = kav::PlanBackground(c.client, c.top, c.middle, c.bottom);
    EXPECT_EQ(p.middleCount, c.count);
    EXPECT_EQ(p.bottomY, c.bottomY);
  }
}

TEST(Background, MiddleCopiesLeaveNoGapAtAnyHeight) {
  for (int middle : {1, 7, 24}) {
    // Starts at 208, top plus bottom, the least height at which the bottom bitmap does not overlap
    // the top one.
    for (int h = 150 + 58; h < 1400; ++h) {
      kav::TilePlan p = kav::PlanBackground(h, 150, middle, 58);
      const int covered = 150 + p.middleCount * middle;
      ASSERT_GE(covered, p.bottomY) << "gap at height " << h << " middle " << middle;
      // Equality has to pass: when the middle height divides the space evenly, the last copy
      // starts exactly at bottomY. At height 208 the single copy starts at 150, and bottomY is 150
      // too.
      ASSERT_LE(150 + (p.middleCount - 1) * middle, p.bottomY) << "a copy hidden entirely at " << h;
    }
  }
}

TEST(PopupMenu, RightEdgeRule) {
  struct Case {
    int x;
    int screen;
    kav::MenuSpot expected;
  };
  // The menu flips only when x + 150 exceeds the screen width, so 1130 stays and 1131 moves to
  // 1280. A point beyond the right edge is pulled back to it, while a negative x is left alone; y
  // passes through unchanged.
  const Case cases[] = {
      {100, 1280, {100, 500, false}},
      {1130, 1280, {1130, 500, false}},  // exactly 150 pixels left
      {1131, 1280, {1280, 500, true}},
      {1279, 1280, {1280, 500, true}},
      {2000, 1280, {1280, 500, true}},
      {-30, 1280, {-30, 500, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    kav::MenuSpot s = kav::PlaceMenu(c.x, 500, c.screen);
    EXPECT_EQ(s.x, c.expected.x);
    EXPECT_EQ(s.y, c.expected.y);
    EXPECT_EQ(s.rightAligned, c.expected.rightAligned);
  }
}

// --- Docking ---

const Rect kWork{0, 0, 1280, 1000};
// Outer width of the window, frame included; it is the width that TrackingLimits expects for a
// frame of 4.
constexpr int kWidth = 206;

TEST(Dock, DragStepTable) {
  struct Case {
    const char* name;
    int cx, cy;
    Rect work;
    uint16_t dock;
    uint16_t state;
    Placement place;
  };
  // Undocked rows subtract the grab point (50, 20) from the cursor: (500, 300) puts the window at
  // (450, 280) with the height of 380 passed in. Docked rows ignore both and fill the work area's
  // height. With the strip reserved, the window goes back into it: 202 - 206 = -4 on the left, and
  // 1079, the work area's right edge, on the right.
  const Case cases[] = {
      {"middle: follows the cursor", 500, 300, kWork, 0, 0, {450, 280, kWidth, 380}},
      {"within 10 of the left edge", 10, 300, kWork, 0, 10, {-4, -4, kWidth, 1004}},
      {"11 from the left edge", 11, 300, kWork, 0, 0, {-39, 280, kWidth, 380}},
      {"left of the work area", -50, 300, kWork, 0, 10, {-4, -4, kWidth, 1004}},
      {"within 10 of the right edge", 1270, 300, kWork, 0, 20, {1079, -4, kWidth, 1004}},
      {"11 from the right edge", 1269, 300, kWork, 0, 0, {1219, 280, kWidth, 380}},
      {"taskbar on the left and top", 65, 300, {60, 30, 1280, 1000}, 0, 10, {56, 26, kWidth, 974}},
      // Already docked: the work area no longer holds the reserved strip.
      {"docked left, strip reserved", 100, 300, {202, 0, 1280, 1000}, 10, 10, {-4, -4, kWidth, 1004}},
      {"docked right, strip reserved", 1200, 300, {0, 0, 1079, 1000}, 20, 20, {1079, -4, kWidth, 1004}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kav::DragStep s = kav::DragTo(c.cx, c.cy, c.work, c.dock, kWidth, 50, 20, 380);
    EXPECT_EQ(s.state, c.state);
    EXPECT_EQ(s.place, c.place);
  }
}

TEST(Dock, DockedWindowMeasuresAgainstTheWorkAreaWithoutItsStrip) {
  const Rect left{-4, -4, 202, 1000};
  const Rect right{1079, -4, 1285, 1000};
  struct Case {
    const char* name;
    Rect work;
    uint16_t dock;
    Rect window;
    Rect expected;
  };
  // The window's inner edge limits the work area only if the shell has not already done so. Docked
  // left, the larger of work.left and window.right wins (0 and 202 give 202, 260 and 202 give
  // 260); docked right, it is the smaller of work.right and window.left.
  const Case cases[] = {
      {"not docked", kWork, 0, left, kWork},
      {"left, shell left the strip in", kWork, 10, left, {202, 0, 1280, 1000}},
      {"left, shell took it out", {202, 0, 1280, 1000}, 10, left, {202, 0, 1280, 1000}},
      {"left, another bar beside it", {260, 0, 1280, 1000}, 10, left, {260, 0, 1280, 1000}},
      {"right, shell left the strip in", kWork, 20, right, {0, 0, 1079, 1000}},
      {"right, shell took it out", {0, 0, 1079, 1000}, 20, right, {0, 0, 1079, 1000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(kav::DockWorkArea(c.work, c.dock, c.window), c.expected);
  }
}

TEST(Dock, ClickWithoutMovementKeepsADockedWindowDocked) {
  // Docked left where the shell does not reserve the strip: a click in the window's middle.
  const Rect window{-4, -4, 202, 1000};
  const Rect work = kav::DockWorkArea(kWork, kav::DOCK_LEFT, window);
  // Grab point (104, 504) is the cursor (100, 500) relative to the window's corner at (-4, -4), so
  // nothing has moved. The cursor is 100 pixels from the left edge of kWork, far outside the
  // 10-pixel docking zone; only the area narrowed by DockWorkArea keeps the window docked.
  kav::DragStep s = kav::DragTo(100, 500, work, kav::DOCK_LEFT, kWidth, 104, 504, 380);
  EXPECT_EQ(s.state, kav::DOCK_LEFT);
  EXPECT_EQ(s.place, (Placement{-4, -4, kWidth, 1004}));
}

TEST(Dock, DraggingADockedWindowAwayRestoresItsEarlierHeight) {
  // Differs from the 380 used below, so the first check of saved proves that the call wrote it.
  int32_t saved = 400;  // the process-wide starting value
  const int docked = kav::DockedHeight(kWork);
  // First drag of an undocked window of 380: remembered.
  EXPECT_EQ(kav::DragStartHeight(380, docked, &saved), 380);
  EXPECT_EQ(saved, 380);
  // Docked now; the next drag starts from the docked height and uses the remembered one.
  EXPECT_EQ(kav::DragStartHeight(docked, docked, &saved), 380);
  // A docked height must not replace the remembered one, or dragging the window away would leave
  // it as tall as the work area.
  EXPECT_EQ(saved, 380);
  kav::DragStep away = kav::DragTo(600, 400, kWork, kav::DOCK_NONE, kWidth, 30, 30, 380);
  EXPECT_EQ(away.state, kav::DOCK_NONE);
  EXPECT_EQ(away.place.height, 380);
}

TEST(Dock, PlacementAtEachEdge) {
  // Docked windows hang 4 pixels over the work area's top and outer left edge, yet end at its
  // bottom: -4 + 1004 = 1000, and 26 + 964 = 990 in the last case. On the right, 1079 + 206 = 1285
  // reaches 5 pixels past 1280.
  EXPECT_EQ(kav::DockPlacement(kav::DOCK_LEFT, kWork, kWidth), (Placement{-4, -4, kWidth, 1004}));
  EXPECT_EQ(kav::DockPlacement(kav::DOCK_RIGHT, kWork, kWidth), (Placement{1079, -4, kWidth, 1004}));
  EXPECT_EQ(kav::DockPlacement(kav::DOCK_LEFT, Rect{60, 30, 1280, 990}, kWidth), (Placement{56, 26, kWidth, 964}));
}

TEST(Dock, TrackingLimits) {
  struct Case {
    uint16_t dock;
    bool tracking;
    bool fixed;
  };
  // The height is fixed only for a docked window that is not being dragged. While tracking it must
  // be free, because a drag off the edge gives the window its earlier height back.
  const Case cases[] = {{0, false, false}, {0, true, false}, {10, false, true}, {20, false, true}, {10, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dock << " tracking " << c.tracking);
    kav::TrackLimits t = kav::LimitsFor(4, c.dock, c.tracking, 1004);
    EXPECT_EQ(t.minWidth, 206);
    EXPECT_EQ(t.maxWidth, 206);
    EXPECT_EQ(t.minHeight, 220);
    EXPECT_EQ(t.fixHeight, c.fixed);
    // fixedHeight has meaning only along with fixHeight, and CMainWnd::OnMinMaxInfo reads it only
    // then.
    if (c.fixed) EXPECT_EQ(t.fixedHeight, 1004);
  }
}

}  // namespace
