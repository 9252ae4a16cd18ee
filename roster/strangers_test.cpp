// What members who are not on the list can do: the ignore list, the contacts-only option and
// the share of the queue strangers get, with the one notice that counts what was dropped.
#include <gtest/gtest.h>

#include "proto/event.h"
#include "roster/strangers.h"
#include "roster/test_fakes.h"

namespace {

using namespace rollo_test;

// Sends events from listed, temporary and unknown senders through a whole roster on a fake host
// and fake files, then checks what was queued, closed and reported; the last tests call the
// parsing and limit functions directly. StrangerRig lists one contact, 5. Settings are written to
// rig.host.privacy, which the host hands to the roster. The fake clock does not run by itself, so
// sends share one rate window until a test adds kStrangerWindowMs.
constexpr uint32_t kHome = 0x0100007f;
constexpr uintptr_t kPeer = 900;

struct StrangerRig : Rig {
  StrangerRig() { roster->AddUser(Member(5, "eve", kHome), true); }
  // A stored event has no peer behind it: socket and address are both 0, whatever the socket
  // argument. The count 3 takes the NUL of "hi" into the payload.
  void Send(uint32_t sender, uint16_t type = PK_MESSAGE, bool stored = false, uintptr_t socket = kPeer) {
    const auto rec = Record(type, sender, std::string("hi", 3));
    roster->NewEvent(rec.data(), static_cast<int>(rec.size()), stored ? 0 : socket, stored ? 0 : kHome, stored);
  }
  size_t Queued(uint32_t n) {
    rollo::CUser* u = n == 0 ? roster->ServerEntry() : Find(n);
    return u ? u->events.size() : 0;
  }
  size_t Temporaries() {
    size_t n = 0;
    for (const auto& s : roster->List().slots) n += s && s->temporary;
    return n;
  }
  // Texts of the system messages waiting on the server's entry.
  std::vector<std::string> Notices() {
    std::vector<std::string> out;
    for (const auto& e : roster->ServerEntry()->events)
      out.push_back(reinterpret_cast<const char*>(e->record) + sizeof(EVENT_PACKET_STRUCT));
    return out;
  }
};

TEST(Strangers, AFloodFromUnknownNumbersIsCappedAndReportedOnce) {
  StrangerRig rig;
  // 300 numbers send one event each with the clock at rest: the first 30 use up the minute and the
  // other 270 are dropped, well before the queue limit of 100 matters.
  for (uint32_t n = 1000; n < 1300; ++n) rig.Send(n);
  EXPECT_EQ(rig.Temporaries(), rollo::kDefaultStrangersPerMinute);
  size_t files = 0;
  // Searching from position 0 makes rfind a prefix test. 0.tmp carries the server's number, so it
  // is not counted as a stranger's file.
  for (const auto& f : rig.files.files) files += f.first.rfind(".\\data\\", 0) == 0 && f.first != ".\\data\\0.tmp";
  EXPECT_EQ(files, 2 * rollo::kDefaultStrangersPerMinute) << "a pending file and a log for each";
  // Every dropped peer was let go without an answer.
  EXPECT_EQ(rig.host.closed.size(), 300u);
  EXPECT_EQ(rig.host.writes.size(), rollo::kDefaultStrangersPerMinute);
  const auto notices = rig.Notices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices[0].find("dropped 270 "), std::string::npos) << notices[0];
  EXPECT_EQ(rig.roster->ServerEntry()->events[0]->Type(), PK_SYSTEM_MESSAGE);
  // A listed contact is heard all the same.
  rig.Send(5);
  EXPECT_EQ(rig.Queued(5), 1u);
}

TEST(Strangers, WhoIsHeard) {
  struct Case {
    const char* what;
    bool contactsOnly;
    std::vector<uint32_t> ignored;
    uint32_t sender;  // 5 listed, 77 temporary (made first, before the settings), 99 unknown
    bool stored;
    uint16_t type;
    bool queued;
  } cases[] = {
      {"default: a stranger's message", false, {}, 99, false, PK_MESSAGE, true},
      {"default: a stranger's stored message", false, {}, 99, true, PK_MESSAGE, true},
      {"contacts only: a listed contact", true, {}, 5, false, PK_MESSAGE, true},
      {"contacts only: an unknown sender", true, {}, 99, false, PK_MESSAGE, false},
      {"contacts only: a stored message from an unknown sender", true, {}, 99, true, PK_MESSAGE, false},
      {"contacts only: a temporary entry is no contact", true, {}, 77, false, PK_MESSAGE, false},
      {"contacts only: a chat invitation", true, {}, 99, false, PK_CHAT_INVITE, false},
      {"contacts only: a file offer", true, {}, 99, false, PK_FILE_OFFER, false},
      {"ignored listed contact", false, {5}, 5, false, PK_MESSAGE, false},
      {"ignored stranger", false, {3, 99}, 99, false, PK_FILE_OFFER, false},
      {"ignored, stored by the server", false, {99}, 99, true, PK_MESSAGE, false},
      {"the server's system message, whatever is set", true, {0}, 0, true, PK_SYSTEM_MESSAGE, true},
  };
  for (const Case& c : cases) {
    // A fresh rig keeps the share and the entries of one case from reaching the next. 77 writes
    // under the default settings, which gives it its temporary entry.
    StrangerRig rig;
    rig.Send(77);
    rig.roster->ServerEntry()->events.clear();
    // 77 already has one message waiting, so the check is on the growth: 1 before and 1 after
    // means refused.
    const size_t before = rig.Queued(c.sender);
    rig.host.privacy.contactsOnly = c.contactsOnly;
    rig.host.privacy.ignored = c.ignored;
    rig.host.closed.clear();
    rig.Send(c.sender, c.type, c.stored);
    EXPECT_EQ(rig.Queued(c.sender) - before, c.queued ? 1u : 0u) << c.what;
    if (!c.queued) {
      EXPECT_EQ(rig.Find(99), nullptr) << c.what << ": no temporary entry";
      if (!c.stored) EXPECT_EQ(rig.host.closed, std::vector<uintptr_t>{kPeer}) << c.what;
      EXPECT_TRUE(rig.roster->ServerEntry()->events.empty()) << c.what << ": the member's choice, not a drop";
    }
  }
}

TEST(Strangers, TheShareComesBackAsTheMinutePassesAndTheQueueIsRead) {
  StrangerRig rig;
  rig.host.privacy.strangerQueue = 3;
  rig.host.privacy.strangersPerMinute = 5;
  // 100, 101 and 102 fill the queue of three and 103 is dropped; three of the minute's five are
  // used.
  for (uint32_t n = 100; n < 104; ++n) rig.Send(n);
  EXPECT_EQ(rig.Temporaries(), 3u) << "three waiting at most";
  ASSERT_EQ(rig.Notices().size(), 1u);
  EXPECT_NE(rig.Notices()[0].find("dropped 1 "), std::string::npos);
  // The notice is shown first; the drops after it make a notice of their own.
  ASSERT_TRUE(rig.roster->DoNextEvent());
  ASSERT_TRUE(rig.roster->DoNextEvent());  // one stranger's message read: room for one more
  // 104 is the fourth of the minute and fills the queue again, so 105 and 106 are dropped for want
  // of room, not for the rate.
  rig.Send(104);
  EXPECT_NE(rig.Find(104), nullptr);
  rig.Send(105);  // three waiting again
  rig.Send(106);
  ASSERT_EQ(rig.Notices().size(), 1u);
  EXPECT_NE(rig.Notices()[0].find("dropped 2 "), std::string::npos) << rig.Notices()[0];
  // Read them all: room to wait, but the minute's five are used up until the minute passes.
  while (rig.roster->DoNextEvent()) {
  }
  // 107 takes the fifth and last place of the minute, so 108 is refused although the queue has
  // room.
  rig.Send(107);
  EXPECT_NE(rig.Find(107), nullptr);
  rig.Send(108);
  EXPECT_EQ(rig.Find(108), nullptr);
  rig.host.ticks += rollo::kStrangerWindowMs;
  rig.Send(109);
  EXPECT_NE(rig.Find(109), nullptr);
  // The fake host holds bare pointers to the events it was shown, so they go to KillEvent while
  // the roster still exists.
  for (const Shown& s : rig.host.shown) rig.roster->KillEvent(s.event);
}

TEST(Strangers, IgnoreFromTheContactMenuToggles) {
  StrangerRig rig;
  rig.roster->SetPane({0, 0, 200, 400}, 0);
  rig.Find(5)->commandTarget = true;
  EXPECT_FALSE(rig.roster->IsVar(0, rollo::CRoster::kIsIgnored));
  // With 42 already listed, the command must extend the host's current list rather than replace
  // it. The fake stores what SetIgnored gets, which is how the second command finds 5 and takes it
  // out.
  rig.host.privacy.ignored = {42};
  rig.roster->Command(rollo::CMD_IGNORE);
  EXPECT_EQ(rig.host.ignoreWritten.back(), (std::vector<uint32_t>{42, 5}));
  EXPECT_TRUE(rig.roster->IsVar(0, rollo::CRoster::kIsIgnored));
  rig.Send(5);
  EXPECT_EQ(rig.Queued(5), 0u);
  rig.roster->Command(rollo::CMD_IGNORE);
  EXPECT_EQ(rig.host.ignoreWritten.back(), (std::vector<uint32_t>{42}));
  rig.Send(5);
  EXPECT_EQ(rig.Queued(5), 1u);
}

TEST(Strangers, IgnoreListSetting) {
  struct Case {
    const char* text;
    std::vector<uint32_t> numbers;
  } cases[] = {
      {"", {}},
      {"12", {12}},
      {"12,34, 56\t78", {12, 34, 56, 78}},
      {",,12,,", {12}},
      {"0,7", {7}},                        // 0 is the server, never ignored
      {"-5,+6,7x,8", {8}},                 // signs and letters skip the number
      {"4294967295,4294967296", {4294967295u}},
      {"99999999999999999999999,3", {3}},  // far out of range
      {"9,3,9", {3, 9}},                   // a repeat keeps the later place
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rollo::ParseIgnoreList(c.text, strlen(c.text)), c.numbers) << c.text;
    // Formatting and parsing again must give the same list. The size passed is far beyond the
    // text, so the NUL of c_str() has to end the scan.
    EXPECT_EQ(rollo::ParseIgnoreList(rollo::FormatIgnoreList(c.numbers).c_str(), 99999), c.numbers) << c.text;
  }
  std::string many;
  // Numbers 1 to 510 go in and the first ten fall out.
  for (uint32_t n = 1; n <= rollo::kMaxIgnored + 10; ++n) many += std::to_string(n) + ",";
  const auto kept = rollo::ParseIgnoreList(many.data(), many.size());
  ASSERT_EQ(kept.size(), rollo::kMaxIgnored);
  EXPECT_EQ(kept.front(), 11u);
  // Even 500 numbers of ten digits with 499 commas make 5499 characters, below the 5501 of
  // kIgnoreTextSize.
  EXPECT_LT(rollo::FormatIgnoreList(kept).size(), rollo::kIgnoreTextSize);
  EXPECT_EQ(rollo::ParseIgnoreList("12", 1), (std::vector<uint32_t>{1})) << "the size bounds the text";
}

TEST(Strangers, LimitSettings) {
  // A negative value has to be caught while it is an int: as a size_t it would be huge and come
  // out as the ceiling.
  EXPECT_EQ(rollo::LimitSetting(-1, 100, 1000), 100u);
  EXPECT_EQ(rollo::LimitSetting(0, 100, 1000), 100u);
  EXPECT_EQ(rollo::LimitSetting(7, 100, 1000), 7u);
  EXPECT_EQ(rollo::LimitSetting(5000, 100, 1000), 1000u);
}

}  // namespace
