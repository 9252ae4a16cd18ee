// Member information replies (1100) and the "Update" request: what reaches the contact, what
// stays, and what an untrusted reply cannot do.
#include <gtest/gtest.h>

#include <cstring>

#include "roster/test_fakes.h"

namespace {

using namespace rollo_test;

constexpr uint32_t kHome = 0x0100007f;

// Builds a reply as the bytes that would arrive. The record is zeroed first and each copy stops
// one byte short of its field, so even an over-long string keeps a terminator.
std::vector<uint8_t> Reply(uint32_t number, const char* email, const char* nick, const char* first,
                           const char* last) {
  SEARCH_INFO_STRUCT s;
  std::memset(&s, 0, sizeof s);
  s.number = number;
  std::strncpy(s.email, email, sizeof s.email - 1);
  std::strncpy(s.nick, nick, sizeof s.nick - 1);
  std::strncpy(s.firstName, first, sizeof s.firstName - 1);
  std::strncpy(s.lastName, last, sizeof s.lastName - 1);
  const auto* p = reinterpret_cast<const uint8_t*>(&s);
  return std::vector<uint8_t>(p, p + sizeof s);
}

// Three contacts whose nicknames already sort as 5, 6, 7, so a re-sort shows as a changed order.
// Only bob has a city: the 128-byte reply has no such field, so a changed city would show a write
// beyond the reply's part of the record.
struct InfoRig : Rig {
  InfoRig() {
    USER_INFO_STRUCT bob = Member(6, "bob", kHome);
    std::strcpy(bob.city, "Springfield");
    roster->AddUser(Member(5, "amy", kHome), true);
    roster->AddUser(bob, true);
    roster->AddUser(Member(7, "cat", kHome), true);
    roster->SetPane({0, 0, 200, 100}, 0);
    Clear();
  }
};

TEST(InfoReply, ReplacesNamesKeepsTheRestAndResorts) {
  InfoRig rig;
  ASSERT_EQ(rig.Order(), (std::vector<uint32_t>{5, 6, 7}));
  const auto r = Reply(6, "bob@example.org", "Aaron", "Bob", "Builder");
  uint32_t number = 0;
  ASSERT_TRUE(rig.roster->GotInfo(r.data(), r.size(), &number));
  EXPECT_EQ(number, 6u);
  const rollo::CUser* u = rig.Find(6);
  EXPECT_STREQ(u->info.nick, "Aaron");
  EXPECT_STREQ(u->info.email, "bob@example.org");
  EXPECT_STREQ(u->info.lastName, "Builder");
  EXPECT_EQ(Get(u->info.address), kHome);          // offset 340 untouched
  EXPECT_STREQ(u->info.city, "Springfield");       // beyond the 128 bytes untouched
  EXPECT_EQ(rig.Order(), (std::vector<uint32_t>{6, 5, 7}));  // the new nickname sorts first
  EXPECT_FALSE(rig.host.invalidated.empty());
}

TEST(InfoReply, UntrustedRepliesAreCutOrRefused) {
  InfoRig rig;
  // Not on the list: nothing changes.
  const auto stranger = Reply(99, "x@y", "zed", "", "");
  // The null pointer stands for a caller that does not want the number back.
  EXPECT_FALSE(rig.roster->GotInfo(stranger.data(), stranger.size(), nullptr));
  EXPECT_EQ(rig.Order(), (std::vector<uint32_t>{5, 6, 7}));
  // Short: refused.
  auto shortReply = Reply(6, "bob@x", "Zoe", "", "");
  // The buffer holds a whole reply with a new nickname; only the stated length, 127 of 128, is
  // short. A nickname that is still "bob" shows that the size decides before anything is stored.
  EXPECT_FALSE(rig.roster->GotInfo(shortReply.data(), 127, nullptr));
  EXPECT_STREQ(rig.Find(6)->info.nick, "bob");
  // Fields without terminators and with control characters: cut within each field.
  std::vector<uint8_t> raw(128, 'A');
  // The number takes bytes 0 to 3, lowest first. After it come the e-mail at 4 (51 bytes), the
  // nickname at 55 (21), the first name at 76 (26) and the last name at 102 (26), ending at 128.
  // Byte 60 is therefore nick[5], and each length expected below is the field's size less one for
  // the terminator.
  raw[0] = 6, raw[1] = raw[2] = raw[3] = 0;
  raw[60] = '\n';
  ASSERT_TRUE(rig.roster->GotInfo(raw.data(), raw.size(), nullptr));
  const rollo::CUser* u = rig.Find(6);
  EXPECT_EQ(std::strlen(u->info.email), 50u);
  EXPECT_EQ(std::strlen(u->info.nick), 20u);
  EXPECT_EQ(u->info.nick[5], ' ');  // the newline at payload offset 60 is shown as a space
  EXPECT_EQ(std::strlen(u->info.firstName), 25u);
  EXPECT_EQ(std::strlen(u->info.lastName), 25u);
  EXPECT_EQ(u->info.password[0], 0);  // nothing spilled past the 128 bytes
}

// Sending needs three things at once: a signed-in status, a server socket other than 0 and a
// number on the list. Each refused case breaks just one of them. A request that goes out is two
// packets in a fixed order, both on the server socket.
TEST(InfoRequest, SentOnlyWhileSignedInAndForContacts) {
  struct Case {
    const char* what;
    uint16_t status;
    uintptr_t socket;
    uint32_t number;
    bool sent;
  } cases[] = {
      {"signed in", 300, 55, 6, true},
      {"away still signed in", 400, 55, 6, true},
      {"offline", 100, 55, 6, false},
      {"connecting", 200, 55, 6, false},
      {"no server connection", 300, 0, 6, false},
      {"not on the list", 300, 55, 99, false},
  };
  for (const Case& c : cases) {
    // A new rig for each case keeps the packets recorded for one from counting in the next.
    InfoRig rig;
    rig.host.ownStatus = c.status;
    rig.host.serverSocket = c.socket;
    EXPECT_EQ(rig.roster->RequestInfo(c.number), c.sent) << c.what;
    if (c.sent) {
      EXPECT_EQ(rig.host.requests,
                (std::vector<RequestSent>{{55, PK_INFO_REQUEST, 6}, {55, PK_ADDRESS_REQUEST, 6}}))
          << c.what;
    } else {
      EXPECT_TRUE(rig.host.requests.empty()) << c.what;
    }
  }
}

TEST(ReopenLogged, ShownAsAStoredMessageFromTheContactWithItsStatus) {
  InfoRig rig;
  rig.Find(6)->status = 400;
  ASSERT_TRUE(rig.roster->ReopenLogged(6, 0x0102030405060708ull, "what I wrote"));
  ASSERT_EQ(rig.host.shown.size(), 1u);
  const Shown& s = rig.host.shown[0];
  EXPECT_EQ(s.kind, PK_MESSAGE);
  GOT_MSG_INFO_STRUCT info;
  std::memcpy(&info, s.info.data(), sizeof info);
  EXPECT_EQ(info.sender.number, 6u);
  EXPECT_EQ(info.status, 400);
  EXPECT_EQ(s.event->Sender(), 6u);
  EXPECT_EQ(s.event->Time(), 0x0102030405060708ull);
  EXPECT_EQ(s.event->socket, 0u) << "no connection";
  EXPECT_EQ(s.event->Length(), 13u) << "the text and its terminator";
  // The text begins 16 bytes into the event's record.
  EXPECT_STREQ(reinterpret_cast<const char*>(s.event->record + 16), "what I wrote");
  EXPECT_TRUE(rig.host.sounds.empty()) << "silent";
  // The event is given up only after the last check that reads it.
  rig.roster->KillEvent(s.event);
  // Not on the list, or nobody to show it: false.
  EXPECT_FALSE(rig.roster->ReopenLogged(99, 1, "x"));
  // Contact 6 is on the list, so here only the absent display can make the call fail.
  rig.host.displayPresent = false;
  EXPECT_FALSE(rig.roster->ReopenLogged(6, 1, "x"));
}

}  // namespace
