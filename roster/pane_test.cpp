// The contact pane: how rows are drawn (icon, colours, halo, pressed fill, ping bar), the
// pointer's flags, scrolling and its clamp, the balloon text, the right-click target and the
// contact commands with the addresses they hand to the shell.
#include <gtest/gtest.h>

#include "roster/listfile.h"
#include "roster/pane.h"
#include "roster/pane_cases.h"
#include "roster/test_fakes.h"

namespace {

using namespace rollo_test;
using rollo::Brush;
using rollo::CUser;

// A row 155 wide and 20 high. Left and top differ from each other and from zero, so a mixed-up or
// forgotten origin shows in the results.
constexpr PaneRect kRow = {10, 100, 165, 120};

// Builds a contact that belongs to no roster, for the functions that take a CUser directly. The
// status is set by hand, and the tests change the other flags as they need them.
std::unique_ptr<CUser> Entry(uint32_t n, const char* nick, uint16_t status) {
  auto u = std::make_unique<CUser>(Member(n, nick), nullptr, 0);
  u->status = status;
  return u;
}

// --- Ping bar ------------------------------------------------------------------------------

TEST(PingBar, WidthAndColourFollowTheRoundTrip) {
  const PaneRect area = rollo::PingBarArea(kRow);
  // Ties the constant to the real area. The cases for 1000 and above expect a width of 25, which
  // is this full area.
  ASSERT_EQ(area.right - area.left, rollo::kPingBarWidth);
  // The table sits on both sides of each limit. 359 / 40 = 8 is the last green width and 360 / 40
  // = 9 the first yellow; 679 / 40 = 16 is the last yellow and 680 / 40 = 17 the first red. 1000 /
  // 40 = 25 fills the area by division, while 1001 fills it through the separate branch for slow
  // answers.
  for (const PingBarCase& c : kPingBarCases) {
    const rollo::PingBar bar = rollo::PingBarOf(kRow, true, 300, c.roundTrip);
    ASSERT_TRUE(bar.shown) << c.roundTrip;
    EXPECT_EQ(bar.rect.left, area.left) << c.roundTrip;
    // Round trips of 0 and 39 both divide to 0: the bar counts as shown but has no width. Without
    // the branch above 1000, 4000000000 would ask for 100000000 pixels.
    EXPECT_EQ(bar.rect.right - bar.rect.left, c.width) << c.roundTrip;
    EXPECT_EQ(bar.rect.top, kRow.top + 6);
    EXPECT_EQ(bar.rect.bottom, kRow.bottom - 6);
    EXPECT_EQ(bar.brush, c.brush) << c.roundTrip;
  }
}

// Both conditions have to hold. 615 is a status above the online one and still gets a bar, while
// 200 lies below it and gets none even with an answer.
TEST(PingBar, OnlyForOnlineContactsThatAnswered) {
  struct Case {
    bool answered;
    uint16_t status;
    bool shown;
  } cases[] = {{true, 300, true}, {true, 615, true}, {false, 300, false},
               {true, 100, false},  // offline: never, even after an answer
               {true, 200, false}};
  for (const auto& c : cases)
    EXPECT_EQ(rollo::PingBarOf(kRow, c.answered, c.status, 100).shown, c.shown) << c.status;
}

// --- Row look ------------------------------------------------------------------------------

TEST(RowLook, GeometryOfARow) {
  // With the row at 10, 100 the icon lands at 10 + 4 and 100 + 2, and the name runs from 10 + 29
  // to 165 - 30.
  auto u = Entry(1, "somebody", 300);
  const rollo::RowLook look = rollo::RowLookOf(*u, kRow);
  EXPECT_EQ(look.iconX, 14);
  EXPECT_EQ(look.iconY, 102);
  EXPECT_EQ(look.nickRect.left, 39);
  EXPECT_EQ(look.nickRect.right, 135);
  EXPECT_EQ(look.nickRect.top, 100);
  EXPECT_EQ(look.nickRect.bottom, 120);
  EXPECT_STREQ(look.nick, "somebody");
  const PaneRect icon = rollo::IconArea(kRow);
  EXPECT_EQ(icon.right, 35);
  EXPECT_EQ(icon.bottom, 120);
}

// Each case changes few inputs, so a failure points at one rule. The pairs "pressed" and
// "temporary pressed" fix the order of the text colours: white replaces the status colour, yellow
// replaces white, and the fill stays in both. "unknown status" has no icon but is still green,
// since only the offline status turns the text red.
TEST(RowLook, IconColoursHaloAndFill) {
  struct Case {
    const char* what;
    uint16_t status;
    bool hover, pressed, temporary, blink;
    uint16_t pendingType;  // 0: nothing pending
    const char* icon;
    rollo::Colour text;
    bool halo;
    rollo::Colour haloColour;
    bool fill;
  } cases[] = {
      {"online", 300, false, false, false, false, 0, "On", rollo::kGreen, false, 0, false},
      {"offline", 100, false, false, false, false, 0, "Off", rollo::kRed, false, 0, false},
      {"playing", 630, false, false, false, false, 0, "Fireteam", rollo::kGreen, false, 0, false},
      {"unknown status", 999, false, false, false, false, 0, nullptr, rollo::kGreen, false, 0, false},
      {"hover online", 400, true, false, false, false, 0, "Away", rollo::kGreen, true, rollo::kWhite, false},
      {"hover offline", 100, true, false, false, false, 0, "Off", rollo::kRed, true, rollo::kYellow, false},
      {"pressed", 300, false, true, false, false, 0, "On", rollo::kWhite, false, 0, true},
      {"temporary", 100, false, false, true, false, 0, "Off", rollo::kYellow, false, 0, false},
      {"temporary pressed", 300, false, true, true, false, 0, "On", rollo::kYellow, false, 0, true},
      {"offline blinking", 100, false, false, false, true, PK_MESSAGE, "Msg", rollo::kRed, false, 0, false},
      {"blink off", 300, false, false, false, false, PK_FILE_OFFER, "On", rollo::kGreen, false, 0, false},
      {"blink, nothing pending", 500, false, false, false, true, 0, "NA", rollo::kGreen, false, 0, false},
      {"blink, unknown event", 300, false, false, false, true, 4242, "Blank", rollo::kGreen, false, 0, false},
  };
  for (const auto& c : cases) {
    auto u = Entry(1, "x", c.status);
    u->hover = c.hover;
    u->pressed = c.pressed;
    u->temporary = c.temporary;
    u->blink = c.blink;
    // "blink off" has an event queued without the flag, and "blink, nothing pending" has the flag
    // without an event. Both must fall back to the status icon, which shows that the event's icon
    // needs the two together.
    if (c.pendingType) {
      const auto rec = Record(c.pendingType, 1, "x");
      u->events.push_back(std::make_unique<CEvent>(rec.data(), static_cast<uint32_t>(rec.size()), 0, 0));
    }
    const rollo::RowLook look = rollo::RowLookOf(*u, kRow);
    if (c.icon)
      EXPECT_STREQ(look.icon, c.icon) << c.what;
    else
      EXPECT_EQ(look.icon, nullptr) << c.what;
    EXPECT_EQ(look.textColour, c.text) << c.what;
    EXPECT_EQ(look.halo, c.halo) << c.what;
    // RowLookOf fills in haloColour whether or not there is a halo, so the 0 in the cases without
    // one is a filler and must not be compared.
    if (c.halo) EXPECT_EQ(look.haloColour, c.haloColour) << c.what;
    EXPECT_EQ(look.pressedFill, c.fill) << c.what;
  }
}

// --- Pointer -------------------------------------------------------------------------------

TEST(Pointer, InsideIsInclusiveOnEverySide) {
  // Two opposite corners lie inside, and one point lies a single pixel beyond each side. The lower
  // limit is the top plus the row height, 100 + 20 = 120.
  struct Case {
    int x, y;
    bool inside;
  } cases[] = {{10, 100, true},  {165, 120, true}, {9, 110, false},
               {166, 110, false}, {50, 99, false},  {50, 121, false}};
  for (const auto& c : cases) EXPECT_EQ(rollo::PointInRow(kRow, c.x, c.y), c.inside) << c.x << "," << c.y;
}

TEST(Pointer, HoverAndPressedFlags) {
  // Each case is one call with the flags as an earlier call left them. A press or release over the
  // row changes both flags at once but reports a single repaint; a pointer that stays as it was
  // reports none, which keeps an idle mouse from causing redraws.
  struct Case {
    bool hover, pressed, button, inside;
    bool hoverAfter, pressedAfter, repaint;
  } cases[] = {
      {false, false, false, true, true, false, true},   // pointer arrives
      {true, false, false, true, true, false, false},   // stays: no repaint
      {true, false, false, false, false, false, true},  // leaves
      {true, false, true, true, false, true, true},     // button goes down over the row
      {false, true, true, true, false, true, false},    // held
      {false, true, true, false, false, false, true},   // dragged off
      {false, true, false, true, true, false, true},    // released over the row
      {false, true, false, false, false, false, true},  // released elsewhere
      {false, false, true, false, false, false, false},
  };
  for (const auto& c : cases) {
    bool hover = c.hover, pressed = c.pressed;
    const bool repaint = rollo::TrackPointer(&hover, &pressed, c.button, c.inside);
    EXPECT_EQ(hover, c.hoverAfter) << c.hover << c.pressed << c.button << c.inside;
    EXPECT_EQ(pressed, c.pressedAfter) << c.hover << c.pressed << c.button << c.inside;
    EXPECT_EQ(repaint, c.repaint) << c.hover << c.pressed << c.button << c.inside;
  }
}

// --- Scrolling -----------------------------------------------------------------------------

TEST(Scroll, ClampNeverLeavesAFreeRow) {
  // A height of 62 fits three rows, 61 fits two and 200 fits nine. Five entries in three rows
  // allow offsets up to 5 - 3 = 2, so 3 and 9 both come back as 2. In 200 all five fit, and 4 goes
  // back to 0. At 19 the pane is one pixel short of a row, so it counts as having no room.
  struct Case {
    int scroll;
    size_t visible;
    int32_t height;
    int expected;
  } cases[] = {
      {0, 5, 62, 0}, {2, 5, 62, 2}, {3, 5, 62, 2}, {9, 5, 62, 2}, {4, 5, 200, 0},
      {1, 3, 61, 1},  // two rows fit, two shown
      {2, 3, 61, 1},
      {-1, 5, 62, 0},
      {7, 5, 0, 7},  // before the first paint nothing fits and nothing is taken back
      {7, 5, 19, 7},
  };
  // The pane starts at 50 instead of 0, so a clamp that used the bottom edge as the height would
  // fail here.
  for (const auto& c : cases)
    EXPECT_EQ(rollo::ClampScroll(c.scroll, c.visible, {0, 50, 100, 50 + c.height}), c.expected)
        << c.scroll << "/" << c.visible << "/" << c.height;
}

// At the default height three of the five rows show, so the offset can run from 0 to 2. A test has
// to call Paint before it scrolls, because ScrollDown clamps against the pane that Paint stored.
struct PaneRig : Rig {
  // Five contacts a to e, shown in that order.
  PaneRig() {
    // Contact number n gets the n-th letter, so 1 is a and 5 is e. The tests below find contacts
    // by these numbers and check rows by the letters.
    const char* nicks[] = {"a", "b", "c", "d", "e"};
    for (uint32_t n = 1; n <= 5; ++n) roster->AddUser(Member(n, nicks[n - 1]), true);
  }
  // The top edge is 124, so a starts there, b at 145 and c at 166, whose bottom is 186 at the
  // default height.
  std::vector<rollo::RowLook> Paint(int32_t height = 62) { return roster->Paint({12, 124, 167, 124 + height}); }
};

TEST(Scroll, DownStopsWhenTheLastRowIsShown) {
  PaneRig rig;
  ASSERT_EQ(rig.Paint().size(), 3u);
  for (int expected : {1, 2}) {
    // Drops what earlier steps recorded, so that the count below belongs to this one step.
    rig.Clear();
    rig.roster->ScrollDown();
    EXPECT_EQ(rig.roster->Scroll(), expected);
    ASSERT_EQ(rig.host.invalidated.size(), 1u);
    // 186 is 124 + 62, the bottom of the whole pane: a scroll moves all rows, so more than one row
    // must be redrawn.
    EXPECT_EQ(rig.host.invalidated[0].bottom, 186);
  }
  rig.Clear();
  // A third step would reach 3. The clamp brings it back to 2, the offset is the same as before,
  // and no repaint is asked for.
  rig.roster->ScrollDown();
  EXPECT_EQ(rig.roster->Scroll(), 2);
  EXPECT_TRUE(rig.host.invalidated.empty());
  const auto rows = rig.Paint();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_STREQ(rows[0].nick, "c");
  EXPECT_STREQ(rows[2].nick, "e");
}

TEST(Scroll, UpStopsAtTheTop) {
  PaneRig rig;
  rig.Paint();
  rig.roster->ScrollDown();
  rig.Clear();
  rig.roster->ScrollUp();
  EXPECT_EQ(rig.roster->Scroll(), 0);
  EXPECT_EQ(rig.host.invalidated.size(), 1u);
  rig.Clear();
  // Already at 0, ScrollUp returns before it touches the offset or the host.
  rig.roster->ScrollUp();
  EXPECT_EQ(rig.roster->Scroll(), 0);
  EXPECT_TRUE(rig.host.invalidated.empty());
}

TEST(Scroll, PaintTakesBackOffsetWhenEntriesVanish) {
  PaneRig rig;
  rig.Paint();
  rig.roster->ScrollDown();
  rig.roster->ScrollDown();
  rig.Find(5)->status = 300;  // the only one left in the "online" view
  rig.roster->View(1);
  // One visible entry against three rows that fit gives 1 - 3 = -2, so the clamp in Paint drops
  // the offset to 0. Without it the single entry could be scrolled out of sight.
  const auto rows = rig.Paint();
  EXPECT_EQ(rig.roster->Scroll(), 0);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_STREQ(rows[0].nick, "e");
}

TEST(Paint, NothingBelowThePaneBottom) {
  PaneRig rig;
  // At 62 the third row ends exactly on the pane's bottom, and one pixel less drops it. At 500
  // there is room for 23 rows, so the number of contacts is the limit.
  for (const auto& [height, rows] : std::vector<std::pair<int32_t, size_t>>{{62, 3}, {61, 2}, {500, 5}}) {
    const auto looks = rig.Paint(height);
    ASSERT_EQ(looks.size(), rows) << height;
    EXPECT_LE(looks.back().row.bottom, 124 + height);
  }
}

// --- Hover, balloon, right click -----------------------------------------------------------

TEST(Hilight, FlagsFollowThePointerOverShownRowsOnly) {
  PaneRig rig;
  const PaneRect pane = {12, 124, 167, 186};
  rig.Paint();
  // Set by hand on an entry Hilight does not visit, to show that it changes the flags of shown
  // rows alone.
  rig.Find(5)->hover = true;  // below the pane: not a shown row
  rig.Clear();
  rig.roster->Hilight(50, 124 + 21 + 5, pane, false);  // over b
  EXPECT_TRUE(rig.Find(2)->hover);
  EXPECT_FALSE(rig.Find(1)->hover);
  EXPECT_TRUE(rig.Find(5)->hover);  // kept
  // Hilight passes over all three shown rows, but b alone changed. One rectangle, that of b from
  // 145 to 165, is therefore all that is redrawn.
  ASSERT_EQ(rig.host.invalidated.size(), 1u);
  EXPECT_EQ(rig.host.invalidated[0].top, 145);
  EXPECT_EQ(rig.host.invalidated[0].bottom, 165);

  rig.Clear();
  rig.roster->Hilight(50, 124 + 21 + 5, pane, true);  // button goes down over b
  EXPECT_FALSE(rig.Find(2)->hover);
  EXPECT_TRUE(rig.Find(2)->pressed);
  // Both rows change in the same pass: b is visited although the pointer has left it, and only so
  // does it lose its pressed flag.
  rig.roster->Hilight(50, 124 + 5, pane, true);  // dragged onto a
  EXPECT_FALSE(rig.Find(2)->pressed);
  EXPECT_TRUE(rig.Find(1)->pressed);
  rig.roster->Hilight(0, 0, pane, false);  // away, released
  // Stops at 4 because the hover flag put on e by hand is still set; e was never a shown row.
  for (uint32_t n = 1; n <= 4; ++n) {
    EXPECT_FALSE(rig.Find(n)->hover) << n;
    EXPECT_FALSE(rig.Find(n)->pressed) << n;
  }
}

TEST(Balloon, TextOfTheHoveredEntry) {
  PaneRig rig;
  rig.Paint();
  std::string text;
  EXPECT_FALSE(rig.roster->Balloon(&text));
  CUser* d = rig.Find(4);  // below the pane: the search runs to the end of the list
  d->hover = true;
  ASSERT_TRUE(rig.roster->Balloon(&text));
  EXPECT_EQ(text, "d (KAV#: 4)\nLast Ping: N/A (Offline)");
  // pingAnswered alone picks the wording. The round trip is printed only once that flag is set.
  d->pingAnswered = true;
  d->roundTrip = 123;
  ASSERT_TRUE(rig.roster->Balloon(&text));
  EXPECT_EQ(text, "d (KAV#: 4)\nLast Ping: 123 MS");
}

TEST(Balloon, LongestNicknameAndLargeNumbers) {
  // 2147483647 is the largest number that stays positive when BalloonText converts it to 32 signed
  // bits. With the longest name and a five-digit time, it checks that nothing is cut off.
  auto u = Entry(2147483647u, "nnnnnnnnnnnnnnnnnnnn", 300);
  u->pingAnswered = true;
  u->roundTrip = 99999;
  EXPECT_EQ(rollo::BalloonText(*u), "nnnnnnnnnnnnnnnnnnnn (KAV#: 2147483647)\nLast Ping: 99999 MS");
}

TEST(RClick, MarksTheRowUnderThePointer) {
  PaneRig rig;
  rig.Paint();
  // The offset is now 1, so a lies above the first shown entry and RClick starts at b.
  rig.roster->ScrollDown();
  rig.Find(1)->commandTarget = true;  // scrolled away: left as it is
  rig.Find(3)->commandTarget = true;  // shown, no longer under the pointer
  // No entry is hovered or pressed, so the answer is false, yet the call still has an effect: it
  // clears the old mark on c.
  EXPECT_FALSE(rig.roster->RClick());
  EXPECT_TRUE(rig.Find(1)->commandTarget);
  EXPECT_FALSE(rig.Find(3)->commandTarget);
  // A pressed entry counts as well as a hovered one. d is within the three rows shown at offset 1.
  rig.Find(4)->pressed = true;
  EXPECT_TRUE(rig.roster->RClick());
  EXPECT_TRUE(rig.Find(4)->commandTarget);
  // a is still marked too, but the result is d's status, and it points into the contact itself,
  // not at a copy.
  char* status = rig.roster->GetVar(0, 10);
  EXPECT_EQ(status, reinterpret_cast<char*>(&rig.Find(4)->status));
}

// --- Commands ------------------------------------------------------------------------------

struct CommandRig : PaneRig {
  // Gives the roster its pane and leaves the offset at 0, so marking and commands search from the
  // first contact.
  CommandRig() { Paint(); }
  // Marks a contact the way a right click does. Hover is needed only while RClick turns it into
  // commandTarget; the mark stays after it is lowered. The final Clear leaves only what the
  // command itself causes. A failed ASSERT ends this helper, not the test that called it.
  void Target(uint32_t n) {
    Find(n)->hover = true;
    ASSERT_TRUE(roster->RClick());
    Find(n)->hover = false;
    Clear();
  }
};

TEST(Command, InfoAndCommLogOpenTheTargetsWindows) {
  for (uint16_t id : {61, 62}) {
    CommandRig none;
    none.roster->Command(id);
    EXPECT_TRUE(none.host.windowsOpened.empty()) << "no target, " << id;
    CommandRig rig;
    rig.Target(3);
    rig.roster->Command(id);
    // The first command did not use up the mark, so the second finds the same contact without
    // another right click.
    rig.roster->Command(id);  // each command opens one more window
    const std::pair<char, uint32_t> want{id == 61 ? 'I' : 'L', 3};
    EXPECT_EQ(rig.host.windowsOpened, (std::vector<std::pair<char, uint32_t>>{want, want})) << id;
  }
}

TEST(Command, WithoutATargetOrForOtherIdsNothingHappens) {
  // These ids all act on a contact, and here none is marked. Command has to return before its
  // switch, with nobody removed and nothing asked of the host.
  const uint16_t ids[] = {22, 23, 24, 25, 26, 56};
  for (uint16_t id : ids) {
    CommandRig rig;
    rig.Clear();
    rig.roster->Command(id);
    EXPECT_EQ(rig.Order().size(), 5u) << id;
    EXPECT_TRUE(rig.host.composed.empty()) << id;
    EXPECT_TRUE(rig.host.requests.empty()) << id;
    EXPECT_TRUE(rig.host.notes.empty()) << id;
    EXPECT_TRUE(rig.host.mailOpened.empty()) << id;
    EXPECT_TRUE(rig.host.invited.empty()) << id;
  }
  // Here b is marked. 0, 21 and 65535 end in the default case, and 49 and 55 depend on the
  // contact's status. 57 and 63 do reach the host, through the file dialog and the ignore list,
  // which the checks below do not look at.
  const uint16_t others[] = {0, 21, 49, 55, 57, 63, 65535};
  for (uint16_t id : others) {
    CommandRig rig;
    rig.Target(2);
    rig.roster->Command(id);
    EXPECT_EQ(rig.Order(), (std::vector<uint32_t>{1, 2, 3, 4, 5})) << id;
    EXPECT_TRUE(rig.host.composed.empty()) << id;
    EXPECT_TRUE(rig.host.requests.empty()) << id;
    EXPECT_TRUE(rig.host.notes.empty()) << id;
    EXPECT_TRUE(rig.host.invalidated.empty()) << id;
    EXPECT_TRUE(rig.host.invited.empty()) << id;
  }
}

// The contact's status decides, not the id: 600 and 615 open a dialog under either command, while
// 605, 630 and 300 open none.
TEST(Command, GameInformationOpensByTheTargetsStatus) {
  using Opened = rollo_test::FakeHost::GameDialogOpened;
  struct Case {
    uint16_t command, status;
    bool opens;
  } cases[] = {
      {rollo::CMD_QUAKE2_INFO, 600, true},    {rollo::CMD_SUBSPACE_INFO, 615, true},
      {rollo::CMD_QUAKE2_INFO, 615, true},    {rollo::CMD_SUBSPACE_INFO, 600, true},
      {rollo::CMD_QUAKE2_INFO, 605, false},   {rollo::CMD_SUBSPACE_INFO, 630, false},
      {rollo::CMD_QUAKE2_INFO, 300, false},
  };
  for (const Case& c : cases) {
    CommandRig rig;
    rig.Find(3)->status = c.status;
    rig.Target(3);
    rig.roster->Command(c.command);
    const std::vector<Opened> want = c.opens ? std::vector<Opened>{{3, c.status}} : std::vector<Opened>{};
    EXPECT_EQ(want, rig.host.gameDialogs) << c.command << " at " << c.status;
  }
}

TEST(GameInfo, StoredPerContactAsATerminatedCopy) {
  CommandRig rig;
  GAME_INFO g;
  // With no terminator in the source, the 99 expected below can only come from one that was put
  // into the stored copy.
  memset(&g, 'x', sizeof g);  // no text ends inside its field
  g.port = 27910;
  rig.roster->SetGameInfo(3, g);
  GAME_INFO got;
  ASSERT_TRUE(rig.roster->GameInfoOf(3, &got));
  EXPECT_EQ(27910, got.port);
  EXPECT_EQ(99u, strlen(got.serverName));
  EXPECT_EQ(99u, strlen(got.gameName));
  EXPECT_FALSE(rig.roster->GameInfoOf(4, &got)) << "nobody else has one";

  rig.roster->SetGameInfo(4242, g);  // not listed: nothing happens
  EXPECT_FALSE(rig.roster->GameInfoOf(4242, &got));

  rig.host.ownNumber = 5;  // 0 means the member's own entry, when the member lists himself
  g.port = 1;
  // The host's own number is 5, so the entry filled in is that of contact 5, and it is read back
  // under that number.
  rig.roster->SetGameInfo(0, g);
  ASSERT_TRUE(rig.roster->GameInfoOf(5, &got));
  EXPECT_EQ(1, got.port);
}

TEST(Command, MessageComposesToTheTarget) {
  CommandRig rig;
  rig.Find(3)->status = 400;
  rig.Target(3);
  rig.roster->Command(rollo::CMD_MESSAGE);
  ASSERT_EQ(rig.host.composed.size(), 1u);
  EXPECT_EQ(Get(rig.host.composed[0].number), 3u);
  // The own number is the one the host supplies. It is asked for at the time of the command and
  // handed on with the contact.
  EXPECT_EQ(rig.host.composedOwnNumbers, std::vector<uint32_t>{777});
}

TEST(Command, ChatInvitesTheTarget) {
  CommandRig rig;
  rig.Target(3);
  rig.roster->Command(rollo::CMD_CHAT);
  ASSERT_EQ(rig.host.invited.size(), 1u);
  EXPECT_EQ(Get(rig.host.invited[0].number), 3u);
  EXPECT_EQ(rig.host.invitedOwnNumbers, std::vector<uint32_t>{777});
  EXPECT_TRUE(rig.host.composed.empty());
}

TEST(Command, FileOpensTheSendFilesDialogForTheTarget) {
  CommandRig rig;
  rig.Target(2);
  rig.roster->Command(rollo::CMD_FILE);
  ASSERT_EQ(rig.host.filesTo.size(), 1u);
  EXPECT_EQ(Get(rig.host.filesTo[0].number), 2u);
  EXPECT_EQ(rig.host.filesOwnNumbers, std::vector<uint32_t>{777});
  EXPECT_TRUE(rig.host.invited.empty());
}

TEST(Command, DeleteAsksThenFilesPendingMessagesAndRewritesTheList) {
  CommandRig rig;
  // The explicit length 3 makes the end of the text part of the message. The 19 bytes passed here
  // are the size the event file must have once the contact is deleted.
  rig.roster->NewEvent(Record(PK_MESSAGE, 2, std::string("hi", 3)).data(), 19, 0, 0, true);
  rig.Target(2);
  rig.host.confirm = false;
  rig.roster->Command(rollo::CMD_DELETE);
  ASSERT_EQ(rig.host.questions.size(), 1u);
  EXPECT_NE(rig.host.questions[0].find("(KAV#: 2) from your contact list?"), std::string::npos) << rig.host.questions[0];
  ASSERT_NE(rig.Find(2), nullptr) << "No keeps the contact";
  rig.host.confirm = true;
  // The refusal left the mark in place, so the command can be repeated without another Target
  // call.
  rig.roster->Command(rollo::CMD_DELETE);
  EXPECT_EQ(rig.Find(2), nullptr);
  // Reads back the file that was written, which shows that the removal reached the disk as well as
  // the list in memory.
  const auto file = rollo::ParseListFile(rig.files.files["list.dat"].data(), rig.files.files["list.dat"].size());
  ASSERT_EQ(file.records.size(), 4u);
  for (const auto& r : file.records) EXPECT_NE(Get(r.number), 2u);
  ASSERT_TRUE(rig.files.Has(rollo::EventFilePath(2)));
  EXPECT_EQ(rig.files.files[rollo::EventFilePath(2)].size(), 19u);
  EXPECT_FALSE(rig.host.invalidated.empty());
  // The place of the removed contact is kept and appears as 0 at the front; the other four stay in
  // their old order.
  EXPECT_EQ(rig.Order(), (std::vector<uint32_t>{0, 1, 3, 4, 5}));
}

TEST(Command, PingAsksTheServerWhereTheContactIs) {
  CommandRig rig;
  rig.Target(4);
  rig.roster->Command(rollo::CMD_PING);
  // The flag is set even though no address is known yet. The request for it goes out through
  // Flush, after the lock is released.
  EXPECT_TRUE(rig.Find(4)->pingWhenAddressKnown);
  EXPECT_EQ(rig.host.requests, (std::vector<RequestSent>{{55, PK_ADDRESS_REQUEST, 4}}));
  // Signed out: nothing to send on.
  rig.host.serverSocket = 0;
  rig.Clear();
  rig.roster->Command(rollo::CMD_PING);
  EXPECT_TRUE(rig.host.requests.empty());
}

TEST(Command, AddToListKeepsATemporaryEntry) {
  CommandRig rig;
  // 77 is not on the list, so its message brings in a temporary entry, the only kind for which the
  // command below changes anything.
  rig.roster->NewEvent(Record(PK_MESSAGE, 77, std::string("yo", 3)).data(), 19, 0, 0x0100007f, false);
  ASSERT_TRUE(rig.Find(77)->temporary);
  rig.Paint();  // the newcomer sorts to the top
  rig.Target(77);
  rig.roster->Command(rollo::CMD_ADD_TO_LIST);
  EXPECT_FALSE(rig.Find(77)->temporary);
  EXPECT_FALSE(rig.host.invalidated.empty());
  // The contact must outlive the roster that held it, so the check is made after a restart and on
  // a fresh lookup, not on the old entry.
  rig.Restart();
  ASSERT_NE(rig.Find(77), nullptr);
  EXPECT_STREQ(rig.Find(77)->info.nick, "77");
}

TEST(Command, SendEmail) {
  // Each case gets its own rig, so no note or opened address carries over. When the mail program
  // fails, both are expected: the address was tried first and the note followed.
  for (const EmailCase& c : kEmailCases) {
    CommandRig rig;
    strncpy(rig.Find(1)->info.email, c.email, sizeof rig.Find(1)->info.email - 1);
    // This is the answer the host gives to OpenMail. It makes no difference to a refused address,
    // which never gets that far.
    rig.host.mailWorks = c.mailWorks;
    rig.Target(1);
    rig.roster->Command(rollo::CMD_SEND_EMAIL);
    if (c.opened)
      EXPECT_EQ(rig.host.mailOpened, std::vector<std::string>{c.opened}) << c.email;
    else
      EXPECT_TRUE(rig.host.mailOpened.empty()) << c.email;
    if (c.note)
      EXPECT_EQ(rig.host.notes, std::vector<std::string>{c.note}) << c.email;
    else
      EXPECT_TRUE(rig.host.notes.empty()) << c.email;
  }
}

// The refused addresses each break one rule. In "bob@@example.com" the second '@' counts as part
// of the domain and fails there. The '&' and '%' would have a meaning of their own in the URL, and
// the quote and the line end could break out of it.
TEST(Command, OnlyWellFormedAddressesReachTheShell) {
  struct Case {
    const char* email;
    bool ok;
  } cases[] = {
      {"bob@example.com", true},
      {"first.last+tag@mail.example-host.org", true},
      {"a_b-c@x.io", true},
      {"bob@localhost", false},  // one label
      {"@example.com", false},
      {"bob@", false},
      {"bob@@example.com", false},
      {"bob@example..com", false},
      {"bob@-example.com", false},
      {"bob@example.com-", false},
      {".bob@example.com", false},
      {"bob.@example.com", false},
      {"bob smith@example.com", false},
      {"bob@example.com&body=x", false},
      {"bob%40evil@example.com", false},
      {"bob@exa\"mple.com", false},
      {"bob@example.com\n", false},
      {"b\xe9@example.com", false},
  };
  for (const auto& c : cases) {
    char field[51] = {};
    strncpy(field, c.email, sizeof field - 1);
    EXPECT_EQ(rollo::WellFormedEmail(field, sizeof field), c.ok) << c.email;
  }
  char full[51];
  // strnlen finds no terminator and returns the full size, 51, so the field is refused before any
  // search for '@' is made.
  memset(full, 'a', sizeof full);  // no end within the field
  EXPECT_FALSE(rollo::WellFormedEmail(full, sizeof full));
}

}  // namespace
