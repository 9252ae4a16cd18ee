// Native tests of the framework's portable core, run under the sanitizers.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "outside/panes/datetext.h"
#include "outside/panes/layout.h"
#include "outside/panes/registry.h"

namespace {

using panes::Box;
using panes::Spot;

// The registry's entry type in the client: a window, the caller's record, two extras.
struct Entry {
  // The key for Find and Remove. The brace lists in the tests depend on the order of these four
  // fields.
  void* window;
  void* data;
  void* param1;
  void* param2;
};

// Makes a stand-alone window value; the tests only compare these pointers and never read through
// them.
void* Handle(uintptr_t n) { return reinterpret_cast<void*>(n); }

TEST(DialogRegistry, FindBeforeAndAfterRegistering) {
  panes::DialogRegistry<Entry> r;
  int record = 0;
  EXPECT_EQ(r.Find(Handle(0x10)), nullptr);
  Entry* e = r.Add({Handle(0x10), &record, nullptr, nullptr});
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(r.Find(Handle(0x10)), e);
  EXPECT_EQ(e->window, Handle(0x10));
  EXPECT_EQ(e->data, &record);
  EXPECT_EQ(r.Find(Handle(0x20)), nullptr);
}

TEST(DialogRegistry, RecordIsOverwritableThroughTheEntry) {
  panes::DialogRegistry<Entry> r;
  int first = 1, second = 2;
  // Add returns the stored entry and not a copy, so the write must be visible to a later Find.
  r.Add({Handle(0x10), &first, nullptr, nullptr})->data = &second;
  EXPECT_EQ(r.Find(Handle(0x10))->data, &second);
}

TEST(DialogRegistry, EntriesStayPutWhileOthersComeAndGo) {
  panes::DialogRegistry<Entry> r;
  int record = 7;
  Entry* kept = r.Add({Handle(1), &record, nullptr, nullptr});
  // Enough other windows to make the container grow and rehash several times.
  for (uintptr_t w = 2; w < 500; ++w) r.Add({Handle(w), nullptr, nullptr, nullptr});
  // Takes out the even keys 2 to 498, which is 249 entries; key 1 and the 249 odd keys 3 to 499
  // remain.
  for (uintptr_t w = 2; w < 500; w += 2) r.Remove(Handle(w));
  // Comparing addresses is the point: callers may hold an entry pointer while other windows open
  // and close.
  EXPECT_EQ(r.Find(Handle(1)), kept);
  EXPECT_EQ(kept->data, &record);
  EXPECT_EQ(r.Size(), 1u + 249u);
}

TEST(DialogRegistry, RegisteringAgainRefreshesTheSameEntry) {
  panes::DialogRegistry<Entry> r;
  int a = 0, b = 0;
  Entry* e = r.Add({Handle(0x10), &a, nullptr, nullptr});
  Entry* again = r.Add({Handle(0x10), &b, Handle(3), Handle(4)});
  // A second Add for the same window must reuse the entry, so pointers handed out earlier see the
  // new values.
  EXPECT_EQ(again, e);
  EXPECT_EQ(e->data, &b);
  EXPECT_EQ(e->param1, Handle(3));
  EXPECT_EQ(e->param2, Handle(4));
  EXPECT_EQ(r.Size(), 1u);
}

TEST(DialogRegistry, RemoveAndNullWindow) {
  panes::DialogRegistry<Entry> r;
  // A null window is refused, so it can never become a key.
  EXPECT_EQ(r.Add({nullptr, nullptr, nullptr, nullptr}), nullptr);
  r.Add({Handle(0x10), nullptr, nullptr, nullptr});
  EXPECT_TRUE(r.Remove(Handle(0x10)));
  EXPECT_FALSE(r.Remove(Handle(0x10)));
  EXPECT_EQ(r.Find(Handle(0x10)), nullptr);
  EXPECT_TRUE(r.Windows().empty());
}

TEST(JoinDateTime, Table) {
  struct Case {
    const char* name;
    const char* date;
    const char* time;
    size_t size;
    const char* out;
    bool whole;
  };
  const Case cases[] = {
      {"plain", "6/11/1998", "3:05:09 PM", 100, "6/11/1998 3:05:09 PM", true},
      {"blanks around parts go", "  6/11/1998 ", " 15:05:09\t", 100, "6/11/1998 15:05:09", true},
      {"inner blanks of the date go", "11. 6. 1998", "15:05", 100, "11.6.1998 15:05", true},
      {"empty date keeps the space", "", "15:05", 100, " 15:05", true},
      {"null parts are empty", nullptr, nullptr, 100, " ", true},
      {"cut at the buffer", "6/11/1998", "15:05:09", 12, "6/11/1998 1", false},
      {"room only for the date", "6/11", "15:05", 5, "6/11", false},
      {"one byte holds the terminator", "6/11", "15:05", 1, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The buffer has exactly the stated size, so the sanitizers catch a write past it, and the
    // filler makes a missing terminator show up. With size 12, 11 characters fit: nine of the
    // date, the space and one digit of the time.
    std::vector<char> out(c.size, '#');
    EXPECT_EQ(panes::JoinDateTime(out.data(), out.size(), c.date, c.time), c.whole);
    EXPECT_STREQ(out.data(), c.out);
  }
  // With no buffer there is nowhere to put even a terminator, so the call just reports failure.
  EXPECT_FALSE(panes::JoinDateTime(nullptr, 0, "a", "b"));
}

TEST(PlaceMain, UnsetValuesTakeTheDefaults) {
  const Box work = {0, 0, 1280, 994};
  struct Case {
    const char* name;
    int x, y, w, h;
    Spot expected;
  };
  // Here -1 means unset, while other negative positions such as -199 and -4 are real. The default
  // x is 1280 - 199 - 16 = 1065. A height of 0 also falls back to 420, but a stored 998 stays
  // although the work area is only 994 high.
  const Case cases[] = {
      {"all unset: right edge, below top, 420 high", -1, -1, 199, -1, {1280 - 199 - 16, 16, 199, 420}},
      {"stored values are kept", 30, 40, 199, 300, {30, 40, 199, 300}},
      {"only x stored", 30, -1, 199, -1, {30, 16, 199, 420}},
      {"only height stored", -1, -1, 199, 600, {1280 - 199 - 16, 16, 199, 600}},
      {"off-screen stored values are kept (docked)", -199, -4, 199, 998, {-199, -4, 199, 998}},
      {"nonsense height takes the default", 10, 10, 199, 0, {10, 10, 199, 420}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Spot s = panes::PlaceMain(work, c.x, c.y, c.w, c.h);
    EXPECT_EQ(s.x, c.expected.x);
    EXPECT_EQ(s.y, c.expected.y);
    EXPECT_EQ(s.width, c.expected.width);
    EXPECT_EQ(s.height, c.expected.height);
  }
}

TEST(PlaceMain, DefaultsFitASmallOrShiftedWorkArea) {
  // A second monitor left of the first, and a short work area.
  Spot s = panes::PlaceMain({-1024, 100, 0, 400}, -1, -1, 199, -1);
  // The right edge of this work area is 0, so the default x is 0 - 199 - 16 = -215. The area is
  // 300 high, and a margin of 16 above and below leaves 268 instead of the usual 420.
  EXPECT_EQ(s.x, -199 - 16);
  EXPECT_EQ(s.y, 116);
  EXPECT_EQ(s.height, 300 - 32);
  // Narrower than the window: pinned to the left edge.
  EXPECT_EQ(panes::PlaceMain({0, 0, 150, 600}, -1, -1, 199, -1).x, 0);
}

TEST(CenterIn, CentresAndPinsOversizedWindows) {
  Spot s = panes::CenterIn({0, 0, 1280, 994}, 200, 100);
  EXPECT_EQ(s.x, 540);
  EXPECT_EQ(s.y, 447);
  s = panes::CenterIn({100, 50, 300, 250}, 50, 40);
  // The area's own origin counts: 100 + (200 - 50) / 2 = 175, and 50 + (200 - 40) / 2 = 130.
  EXPECT_EQ(s.x, 175);
  EXPECT_EQ(s.y, 130);
  s = panes::CenterIn({100, 50, 300, 250}, 400, 400);
  // Centring a width of 400 in 200 would give x = 0, left of the area, so its left edge wins and
  // the caption stays reachable.
  EXPECT_EQ(s.x, 100);
  EXPECT_EQ(s.y, 50);
}

TEST(PlaceTip, StaysInsideTheArea) {
  const Box area = {0, 0, 1280, 994};
  struct Case {
    const char* name;
    int mx, my;
    int x, y;
  };
  const Case cases[] = {
      {"below the cursor", 100, 100, 100, 120},
      {"flipped above near the bottom", 100, 980, 100, 980 - 4 - 40},
      {"pulled left near the right edge", 1270, 100, 1280 - 150, 120},
      {"bottom-right corner", 1279, 993, 1280 - 150, 993 - 4 - 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The tip is 150 by 40 and normally starts 20 below the mouse. At y = 980 it would end at
    // 1040, past 994, so it moves above, ending 4 pixels over the mouse: 980 - 4 - 40 = 936.
    Spot s = panes::PlaceTip(area, c.mx, c.my, 150, 40);
    EXPECT_EQ(s.x, c.x);
    EXPECT_EQ(s.y, c.y);
  }
  // Larger than the area: kept at its top-left.
  Spot big = panes::PlaceTip({0, 0, 100, 100}, 50, 50, 300, 300);
  EXPECT_EQ(big.x, 0);
  EXPECT_EQ(big.y, 0);
}

}  // namespace
