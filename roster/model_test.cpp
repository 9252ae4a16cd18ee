// The contact list model: order, visibility, rows, the variable lookups, adding entries and
// list.dat as the engine reads and writes it.
#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "roster/listfile.h"
#include "roster/test_fakes.h"

namespace {

using namespace rollo_test;
using rollo::CUser;

// By default an offline, permanent entry; the tests name status and temporary only where they
// matter.
std::unique_ptr<CUser> Entry(uint32_t n, const char* nick, uint16_t status = 100, bool temporary = false) {
  auto u = std::make_unique<CUser>(Member(n, nick), nullptr, 0);
  u->status = status;
  u->temporary = temporary;
  return u;
}

// --- Order ---------------------------------------------------------------------------------

struct OrderCase {
  const char* what;
  const char* nickA;
  uint16_t statusA;
  bool tempA;
  const char* nickB;
  uint16_t statusB;
  bool tempB;
  // aFirst is the expected SortsBefore(a, b), bFirst that of (b, a). Both false means the two are
  // equal in order.
  bool aFirst;
  bool bFirst;
};

// Temporary entries come first, then online ones, then the nickname decides. Where an earlier key
// is tested the nicknames point the other way: "zed" stands before "amy" because of the status
// alone.
TEST(Order, KeysDecideInTurn) {
  const OrderCase cases[] = {
      {"temporary offline above online contact", "zed", 100, true, "amy", 300, false, true, false},
      {"online temporary above offline temporary", "zed", 300, true, "amy", 100, true, true, false},
      {"online above offline", "zed", 400, false, "amy", 100, false, true, false},
      {"playing counts as online", "zed", 600, false, "amy", 100, false, true, false},
      {"status 200 is not online", "amy", 200, false, "bob", 300, false, false, true},
      {"nickname decides last", "Bob", 300, false, "amy", 300, false, false, true},
      {"case folded: equal", "ALICE", 300, false, "alice", 300, false, false, false},
      {"only A-Z are folded", "_x", 300, false, "Ax", 300, false, true, false},  // '_' 95 < 'a' 97
  };
  for (const auto& c : cases) {
    auto a = Entry(1, c.nickA, c.statusA, c.tempA);
    auto b = Entry(2, c.nickB, c.statusB, c.tempB);
    // Asked both ways round, because a sort needs a strict order: equal entries must answer false
    // each time, and no pair may answer true twice.
    EXPECT_EQ(rollo::SortsBefore(a.get(), b.get()), c.aFirst) << c.what;
    EXPECT_EQ(rollo::SortsBefore(b.get(), a.get()), c.bFirst) << c.what;
  }
}

TEST(Order, EmptySlotsFirstThenGroups) {
  rollo::CContactList list;
  list.slots.push_back(Entry(1, "carol", 100));
  list.slots.push_back(nullptr);
  list.slots.push_back(Entry(2, "bob", 300));
  list.slots.push_back(Entry(3, "999", 100, true));
  list.slots.push_back(Entry(4, "Alice", 300));
  list.slots.push_back(Entry(5, "dave", 100));
  list.Sort();
  std::vector<uint32_t> order;
  // 0 stands for an empty slot. After it come temporary 3, then Alice (4) and bob (2) online, then
  // carol (1) and dave (5) offline.
  for (const auto& s : list.slots) order.push_back(s ? s->info.number : 0);
  EXPECT_EQ(order, (std::vector<uint32_t>{0, 3, 4, 2, 1, 5}));
}

TEST(Order, NewEntryTakesFirstEmptySlot) {
  rollo::CContactList list;
  list.Place(Entry(1, "a"));
  CUser* second = list.Place(Entry(2, "b"));
  list.Place(Entry(3, "c"));
  // Removing leaves a hole and moves nothing, so the other entries keep their slots. Entry 4 then
  // takes slot 1, and entry 5, finding no hole, makes the list 4 long.
  list.Remove(second);
  ASSERT_EQ(list.slots.size(), 3u);
  EXPECT_EQ(list.slots[1], nullptr);
  list.Place(Entry(4, "d"));
  EXPECT_EQ(Get(list.slots[1]->info.number), 4u);
  list.Place(Entry(5, "e"));
  EXPECT_EQ(list.slots.size(), 4u);
  EXPECT_EQ(list.Find(2), nullptr);
  EXPECT_EQ(Get(list.Find(5)->info.number), 5u);
}

TEST(Order, LookupsFollowPlacingRemovingAndSorting) {
  rollo::CContactList list;
  // The nicknames run from "999" down to "700", so within a group sorting reverses the order of
  // the numbers. Odd numbers are online, which splits the list in two; nearly every entry changes
  // its slot.
  for (uint32_t n = 1; n <= 300; ++n) list.Place(Entry(n, std::to_string(1000 - n).c_str(), n % 2 ? 300 : 100));
  for (uint32_t n = 10; n <= 300; n += 10) list.Remove(list.Find(n));
  // The 30 holes move to the front with the sort, so a record of free slots made before it would
  // be wrong afterwards, just like one of where each number stands.
  list.Sort();
  for (uint32_t n = 301; n <= 340; ++n) list.Place(Entry(n, "new"));  // 30 fill the holes
  // 300 slots were there; of the 40 new entries 30 go into holes and 10 are added at the end.
  EXPECT_EQ(list.slots.size(), 310u);
  for (const auto& s : list.slots) EXPECT_NE(s, nullptr);
  for (uint32_t n = 1; n <= 340; ++n) {
    CUser* u = list.Find(n);
    if (n <= 300 && n % 10 == 0) {
      EXPECT_EQ(u, nullptr) << n;
    } else {
      ASSERT_NE(u, nullptr) << n;
      EXPECT_EQ(Get(u->info.number), n);
    }
  }
  list.Clear();
  EXPECT_EQ(list.Find(1), nullptr);
  list.Place(Entry(1, "again"));
  // Clear drops the slots themselves and does not leave 310 holes behind.
  EXPECT_EQ(list.slots.size(), 1u);
}

// --- Visibility and rows -------------------------------------------------------------------

TEST(Visibility, ViewFilterAndPendingEvents) {
  struct Case {
    int view;
    uint16_t status;
    bool pending;
    bool visible;
  } cases[] = {
      {0, 100, false, true},  {0, 300, false, true},  {1, 300, false, true},
      {1, 600, false, true},  {1, 100, false, false}, {1, 200, false, false},
      {2, 100, false, true},  {2, 300, false, false}, {2, 300, true, true},  // pending wins
      {1, 100, true, true},   {7, 100, false, true},  {-1, 300, false, true},
  };
  // View 1 shows online entries and 2 the offline ones; 0 and numbers without a meaning, such as 7
  // and -1, show all. Status 200 appears under neither 1 nor, by the order test above, among the
  // online.
  for (const auto& c : cases) {
    rollo::CContactList list;
    list.viewMode = c.view;
    auto u = Entry(1, "x", c.status);
    // That an event exists is enough; its content is not looked at, so an empty one will do.
    if (c.pending) u->events.push_back(std::make_unique<CEvent>(nullptr, 0, 0, 0));
    EXPECT_EQ(list.Visible(*u), c.visible) << "view " << c.view << " status " << c.status;
  }
}

TEST(Rows, PaneHeightDecidesHowManyFit) {
  rollo::CContactList list;
  for (uint32_t n = 1; n <= 5; ++n) list.Place(Entry(n, "x"));
  struct Case {
    int32_t height;
    int scroll;
    size_t rows;
    uint32_t firstNumber;
  } cases[] = {{62, 0, 3, 1}, {61, 0, 2, 1}, {20, 0, 1, 1}, {19, 0, 0, 0}, {0, 0, 0, 0},
               {200, 3, 2, 4}, {200, 5, 0, 0}};
  // A row is 20 high with 1 pixel before the next, so n rows need 21 * n - 1. Three need 62: at 61
  // just two fit, at 20 one, at 19 none. Scrolling 3 of 5 entries away leaves 2, starting with
  // entry 4; scrolling 5 leaves none.
  for (const auto& c : cases) {
    const auto rows = list.Rows({10, 100, 150, 100 + c.height}, c.scroll);
    ASSERT_EQ(rows.size(), c.rows) << c.height << "/" << c.scroll;
    if (!rows.empty()) {
      EXPECT_EQ(Get(rows[0].user->info.number), c.firstNumber);
      // With three rows the tops are 100, 121 and 142, counted from the top of the pane.
      EXPECT_EQ(rows.back().rect.top, 100 + 21 * static_cast<int32_t>(rows.size() - 1));
      EXPECT_EQ(rows.back().rect.bottom, rows.back().rect.top + 20);
    }
  }
}

TEST(Rows, HiddenEntriesTakeNoRow) {
  rollo::CContactList list;
  list.Place(Entry(1, "a", 100));
  list.Place(Entry(2, "b", 300));
  list.Place(Entry(3, "c", 300));
  list.viewMode = 1;
  // Scrolling counts visible entries. Entry 1 is offline and hidden, so a scroll of 1 passes over
  // entry 2 and puts entry 3 at the top.
  const auto rows = list.Rows({0, 0, 100, 1000}, 1);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(Get(rows[0].user->info.number), 3u);
  EXPECT_EQ(rows[0].rect.top, 0);
}

// --- DU_GetVar and DU_IsVar ----------------------------------------------------------------

struct VarRig : Rig {
  // One entry each that is offline (10), online (20) and temporary (30). The pane is set because
  // the lookup with number 0 goes through the rows it shows.
  VarRig() {
    roster->AddUser(Member(10, "ten"), true);
    roster->AddUser(Member(20, "twenty"), true);
    roster->AddUser(Member(30, "thirty"), true);
    Find(20)->status = 300;
    Find(30)->temporary = true;
    roster->SetPane({0, 0, 100, 500}, 0);
  }
};

TEST(Vars, ByNumber) {
  VarRig rig;
  char* status = rig.roster->GetVar(20, 10);
  ASSERT_NE(status, nullptr);
  uint16_t value;
  // Copied out byte by byte, as a char pointer promises no alignment for a 16-bit value.
  memcpy(&value, status, 2);
  EXPECT_EQ(value, 300);
  char* temp = rig.roster->GetVar(30, 5);
  ASSERT_NE(temp, nullptr);
  EXPECT_EQ(*temp, 1);
  // The pointer is live: a change through it is the entry's.
  *temp = 0;
  EXPECT_FALSE(rig.Find(30)->temporary);
  // A selector without a variable and a number that is not listed both give null.
  EXPECT_EQ(rig.roster->GetVar(20, 7), nullptr);
  EXPECT_EQ(rig.roster->GetVar(99, 10), nullptr);
  // The address, as the server last reported it.
  rig.roster->IPInfo(20, 0x0403020a);
  char* address = rig.roster->GetVar(20, 15);
  ASSERT_NE(address, nullptr);
  uint32_t where;
  memcpy(&where, address, 4);
  EXPECT_EQ(where, 0x0403020au);
  EXPECT_STREQ(rig.roster->GetVar(20, 25), "twenty");
}

TEST(Vars, IsVarTable) {
  VarRig rig;
  struct Case {
    uint32_t number;
    int which;
    bool result;
  } cases[] = {
      {20, 1300, true}, {20, 300, false}, {20, 1100, false}, {10, 1100, true},
      {30, 5, true},    {10, 5, false},   {99, 1100, false}, {20, 1000, false},
      {20, 10, false},  {0, 1300, false},  // no command target
  };
  // 1300 is true for the entry with status 300 and 1100 for those with 100. The bare 300 is false,
  // and so is 10, although GetVar knows it: the two functions do not share their selectors, apart
  // from 5.
  for (const auto& c : cases)
    EXPECT_EQ(rig.roster->IsVar(c.number, c.which), c.result) << c.number << "/" << c.which;
}

TEST(Vars, CommandTargetIsSoughtFromTheFirstShownRow) {
  VarRig rig;
  // Number 0 asks for the command target in place of a listed contact.
  EXPECT_EQ(rig.roster->GetVar(0, 10), nullptr);  // no target at all
  rig.Find(10)->commandTarget = true;
  rig.Find(20)->commandTarget = true;
  // Slot order after loading without a sort: 10, 20, 30.
  EXPECT_EQ(rig.roster->GetVar(0, 10), reinterpret_cast<char*>(&rig.Find(10)->status));
  // Scrolled past entry 10, the target is the next one shown.
  rig.roster->SetPane({0, 0, 100, 500}, 1);
  EXPECT_EQ(rig.roster->GetVar(0, 10), reinterpret_cast<char*>(&rig.Find(20)->status));
  // DU_IsVar looks at every entry, shown or not.
  EXPECT_TRUE(rig.roster->IsVar(0, 1100));
  // A target that is not visible is not the command target of DU_GetVar.
  rig.Find(20)->commandTarget = false;
  rig.roster->View(1);  // only entry 20 is online
  rig.Find(30)->commandTarget = true;
  // Back to scroll 0, so that entry 20 is shown again. Entry 30 is the one target now but is
  // hidden by the view, and the lookup finds nothing.
  rig.roster->SetPane({0, 0, 100, 500}, 0);
  EXPECT_EQ(rig.roster->GetVar(0, 5), nullptr);
}

// --- Adding -------------------------------------------------------------------------------

TEST(AddUser, OutsideLoadingPingsAsksAndWrites) {
  Rig rig;
  // The second argument says whether the list is being loaded. With false the entry is treated as
  // new: it is pinged, asked about and saved at once.
  rig.roster->AddUser(Member(5, "five", 0x0100007f), false);
  ASSERT_EQ(rig.host.pings.size(), 1u);
  EXPECT_EQ(rig.host.pings[0], (PingSent{0x0100007f, 777, 1020, 5, 0}));
  EXPECT_EQ(rig.host.requests,
            (std::vector<RequestSent>{{55, PK_INFO_REQUEST, 5}, {55, PK_ADDRESS_REQUEST, 5}}));
  ASSERT_TRUE(rig.files.Has("list.dat"));
  // One record of list.dat is 604 bytes; the other sizes in these tests are multiples of it.
  EXPECT_EQ(rig.files.files["list.dat"].size(), 604u);
  EXPECT_TRUE(rig.Find(5)->pingWhenAddressKnown);
  // Stands at 1 right after the first ping, with no answer in yet.
  EXPECT_EQ(rig.Find(5)->missedPings, 1u);
}

TEST(AddUser, WhileLoadingOnlyWaitsForTheAddress) {
  Rig rig;
  // With true nothing is sent or written. Otherwise loading would rewrite list.dat once for each
  // contact it reads from it.
  rig.roster->AddUser(Member(5, "five"), true);
  EXPECT_TRUE(rig.host.pings.empty());
  EXPECT_TRUE(rig.host.requests.empty());
  EXPECT_FALSE(rig.files.Has("list.dat"));
  EXPECT_TRUE(rig.Find(5)->pingWhenAddressKnown);
}

TEST(AddUser, ListedNumberChangesNothing) {
  Rig rig;
  rig.roster->AddUser(Member(5, "five"), false);
  const auto file = rig.files.files["list.dat"];
  // Drops the calls recorded for the first add, so that the checks below see those of the second
  // alone.
  rig.Clear();
  rig.roster->AddUser(Member(5, "other name"), false);
  EXPECT_STREQ(rig.Find(5)->info.nick, "five");
  EXPECT_EQ(rig.Order().size(), 1u);
  EXPECT_TRUE(rig.host.pings.empty());
  EXPECT_TRUE(rig.host.requests.empty());
  EXPECT_TRUE(rig.host.invalidated.empty());
  EXPECT_EQ(rig.files.files["list.dat"], file);
}

TEST(AddUser, NotSignedInSendsNoRequest) {
  Rig rig;
  // Socket 0 stands for not being signed in; there is no server to send the two requests to.
  rig.host.serverSocket = 0;
  rig.roster->AddUser(Member(5, "five"), false);
  EXPECT_TRUE(rig.host.requests.empty());
}

TEST(AddUser, TextFieldsAreEndedWithinTheirSize) {
  Rig rig;
  USER_INFO_STRUCT u = Member(5, "");
  // Both fields are filled to their last byte with no NUL, so strlen would run on into what
  // follows. AddUser has to put the end in: 20 and 50 characters remain.
  memset(u.nick, 'n', sizeof u.nick);
  memset(u.email, 'e', sizeof u.email);
  rig.roster->AddUser(u, true);
  EXPECT_EQ(strlen(rig.Find(5)->info.nick), 20u);
  EXPECT_EQ(strlen(rig.Find(5)->info.email), 50u);
}

// --- View ---------------------------------------------------------------------------------

TEST(View, OnlyAChangeResortsAndRepaints) {
  Rig rig;
  rig.roster->SetPane({0, 0, 100, 200}, 0);
  rig.roster->AddUser(Member(1, "b"), true);
  rig.roster->AddUser(Member(2, "a"), true);
  // View 0 is already set, so neither a repaint nor a sort follows: "b" stays ahead of "a" as they
  // were added.
  rig.roster->View(0);
  EXPECT_TRUE(rig.host.invalidated.empty());
  EXPECT_EQ(rig.Order(), (std::vector<uint32_t>{1, 2}));
  rig.roster->View(2);
  EXPECT_EQ(rig.host.invalidated.size(), 1u);
  EXPECT_EQ(rig.Order(), (std::vector<uint32_t>{2, 1}));
}

// --- list.dat -----------------------------------------------------------------------------

std::vector<uint8_t> ListOf(std::vector<USER_INFO_STRUCT> members) {
  std::vector<const USER_INFO_STRUCT*> p;
  for (auto& m : members) p.push_back(&m);
  return rollo::BuildListFile(p);
}

TEST(ListDat, LoadedSortedAndWrittenBackInOrder) {
  // Started by hand later, so that list.dat is in place before the roster reads it.
  Rig rig(false);
  rig.files.files["list.dat"] = ListOf({Member(2, "zoe"), Member(1, "Adam")});
  ASSERT_EQ(rig.files.files["list.dat"].size(), 1208u);
  rig.Start();
  // Sorted while loading: Adam comes before zoe, though the file had them the other way round.
  EXPECT_EQ(rig.Order(), (std::vector<uint32_t>{1, 2}));
  EXPECT_TRUE(rig.Find(1)->pingWhenAddressKnown);
  EXPECT_TRUE(rig.host.pings.empty());
  rig.Restart();
  // The file is written in the order of the list, not in the order it was read.
  EXPECT_EQ(rig.files.files["list.dat"], ListOf({Member(1, "Adam"), Member(2, "zoe")}));
}

TEST(ListDat, OnlyContactsWithPendingMessagesCostFileAccess) {
  struct Case {
    const char* what;
    bool listWorks;
    // With a listing, list.dat and 7.tmp are opened. Without one it is list.dat, a file for each
    // of the 500 members and the server's, 502 in all.
    int reads;    // list.dat and the event files opened at load
    int removes;  // files removed at load and unload
  } cases[] = {
      {"the data folder listed once", true, 1 + 1, 1},
      // Every member's and the server's file, at load and again at unload.
      {"no listing: every member's file tried", false, 1 + 500 + 1, 1 + 500 + 1},
  };
  for (const auto& c : cases) {
    Rig rig(false);
    rig.files.listWorks = c.listWorks;
    std::vector<USER_INFO_STRUCT> members;
    for (uint32_t n = 1; n <= 500; ++n) members.push_back(Member(n, "m"));
    rig.files.files["list.dat"] = ListOf(members);
    rig.files.files[".\\data\\7.tmp"] = Record(PK_MESSAGE, 7, std::string("kept\0", 5));
    // Lies in the same folder but belongs to no contact, so it must be left alone.
    rig.files.files[".\\data\\note.txt"] = {1};
    rig.Start();
    EXPECT_EQ(rig.Find(7)->events.size(), 1u) << c.what;
    EXPECT_EQ(rig.files.reads, c.reads) << c.what;
    // Loading leaves the message file where it is. If it went now, a message not yet read would be
    // lost should the program end.
    EXPECT_EQ(rig.files.removes, 0) << c.what;
    // Read: gone from disk with the next change, and nothing else touched.
    ASSERT_TRUE(rig.roster->DoNextEvent()) << c.what;
    EXPECT_FALSE(rig.files.Has(".\\data\\7.tmp")) << c.what;
    rig.roster->KillEvent(rig.host.shown.at(0).event);
    rig.roster->Unload(false);
    rig.roster.reset();
    EXPECT_EQ(rig.files.removes, c.removes) << c.what;
    EXPECT_TRUE(rig.files.Has(".\\data\\note.txt")) << c.what;
  }
}

TEST(ListDat, MessagesFiledAfterLoadingAreRemovedWhenRead) {
  Rig rig;
  rig.roster->AddUser(Member(5, "eve", 0x0100007f), true);
  // The bytes from Record live until the end of this statement, long enough for the call. The
  // message arrives after loading, so its file was in no listing made then and must be removed all
  // the same.
  rig.roster->NewEvent(Record(PK_MESSAGE, 5, std::string("hi\0", 3)).data(), 19, 0, 0, true);
  ASSERT_TRUE(rig.files.Has(".\\data\\5.tmp"));
  ASSERT_TRUE(rig.roster->DoNextEvent());
  EXPECT_FALSE(rig.files.Has(".\\data\\5.tmp"));
  rig.roster->KillEvent(rig.host.shown.at(0).event);
}

TEST(ListDat, DuplicatesFirstWins) {
  Rig rig(false);
  rig.files.files["list.dat"] = ListOf({Member(1, "first"), Member(1, "second"), Member(3, "c")});
  rig.Start();
  // The second record with number 1 is dropped and the one after it is still read.
  EXPECT_EQ(rig.Order().size(), 2u);
  EXPECT_STREQ(rig.Find(1)->info.nick, "first");
}

TEST(ListDat, TrailingPartialRecordKeepsEveryWholeOne) {
  Rig rig(false);
  auto bytes = ListOf({Member(1, "a"), Member(2, "b")});
  // 300 bytes are less than one record of 604, so they cannot be taken for a third contact. The
  // rewrite at unload leaves them out.
  bytes.resize(bytes.size() + 300, 0x41);
  rig.files.files["list.dat"] = bytes;
  rig.Start();
  ASSERT_EQ(rig.Order(), (std::vector<uint32_t>{1, 2}));
  rig.Restart();  // written at unload
  EXPECT_EQ(rig.files.files["list.dat"], ListOf({Member(1, "a"), Member(2, "b")}));
}

TEST(ListDat, TemporaryEntriesAreNotSavedUntilAdded) {
  Rig rig;
  rig.roster->AddUser(Member(1, "a"), false);
  const auto msg = Record(PK_MESSAGE, 9, std::string("hi\0", 3));
  // A message from a number that is not listed creates an entry for it, marked temporary.
  rig.roster->NewEvent(msg.data(), static_cast<int>(msg.size()), 0, 0x0200000a, false);
  ASSERT_NE(rig.Find(9), nullptr);
  rig.roster->AddUser(Member(2, "b"), false);  // a write while 9 is temporary
  EXPECT_EQ(rig.files.files["list.dat"].size(), 2 * 604u);
  {
    // The entry is changed directly, not through the roster, so the test takes the roster's lock
    // itself. The block gives it back before Restart.
    std::lock_guard<std::mutex> hold(rig.roster->Lock());
    rig.Find(9)->temporary = false;  // "Add To List"
  }
  rig.Restart();
  EXPECT_EQ(rig.files.files["list.dat"].size(), 3 * 604u);
  ASSERT_NE(rig.Find(9), nullptr);
  EXPECT_FALSE(rig.Find(9)->temporary);
}

TEST(ListDat, AbsentOrUnwritableFileIsSilent) {
  Rig rig;
  EXPECT_TRUE(rig.Order().empty());
  rig.files.failWrites = true;
  rig.roster->AddUser(Member(1, "a"), false);
  // The contact is in the list although it could not be saved; the failed write undoes nothing.
  EXPECT_NE(rig.Find(1), nullptr);
  EXPECT_FALSE(rig.files.Has("list.dat"));
}

TEST(ListDat, ProcessEndWritesOnlyAListNobodyWasChanging) {
  Rig rig;
  rig.roster->AddUser(Member(1, "a"), false);
  rig.files.files["list.dat"].clear();  // marks whether the unload writes
  // Another thread died holding the lock: nothing is written.
  std::mutex m;
  std::condition_variable cv;
  bool held = false, release = false;
  // A second thread is needed: a std::mutex must not be tried by the thread that already holds it.
  // It takes the roster's lock first and reports afterwards, so held means the lock is really
  // taken.
  std::thread holder([&] {
    std::lock_guard<std::mutex> hold(rig.roster->Lock());
    std::unique_lock<std::mutex> lk(m);
    held = true;
    cv.notify_all();
    // Waiting gives up m but not the roster's lock, which stays held until release is set.
    cv.wait(lk, [&] { return release; });
  });
  {
    std::unique_lock<std::mutex> lk(m);
    // Without this wait Unload could run before the lock is taken and would write the file.
    cv.wait(lk, [&] { return held; });
  }
  // Must return without waiting for the lock. The holder lets go only further down, so an Unload
  // that waited here would hang the test.
  rig.roster->Unload(true);
  EXPECT_TRUE(rig.files.files["list.dat"].empty());
  {
    std::lock_guard<std::mutex> lk(m);
    release = true;
  }
  cv.notify_all();
  // After the join the lock is free for certain. The first Unload left the list as it was, so this
  // second one can still write its one record.
  holder.join();
  rig.roster->Unload(true);
  EXPECT_EQ(rig.files.files["list.dat"].size(), 604u);
}

}  // namespace
