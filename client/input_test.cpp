// Native tests of the mouse decisions: hotspot hit testing and flags, the balloon-help
// timer, and the tray icon's flashing.
#include <gtest/gtest.h>

#include <cstring>

#include "client/input.h"
#include "client/statustable.h"
#include "proto/mainmsg.h"

namespace {

using kav::BalloonAction;
using kav::FlashAction;

// Opposite corners count as inside, and a step past an edge does not. A coordinate of -1 is taken
// as 65535, far to the right of 189, while 65536 + 180 keeps only its low 16 bits, 180, and so
// hits.
TEST(Hotspot, HitTestIsInclusiveAndUnsigned16Bit) {
  const kav::Rect r{173, 6, 189, 21};
  struct Case {
    int x, y;
    bool inside;
  };
  const Case cases[] = {
      {173, 6, true},   {189, 21, true},  {180, 12, true},    {172, 6, false},
      {190, 21, false}, {173, 22, false}, {-1, 10, false},    {180, -3, false},
      {0, 0, false},    {65536 + 180, 12, true},  // taken as 16 bits, as a message would carry it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    EXPECT_EQ(kav::HotspotContains(r, c.x, c.y), c.inside);
  }
}

// Follows the mouse and button through arriving, pressing, dragging off and releasing. When the
// button changes over the hotspot, one flag is swapped for the other, so no row ends with both
// set.
TEST(Hotspot, FlagTransitions) {
  struct Case {
    const char* name;
    kav::HotFlags before;
    bool down, inside;
    kav::HotFlags after;
    bool repaint;
  };
  const Case cases[] = {
      {"mouse arrives", {false, false}, false, true, {true, false}, true},
      {"mouse rests", {true, false}, false, true, {true, false}, false},
      {"mouse leaves", {true, false}, false, false, {false, false}, true},
      {"button goes down over it", {true, false}, true, true, {false, true}, true},
      {"held and still", {false, true}, true, true, {false, true}, false},
      {"held and dragged off", {false, true}, true, false, {false, false}, true},
      {"released over it", {false, true}, false, true, {true, false}, true},
      {"released elsewhere", {false, true}, false, false, {false, false}, true},
      {"nothing near", {false, false}, true, false, {false, false}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // StepHotspot changes the flags in place, and the row is const, so it works on a copy.
    kav::HotFlags f = c.before;
    kav::HotUpdate u = kav::StepHotspot(&f, c.down, c.inside);
    EXPECT_EQ(f.hovered, c.after.hovered);
    EXPECT_EQ(f.pressed, c.after.pressed);
    EXPECT_EQ(u.repaint, c.repaint);
    EXPECT_EQ(u.inside, c.inside);
  }
}

// A tick on which nothing but the time and `shown` holds a balloon back: focused, visible, cursor
// inside, no button down. With the last activity at 1000, `rested` is exactly the difference
// StepBalloon computes.
kav::BalloonTick Resting(uint32_t rested, bool shown) {
  kav::BalloonTick t;
  t.focusFlag = true;
  t.cursorInside = true;
  t.visible = true;
  t.lastActivity = 1000;
  t.now = 1000 + rested;
  t.shown = shown;
  return t;
}

// The rows around the threshold fix 501 ms as the first time that shows a balloon and 499 as the
// last that forgets one. In the wrapped row the last activity is 256 ms before zero and now is
// 512, which makes 768 ms of rest. The later rows start from 900 ms, which would show a balloon,
// so the one changed field accounts for the result.
TEST(Balloon, TimerTable) {
  struct Case {
    const char* name;
    kav::BalloonTick tick;
    BalloonAction action;
  };
  // Takes the tick by value, so a change stays within its own row.
  auto with = [](kav::BalloonTick t, auto change) {
    change(t);
    return t;
  };
  const Case cases[] = {
      {"rested 501 ms", Resting(501, false), BalloonAction::kShow},
      {"rested 500 ms", Resting(500, false), BalloonAction::kNone},
      {"already shown", Resting(3000, true), BalloonAction::kNone},
      {"moved since it was shown", Resting(100, true), BalloonAction::kForget},
      {"499 ms and shown", Resting(499, true), BalloonAction::kForget},
      {"500 ms and shown", Resting(500, true), BalloonAction::kNone},
      {"tick count wrapped", with(Resting(0, false), [](auto& t) { t.lastActivity = 0xFFFFFF00u; t.now = 0x200; }),
       BalloonAction::kShow},
      {"focus went elsewhere", with(Resting(900, false), [](auto& t) { t.focusElsewhere = true; }),
       BalloonAction::kLoseFocus},
      {"unfocused window", with(Resting(900, false), [](auto& t) { t.focusFlag = false; }), BalloonAction::kRest},
      {"button down", with(Resting(900, false), [](auto& t) { t.buttonDown = true; }), BalloonAction::kRest},
      {"cursor outside", with(Resting(900, false), [](auto& t) { t.cursorInside = false; }), BalloonAction::kRest},
      {"hidden", with(Resting(900, false), [](auto& t) { t.visible = false; }), BalloonAction::kRest},
      {"menu open", with(Resting(900, false), [](auto& t) { t.tracking = true; }), BalloonAction::kRest},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(kav::StepBalloon(c.tick), c.action);
  }
}

// One state runs through all the steps, so their order matters. A restore does not reset the
// phase: the first run of events ends on a blank, and the next one therefore begins with the event
// icon.
TEST(TrayFlash, AlternatesWhileEventsWaitAndRestoresOnce) {
  kav::TrayFlash s;
  const struct {
    bool waits;
    FlashAction action;
  } steps[] = {
      {false, FlashAction::kRestore},  // first tick after start: the status icon
      {false, FlashAction::kNone},
      {true, FlashAction::kBlank},
      {true, FlashAction::kEventIcon},
      {true, FlashAction::kBlank},
      {false, FlashAction::kRestore},  // the last event was taken
      {false, FlashAction::kNone},
      {true, FlashAction::kEventIcon},  // the phase carries on from where it was
      {false, FlashAction::kRestore},
  };
  int i = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(i++);
    EXPECT_EQ(kav::StepFlash(&s, step.waits), step.action);
  }
}

// The number appears in brackets for online and Subspace but not for offline, and -1 is printed
// like any other.
TEST(StatusTable, TrayTips) {
  char tip[kav::kTipSize];
  ASSERT_TRUE(kav::StatusTrayTip(STATUS_ONLINE, 1234, tip, sizeof tip));
  EXPECT_STREQ(tip, "KAV (Online) [1234]");
  ASSERT_TRUE(kav::StatusTrayTip(STATUS_OFFLINE, 1234, tip, sizeof tip));
  EXPECT_STREQ(tip, "KAV (Offline)");
  ASSERT_TRUE(kav::StatusTrayTip(STATUS_SUBSPACE, -1, tip, sizeof tip));
  EXPECT_STREQ(tip, "KAV (Subspace) [-1]");
  // Known text goes in first to show that an unknown status fails without touching the buffer.
  std::strcpy(tip, "kept");
  EXPECT_FALSE(kav::StatusTrayTip(301, 1234, tip, sizeof tip));
  EXPECT_STREQ(tip, "kept");
  // Eight bytes hold seven characters and the terminator: the tip is cut to fit, and the call
  // still succeeds.
  char small[8];
  ASSERT_TRUE(kav::StatusTrayTip(STATUS_AWAY, 99, small, sizeof small));
  EXPECT_STREQ(small, "KAV (Aw");
}

}  // namespace
