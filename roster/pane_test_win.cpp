// The pane's exports on the platform: DU_Paint onto a memory surface (icons, ping bar pixels,
// the pressed fill, nothing past the pane), the pointer, balloon and right click against the
// hidden main window, and the contact commands with their message boxes.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "roster/pane_cases.h"
#include "roster/rollo.h"
#include "roster/rollo_shell_win.h"
#include "roster/test_win.h"
#include "testing/win/boxwatch_win.h"
#include "testing/win/surface_win.h"

namespace {

using namespace rollo_wintest;
using std::chrono::milliseconds;

// The drawing tests fill their canvas with this colour first, so a pixel that differs from it was
// painted by the pane. It is far from the red, yellow, green and white the tests look for.
constexpr COLORREF kBackground = RGB(0, 0, 64);
// Rows are 20 pixels high and start 21 apart, so four of them take 4 * 21 - 1 = 83 pixels, which
// is 207 - 124.
constexpr RECT kPane = {12, 124, 167, 207};  // four rows

// A surface filled with the background colour, counted by edges as the pane's rows are.
class Canvas : public testwin::Surface {
 public:
  Canvas(int width, int height) : Surface(width, height, kBackground) {}
  template <class Pred>
  int Count(int left, int top, int right, int bottom, Pred pred) const {
    return Surface::Count({left, top, right, bottom}, pred);
  }
  int NotBackground(int left, int top, int right, int bottom) const {
    return Count(left, top, right, bottom, [](COLORREF c) { return c != kBackground; });
  }
};

// Colours of text are matched by thresholds, not equality, because font smoothing can blend the
// edges of the letters with what lies behind them. Yellow and white differ here only in the blue
// limit.
bool Yellowish(COLORREF c) { return GetRValue(c) > 200 && GetGValue(c) > 200 && GetBValue(c) < 80; }
bool Whitish(COLORREF c) { return GetRValue(c) > 200 && GetGValue(c) > 200 && GetBValue(c) > 200; }

// Calls the pane makes into other components, recorded.
struct ComposeSeen {
  // One record serves both fakes: FakeInvite has no status to report and stores 0 there.
  uint32_t number;
  unsigned short status;
  unsigned long own;
  void* window;
};
std::vector<ComposeSeen> g_composed;
std::vector<std::string> g_shellCalls;
// What FakeShell returns. ShellExecute reports success with a value above 32, so 42 means the
// program started and a test sets a small value to play a failure.
INT_PTR g_shellResult = 42;

void FakeCompose(USER_INFO_STRUCT to, unsigned short status, unsigned long own, void* window) {
  g_composed.push_back({to.number, status, own, window});
}
std::vector<ComposeSeen> g_invited;
void FakeInvite(USER_INFO_STRUCT to, unsigned long own, void* window) {
  g_invited.push_back({to.number, 0, own, window});
}
// Joins verb, file, parameters and show mode with bars, a null string becoming an empty one, so a
// test can compare a whole call with one string such as "open|file||1".
HINSTANCE WINAPI FakeShell(HWND, const char* verb, const char* file, const char* parameters, const char*,
                           int show) {
  g_shellCalls.push_back(std::string(verb ? verb : "") + "|" + (file ? file : "") + "|" +
                         (parameters ? parameters : "") + "|" + std::to_string(show));
  return reinterpret_cast<HINSTANCE>(g_shellResult);
}
// Reports success without sending anything, which keeps the tests off the network.
bool NoPing(in_addr, unsigned long, unsigned short, unsigned short, unsigned long) { return true; }

// Fixture for the tests of the pane. The pane's outgoing calls end in the recording fakes, and
// contacts are changed directly in the engine under its lock, so a test can set a state, call an
// export and look at pixels or records.
class Pane : public ScratchTest {
 protected:
  // The fakes go in before the base set-up, so that anything it starts already finds them. The
  // records are globals that outlive a test and are therefore emptied here.
  void SetUp() override {
    rollo::Outside().ping = NoPing;
    rollo::Outside().compose = FakeCompose;
    rollo::Outside().sendInvite = FakeInvite;
    rollo::Outside().shellOpen = FakeShell;
    g_composed.clear();
    g_invited.clear();
    g_shellCalls.clear();
    g_shellResult = 42;
    ScratchTest::SetUp();
  }
  // The reverse order of SetUp: the fakes stay in place until the base has finished its own
  // teardown.
  void TearDown() override {
    ScratchTest::TearDown();
    rollo::Outside().compose = nullptr;
    rollo::Outside().sendInvite = nullptr;
    rollo::Outside().shellOpen = nullptr;
  }

  // Contacts a, b, c, ... numbered 1, 2, 3, ..., all online and answering pings.
  void AddContacts(int count) {
    for (int i = 0; i < count; ++i) {
      const char nick[2] = {static_cast<char>('a' + i), 0};
      DU_AddUser(Member(static_cast<uint32_t>(i + 1), nick, 0), true);
    }
    // Sets the state the tests start from; the two DU_View calls below then bring the rows into
    // order with it. The tests count on contact n standing on row n - 1.
    Change([](rollo::CUser* u) {
      u->status = STATUS_ONLINE;
      u->pingAnswered = true;
    });
    DU_View(1);  // re-sorts
    DU_View(0);
  }
  template <class F>
  void Change(F f) {
    // The lock is held while f runs, so f must not take it again: std::mutex is not recursive.
    std::lock_guard<std::mutex> hold(rollo::Engine()->Lock());
    for (auto& s : rollo::Engine()->List().slots)
      if (s) f(s.get());
  }
  template <class F>
  void ChangeOne(uint32_t number, F f) {
    std::lock_guard<std::mutex> hold(rollo::Engine()->Lock());
    // The result of Find goes to f unchecked, so the number must belong to a contact in the list.
    f(rollo::Engine()->List().Find(number));
  }
  // Top edge of row k, counted from 0 and unscrolled: RowTop(1) is 124 + 21 = 145 and RowTop(3) is
  // 187.
  int RowTop(int k) const { return kPane.top + 21 * k; }
};

// --- Painting ------------------------------------------------------------------------------

COLORREF ColourOf(rollo::Brush b) {
  // Must agree with the brushes made in CreatePaneTools, as the bar's pixels are compared exactly.
  return b == rollo::Brush::kGreenFill ? RGB(0, 255, 0) : b == rollo::Brush::kYellowFill ? RGB(255, 255, 0) : RGB(255, 0, 0);
}

TEST_F(Pane, PingBarPixels) {
  constexpr int kRows = static_cast<int>(sizeof kPingBarCases / sizeof kPingBarCases[0]);
  AddContacts(kRows);
  // Contact n takes case n - 1, so case k ends up on row k.
  for (uint32_t n = 1; n <= kRows; ++n)
    ChangeOne(n, [&](rollo::CUser* u) { u->roundTrip = kPingBarCases[n - 1].roundTrip; });
  const RECT pane = {kPane.left, kPane.top, kPane.right, RowTop(kRows)};  // a row for each case
  Canvas canvas(200, pane.bottom + 20);
  DU_Paint(canvas.dc(), pane);
  // The bar starts at x = 167 - 30 = 137 and is at most 25 pixels wide, so a full one ends at 161
  // and pixel 162, which is right - 5, stays clear.
  const int barLeft = kPane.right - 30;
  for (int k = 0; k < kRows; ++k) {
    const PingBarCase& c = kPingBarCases[k];
    const COLORREF colour = ColourOf(c.brush);
    const int y = RowTop(k) + 10;
    if (c.width == 0) {
      EXPECT_EQ(canvas.At(barLeft, y), kBackground) << c.roundTrip << ": no bar";
      continue;
    }
    EXPECT_EQ(canvas.At(barLeft, y), colour) << c.roundTrip;
    // A bar of width 10 covers 137 to 146: the last pixel is at barLeft + width - 1 and the next
    // one is background. For a full bar that next pixel is the one checked as the right edge
    // below.
    EXPECT_EQ(canvas.At(barLeft + c.width - 1, y), colour) << c.roundTrip;
    if (c.width < 25) {
      EXPECT_EQ(canvas.At(barLeft + c.width, y), kBackground) << c.roundTrip;
    }
    EXPECT_EQ(canvas.At(kPane.right - 5, y), kBackground) << c.roundTrip;  // the bar's right edge
    // Six pixels of the row stay clear above and below the bar.
    EXPECT_EQ(canvas.At(barLeft, RowTop(k) + 5), kBackground) << c.roundTrip;
    EXPECT_EQ(canvas.At(barLeft, RowTop(k) + 6), colour) << c.roundTrip;
    EXPECT_EQ(canvas.At(barLeft, RowTop(k) + 13), colour) << c.roundTrip;
    EXPECT_EQ(canvas.At(barLeft, RowTop(k) + 14), kBackground) << c.roundTrip;
  }
}

TEST_F(Pane, IconAndNameDrawnNoBarWhenOffline) {
  AddContacts(2);
  ChangeOne(1, [](rollo::CUser* u) { u->status = STATUS_OFFLINE; });  // a: pinged, but offline
  ChangeOne(2, [](rollo::CUser* u) { u->status = 999; });            // b: a status with no icon
  Canvas canvas(200, 240);
  DU_Paint(canvas.dc(), kPane);
  const int a = RowTop(0), b = RowTop(1);
  // This is exactly the 16 by 16 box of the icon. More than 20 changed pixels prove that something
  // was drawn without tying the test to the picture.
  EXPECT_GT(canvas.NotBackground(kPane.left + 4, a + 2, kPane.left + 20, a + 18), 20);
  EXPECT_EQ(canvas.NotBackground(kPane.left, b, kPane.left + 25, b + 20), 0);
  // Names in red (offline) and green.
  auto red = [](COLORREF c) { return GetRValue(c) > 200 && GetGValue(c) < 80 && GetBValue(c) < 80; };
  auto green = [](COLORREF c) { return GetGValue(c) > 200 && GetRValue(c) < 80 && GetBValue(c) < 80; };
  EXPECT_GT(canvas.Count(kPane.left + 29, a, kPane.right - 30, a + 20, red), 0);
  EXPECT_GT(canvas.Count(kPane.left + 29, b, kPane.right - 30, b + 20, green), 0);
  // AddContacts marked this contact as having answered a ping, so it is the offline status that
  // keeps the bar away.
  EXPECT_EQ(canvas.NotBackground(kPane.right - 30, a, kPane.right, a + 20), 0);
}

TEST_F(Pane, NothingPaintedPastThePaneBottom) {
  AddContacts(5);
  Canvas canvas(200, 240);
  RECT pane = kPane;
  // A third row would need 2 * 21 + 20 = 62 pixels, so 61 is the largest height that still shows
  // two.
  pane.bottom = pane.top + 61;  // two rows
  DU_Paint(canvas.dc(), pane);
  EXPECT_GT(canvas.NotBackground(pane.left, RowTop(1), pane.right, RowTop(1) + 20), 0);
  EXPECT_EQ(canvas.NotBackground(0, pane.bottom, canvas.width(), canvas.height()), 0);
  // The two pixels just above the pane are left out of the check; that is how far the copies of a
  // halo reach.
  EXPECT_EQ(canvas.NotBackground(0, 0, canvas.width(), pane.top - 2), 0);
}

TEST_F(Pane, PressedTemporaryRowIsARedRoundedRectangleWithAYellowName) {
  AddContacts(1);
  ChangeOne(1, [](rollo::CUser* u) {
    u->pressed = true;
    u->temporary = true;
  });
  Canvas canvas(200, 240);
  DU_Paint(canvas.dc(), kPane);
  const int top = RowTop(0);
  // Both points show the bare fill: the first lies between icon and name, the second in the bar's
  // column but above the lines a bar would use.
  EXPECT_EQ(canvas.At(kPane.left + 24, top + 10), RGB(255, 0, 0));
  EXPECT_EQ(canvas.At(kPane.right - 20, top + 3), RGB(255, 0, 0));
  EXPECT_EQ(canvas.At(kPane.left, top), kBackground);  // rounded corner
  EXPECT_GT(canvas.Count(kPane.left + 29, top, kPane.right - 30, top + 20, Yellowish), 0);
}

TEST_F(Pane, HoveredNameHasAHalo) {
  AddContacts(1);
  Canvas plain(200, 240);
  DU_Paint(plain.dc(), kPane);
  const int top = RowTop(0);
  // The area is wider than the name by at least the two pixels a halo adds on each side. Finding
  // no white here first shows that the white counted later comes from hovering.
  EXPECT_EQ(plain.Count(kPane.left + 25, top - 2, kPane.right - 28, top + 22, Whitish), 0);
  ChangeOne(1, [](rollo::CUser* u) { u->hover = true; });
  Canvas halo(200, 240);
  DU_Paint(halo.dc(), kPane);
  EXPECT_GT(halo.Count(kPane.left + 25, top - 2, kPane.right - 28, top + 22, Whitish), 0);
}

// --- Pointer, balloon, right click -----------------------------------------------------------

TEST_F(Pane, PointerBalloonAndRightClick) {
  AddContacts(3);
  ChangeOne(2, [](rollo::CUser* u) { u->roundTrip = 87; });
  Canvas canvas(200, 240);
  DU_Paint(canvas.dc(), kPane);
  EXPECT_EQ(DU_Balloon(), nullptr);
  EXPECT_FALSE(DU_RClick());
  // DU_Hilight reads the real mouse buttons, so this holds only while nobody presses one during
  // the test.
  DU_Hilight(60, RowTop(1) + 4, kPane);  // over b, no button down
  HWND balloon = static_cast<HWND>(DU_Balloon());
  ASSERT_NE(balloon, nullptr);
  char text[200] = {};
  GetWindowTextA(balloon, text, sizeof text);
  EXPECT_STREQ(text, "b (KAV#: 2)\nLast Ping: 87 MS");
  // The test destroys the balloon window itself.
  DestroyWindow(balloon);
  ASSERT_TRUE(DU_RClick());
  const char* status = DU_GetVar(0, 10);
  ASSERT_NE(status, nullptr);
  // DU_GetVar hands out the address of the status field inside the contact, not a copy, so the
  // pointers themselves are compared.
  ChangeOne(2, [&](rollo::CUser* u) { EXPECT_EQ(status, reinterpret_cast<const char*>(&u->status)); });
  DU_Hilight(60, kPane.bottom + 30, kPane);  // off the pane
  EXPECT_EQ(DU_Balloon(), nullptr);
}

TEST_F(Pane, ScrollingByOneRow) {
  AddContacts(5);
  RECT pane = kPane;
  pane.bottom = pane.top + 62;  // three rows
  Canvas canvas(200, 240);
  // The scroll calls take no rectangle; this paint is what tells the engine the pane's height.
  DU_Paint(canvas.dc(), pane);
  DU_Up();
  EXPECT_EQ(rollo::Engine()->Scroll(), 0);
  // Five contacts with three visible leave 5 - 3 = 2 steps, so the third and fourth calls change
  // nothing.
  for (int i = 0; i < 4; ++i) DU_Down();
  EXPECT_EQ(rollo::Engine()->Scroll(), 2);
  DU_Up();
  EXPECT_EQ(rollo::Engine()->Scroll(), 1);
}

// --- Commands ------------------------------------------------------------------------------

class Commands : public Pane {
 protected:
  // Contacts a to c; b is the command target.
  void SetUp() override {
    Pane::SetUp();
    AddContacts(3);
    Canvas canvas(200, 240);
    DU_Paint(canvas.dc(), kPane);
    DU_Hilight(60, RowTop(1) + 4, kPane);
    ASSERT_TRUE(DU_RClick());
  }
  void SetEmail(const char* email) {
    // strncpy fills the rest of the field with zeros, so a short address leaves nothing behind of
    // a longer one set before it.
    ChangeOne(2, [email](rollo::CUser* u) { strncpy(u->info.email, email, sizeof u->info.email - 1); });
  }
};

TEST_F(Commands, MessageOpensTheComposeWindowOfCourier) {
  ChangeOne(2, [](rollo::CUser* u) { u->status = STATUS_AWAY; });
  DU_RCommand(22);
  ASSERT_EQ(g_composed.size(), 1u);
  EXPECT_EQ(g_composed[0].number, 2u);
  EXPECT_EQ(g_composed[0].status, STATUS_AWAY);
  EXPECT_EQ(g_composed[0].own, kOwnNumber);
  EXPECT_EQ(g_composed[0].window, window_);
}

TEST_F(Commands, ChatOpensTheInvitationOfParlo) {
  DU_RCommand(26);
  ASSERT_EQ(g_invited.size(), 1u);
  EXPECT_EQ(g_invited[0].number, 2u);
  EXPECT_EQ(g_invited[0].own, kOwnNumber);
  EXPECT_EQ(g_invited[0].window, window_);
  EXPECT_TRUE(g_composed.empty());
}

TEST_F(Commands, MessageWithoutCourierDoesNothing) {
  rollo::Outside().compose = nullptr;
  rollo::Outside().noLibraries = true;  // as if there were no courier.dll
  DU_RCommand(22);
  // TearDown does not reset this flag, so it is cleared here for the tests that follow.
  rollo::Outside().noLibraries = false;
  EXPECT_TRUE(g_composed.empty());
}

TEST_F(Commands, DeleteRemovesTheContactOnceTheMemberSaysYes) {
  DU_AddUser(Member(9, "zed", 0), false);  // writes list.dat: four records
  // A record is 604 bytes: a, b, c and zed make 2416, and 1812 remain after the deletion.
  ASSERT_EQ(FileSize("list.dat"), 4 * 604);
  {
    // The watcher has to exist before the command, since a message box holds up the caller until
    // it is answered. The block ends this watcher before the next one looks for a box with the
    // same title.
    boxwatch::BoxWatcher no("KAV", "No");
    DU_RCommand(23);
    EXPECT_TRUE(no.Wait().found);
  }
  EXPECT_EQ(FileSize("list.dat"), 4 * 604) << "No keeps the contact";
  boxwatch::BoxWatcher yes("KAV", "Yes");
  DU_RCommand(23);
  EXPECT_TRUE(yes.Wait().found);
  EXPECT_EQ(FileSize("list.dat"), 3 * 604);
  EXPECT_EQ(DU_GetVar(2, 10), nullptr);
  EXPECT_EQ(DU_GetVar(0, 10), nullptr);  // no target any more
  // No watcher is running here, so a message box would leave the test hanging.
  DU_RCommand(23);                       // nothing to delete
  EXPECT_EQ(FileSize("list.dat"), 3 * 604);
}

TEST_F(Commands, SendEmailHandsOnlyAWellFormedAddressToTheShell) {
  for (const EmailCase& c : kEmailCases) {
    SetEmail(c.email);
    g_shellCalls.clear();
    g_shellResult = c.mailWorks ? 42 : 2;  // ShellExecute's results above 32 mean it started
    // Waits up to ten seconds where a box is due, but only half a second where none should come,
    // as that wait is always used up in full.
    boxwatch::BoxWatcher watch("KAV", "OK", milliseconds(c.note ? 10000 : 500));
    DU_RCommand(56);
    const boxwatch::Box box = watch.Wait();
    if (c.opened)
      EXPECT_EQ(g_shellCalls, std::vector<std::string>{std::string("open|") + c.opened + "||1"}) << c.email;
    else
      EXPECT_TRUE(g_shellCalls.empty()) << c.email;
    EXPECT_EQ(box.found, c.note != nullptr) << c.email;
    if (c.note) {
      // Only the first line of the note is compared. Without a line break find gives npos, and
      // substr then keeps the whole text.
      const std::string firstLine = std::string(c.note).substr(0, std::string(c.note).find('\n'));
      EXPECT_NE(box.text.find(firstLine), std::string::npos) << box.text;
      EXPECT_EQ(box.buttons, std::vector<std::string>{"OK"});
    }
  }
}

TEST_F(Commands, PingAndAddToList) {
  ChangeOne(2, [](rollo::CUser* u) {
    u->temporary = true;
    // Cleared first, so that finding it true afterwards is the work of command 24.
    u->pingWhenAddressKnown = false;
  });
  DU_RCommand(24);
  ChangeOne(2, [](rollo::CUser* u) { EXPECT_TRUE(u->pingWhenAddressKnown); });
  DU_RCommand(25);
  EXPECT_EQ(*DU_GetVar(2, 5), 0);
  Reattach();  // written at unload with the entry in it
  EXPECT_TRUE(DU_IsVar(2, 1100));
}

}  // namespace
