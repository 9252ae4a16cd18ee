// Native tests of the server-packet decisions: which action each packet asks for, and that no
// value is taken from bytes that did not arrive.
#include "client/serverpacket.h"
#include "proto/bytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using kav::ServerAction;

// A negative `length` states the payload's own size. Any other value is stated as given while the
// same bytes are copied, so a case can claim more or less than it supplies.
PACKET_DATA Packet(uint16_t type, const std::vector<uint8_t>& payload, int length = -1) {
  PACKET_DATA p = {};
  p.type = type;
  p.length = static_cast<uint16_t>(length < 0 ? payload.size() : length);
  // An empty vector's data() may be null, which memcpy must not be given even for zero bytes. The
  // copy is capped at the field, so an oversized vector can't overrun the packet.
  if (!payload.empty()) {
    std::memcpy(p.payload, payload.data(), payload.size() < sizeof(p.payload) ? payload.size() : sizeof(p.payload));
  }
  return p;
}

// Packet 1330: header, 4 bytes the client drops, then `data`; `stated` overrides N.
std::vector<uint8_t> Notice(const std::string& data, int stated = -1) {
  // N is written low byte first: 2029 is 0x07ED and goes in as ED 07. Overriding it changes only
  // the header; `data` is still appended whole.
  const uint16_t n = static_cast<uint16_t>(stated < 0 ? data.size() : stated);
  std::vector<uint8_t> b = {0x24, 0x04, static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8),  // 1060, N
                            0x39, 0x30, 0, 0,                                                   // sender 12345
                            1, 2, 3, 4, 5, 6, 7, 8,                                             // time
                            0xEE, 0xEE, 0xEE, 0xEE};                                            // not passed on
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

kav::ServerDecision Decide(const PACKET_DATA& p) {
  kav::ServerDecision d;
  kav::DecideServerPacket(p, &d);
  return d;
}

// A packet, and whether its decision takes it.
struct TakenCase {
  const char* name;
  PACKET_DATA packet;
  // False means the packet must come out as kIgnore, and `check` is not run for it.
  bool taken;
};

// Each case decided: one not taken is ignored; one taken asks for `action`, then `check`s.
template <size_t N, class Check>
void ExpectTaken(const TakenCase (&cases)[N], ServerAction action, Check check) {
  // The array is taken by reference, so N is deduced and the loop covers the whole table.
  for (const TakenCase& c : cases) {
    SCOPED_TRACE(c.name);
    const kav::ServerDecision d = Decide(c.packet);
    if (!c.taken) {
      EXPECT_EQ(d.action, ServerAction::kIgnore);
      continue;
    }
    // A mismatch returns from this function, so `check` never looks at values the decision didn't
    // fill. The cases after it are then not run either. ASSERT_EQ needs a function returning void,
    // as this one does.
    ASSERT_EQ(d.action, action);
    check(d);
  }
}

// Every packet here has an empty payload, so these are the types decided without needing any data.
// A server message belongs here too, since an empty text is still a message. Types that need a
// complete record have their own tests below.
TEST(ServerPacket, ActionByType) {
  struct Case {
    uint16_t type;
    ServerAction action;
    bool keepReading;
  };
  // 1199, 1200, 1300 and 1301 pin both ends of the wizard range, which includes its limits.
  const Case cases[] = {
      {PK_LOGIN_REFUSED, ServerAction::kLoginRefused, true},
      {PK_LOGIN_ACCEPTED, ServerAction::kSignedIn, true},
      {PK_GREETING, ServerAction::kGreeting, true},
      {PK_OUTDATED, ServerAction::kOutdated, false},  // what follows is discarded with the connection
      {PK_SIGNED_IN_ELSEWHERE, ServerAction::kSignedInElsewhere, false},
      {PK_SERVER_MESSAGE, ServerAction::kServerMessage, true},
      {1199, ServerAction::kIgnore, true},
      {1200, ServerAction::kWizard, true},
      {PK_SIGNUP, ServerAction::kWizard, true},
      {PK_SEARCH_DONE, ServerAction::kWizard, true},
      {1300, ServerAction::kWizard, true},
      {1301, ServerAction::kIgnore, true},
      {PK_LOGIN, ServerAction::kIgnore, true},  // a client-to-server type
      {0, ServerAction::kIgnore, true},
      {0xFFFF, ServerAction::kIgnore, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    const kav::ServerDecision d = Decide(Packet(c.type, {}));
    EXPECT_EQ(d.action, c.action);
    EXPECT_EQ(d.keepReading, c.keepReading);
  }
}

TEST(ServerPacket, AddressInfoNeedsItsEightBytes) {
  // The number is little-endian: 0x39 + 0x30 * 256 = 12345. The address bytes follow in network
  // order.
  const std::vector<uint8_t> record = {0x39, 0x30, 0, 0, 127, 0, 0, 1};
  // The stated length decides, not what lies in the buffer: with 4, the number can be read but the
  // address can't. A stated 0xFFFF is cut to the 2048 payload bytes, which still hold the whole
  // record.
  const TakenCase cases[] = {
      {"exact", Packet(PK_ADDRESS_INFO, record), true},
      {"trailing bytes", Packet(PK_ADDRESS_INFO, {0x39, 0x30, 0, 0, 127, 0, 0, 1, 9, 9}), true},
      {"one short", Packet(PK_ADDRESS_INFO, {0x39, 0x30, 0, 0, 127, 0, 0}), false},
      {"empty", Packet(PK_ADDRESS_INFO, {}), false},
      {"bytes present but length says 4", Packet(PK_ADDRESS_INFO, record, 4), false},
      {"length beyond the payload", Packet(PK_ADDRESS_INFO, record, 0xFFFF), true},
  };
  ExpectTaken(cases, ServerAction::kAddressInfo, [](const kav::ServerDecision& d) {
    const uint32_t number = d.address.number;  // a packed field: copied before gtest binds to it
    EXPECT_EQ(number, 12345u);
    const uint8_t loopback[4] = {127, 0, 0, 1};
    // Copied out first, as a pointer to a packed field may be misaligned. Comparing bytes rather
    // than an integer keeps the check independent of the host's byte order.
    uint32_t address = d.address.address;
    EXPECT_EQ(std::memcmp(&address, loopback, 4), 0) << "kept in network byte order";
  });
}

TEST(ServerPacket, KeptAnswerNeedsItsNineBytesAsTheLengthSays) {
  // Ticket 7 and recipient 12345 take four bytes each and the result one, so a stated length of 8
  // loses just the result.
  const std::vector<uint8_t> answer = {7, 0, 0, 0, 0x39, 0x30, 0, 0, kKeepTooLong};
  const TakenCase cases[] = {
      {"exact", Packet(PK_KEEP_ANSWER, answer), true},
      {"bytes present but length says 8", Packet(PK_KEEP_ANSWER, answer, 8), false},
      {"empty", Packet(PK_KEEP_ANSWER, {}), false},
  };
  ExpectTaken(cases, ServerAction::kKept, [](const kav::ServerDecision& d) {
    const KEEP_ANSWER_STRUCT kept = d.kept;
    EXPECT_EQ(kept.ticket, 7u);
    EXPECT_EQ(kept.recipient, 12345u);
    EXPECT_EQ(kept.result, kKeepTooLong);
  });
}

TEST(ServerPacket, AddressInfoCarriesAKeyOnlyWhenAllOfItArrived) {
  std::vector<uint8_t> keyed = {0x39, 0x30, 0, 0, 127, 0, 0, 1};
  // Each key byte differs from its neighbours, so a key copied from the wrong offset fails the
  // comparison below.
  for (int i = 0; i < static_cast<int>(kPeerKeySize); ++i) keyed.push_back(static_cast<uint8_t>(0xC0 + i));
  std::vector<uint8_t> longer = keyed;
  longer.push_back(0x77);
  // The same member with a zero address, which is how an offline member is told apart.
  const std::vector<uint8_t> offline = {0x39, 0x30, 0, 0, 0, 0, 0, 0};
  struct Case {
    const char* name;
    PACKET_DATA packet;
    bool hasKey;
    bool vouches;  // the server's word on the member's key: its key, or none
  };
  // A missing or partial key never rejects the packet; it only leaves hasPeerKey false. A length
  // of 39 leaves 31 bytes after the 8-byte record, one too few. vouches follows the address alone,
  // so an online member without a key is still vouched for as having none.
  const Case cases[] = {
      {"record only, as today", Packet(PK_ADDRESS_INFO, {keyed.begin(), keyed.begin() + 8}), false, true},
      {"record and a key", Packet(PK_ADDRESS_INFO, keyed), true, true},
      {"a key and more after it", Packet(PK_ADDRESS_INFO, longer), true, true},
      {"one byte short of a key", Packet(PK_ADDRESS_INFO, {keyed.begin(), keyed.end() - 1}), false, true},
      {"key bytes present but length says 39", Packet(PK_ADDRESS_INFO, keyed, 39), false, true},
      {"length says 9", Packet(PK_ADDRESS_INFO, keyed, 9), false, true},
      {"offline", Packet(PK_ADDRESS_INFO, offline), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const kav::ServerDecision d = Decide(c.packet);
    ASSERT_EQ(d.action, ServerAction::kAddressInfo) << "the address is taken either way";
    EXPECT_EQ(d.hasPeerKey, c.hasKey);
    EXPECT_EQ(d.vouches, c.vouches);
    if (c.hasKey) EXPECT_EQ(std::memcmp(d.peerKey, keyed.data() + 8, kPeerKeySize), 0);
  }
}

TEST(ServerPacket, InfoReplyNeedsItsWholeRecordAndIsTerminated) {
  // Filled with letters so that no text field holds a NUL of its own. The number and the four
  // texts with their terminators account for all of it: 4 + 51 + 21 + 26 + 26 = 128.
  std::vector<uint8_t> record(128, 'A');
  record[0] = 0x39, record[1] = 0x30, record[2] = 0, record[3] = 0;
  const TakenCase cases[] = {
      {"exact", Packet(PK_INFO_REPLY, record), true},
      {"one short", Packet(PK_INFO_REPLY, record, 127), false},
      {"empty", Packet(PK_INFO_REPLY, {}), false},
  };
  ExpectTaken(cases, ServerAction::kInfoReply, [](const kav::ServerDecision& d) {
    const uint32_t number = d.info.number;
    EXPECT_EQ(number, 12345u);
    // No terminator arrived anywhere: each text ends within its own field.
    EXPECT_EQ(std::strlen(d.info.email), 50u);
    EXPECT_EQ(std::strlen(d.info.nick), 20u);
    EXPECT_EQ(std::strlen(d.info.firstName), 25u);
    EXPECT_EQ(std::strlen(d.info.lastName), 25u);
  });
}

TEST(ServerPacket, RelayedEventDataMustHaveArrived) {
  struct Case {
    const char* name;
    PACKET_DATA packet;
    bool taken;
    std::string data;
  };
  const std::string hello = "hello";
  // The most data one notice can carry: the 16-byte header and the 4 dropped bytes leave 2028 of
  // the payload's 2048.
  const std::string full(2048 - 20, 'x');
  // N is held against what is left after those 20 bytes. For "hello" 5 are left, so N = 6 is
  // refused, and a stated length of 24 leaves 4, too few for N = 5. A stated 4000 is cut to 2048
  // first, so N = 2028 just fits and 2029 does not. A length of 19 fails earlier, while skipping
  // the 4 bytes.
  const Case cases[] = {
      {"no data", Packet(PK_EVENT_NOTICE, Notice("")), true, ""},
      {"exact", Packet(PK_EVENT_NOTICE, Notice(hello)), true, hello},
      {"more arrived than N", Packet(PK_EVENT_NOTICE, Notice(hello + "junk", 5)), true, hello},
      {"N one past what arrived", Packet(PK_EVENT_NOTICE, Notice(hello, 6)), false, ""},
      {"N far past", Packet(PK_EVENT_NOTICE, Notice(hello, 0xFFFF)), false, ""},
      {"bytes in the buffer but not in the length", Packet(PK_EVENT_NOTICE, Notice(hello), 20 + 4), false, ""},
      {"header cut short", Packet(PK_EVENT_NOTICE, Notice(""), 19), false, ""},
      {"empty", Packet(PK_EVENT_NOTICE, {}), false, ""},
      {"fills the payload", Packet(PK_EVENT_NOTICE, Notice(full)), true, full},
      {"length field above 2048, N within the payload", Packet(PK_EVENT_NOTICE, Notice(full), 4000), true, full},
      {"length field above 2048, N past the payload", Packet(PK_EVENT_NOTICE, Notice(full, 2048 - 19), 4000), false,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const kav::ServerDecision d = Decide(c.packet);
    if (!c.taken) {
      EXPECT_EQ(d.action, ServerAction::kIgnore);
      // The size is set only after every read and write has succeeded, so a refused notice leaves
      // it at zero.
      EXPECT_EQ(d.eventSize, 0u);
      continue;
    }
    ASSERT_EQ(d.action, ServerAction::kRelayedEvent);
    ASSERT_EQ(d.eventSize, 16 + c.data.size());
    // The header is the notice's first 16 bytes; the 4 dropped bytes never reach the record.
    EXPECT_EQ(std::memcmp(d.event, c.packet.payload, 16), 0);
    // N sits at offset 2, behind the two-byte type, and must count the data handed on, not what
    // arrived: 5 for "hello" followed by "junk".
    EXPECT_EQ(proto::Reader(d.event + 2, 2).u16(), c.data.size());
    // Data starts at 16 here but at 20 in the packet. The length is passed explicitly because the
    // record has no terminator.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(d.event + 16), c.data.size()), c.data);
  }
}

TEST(ServerPacket, ServerMessageTextIsAlwaysTerminated) {
  // Fills the payload exactly. The text buffer is one byte longer, so all 2048 characters survive
  // and the NUL goes in at index 2048.
  std::vector<uint8_t> unterminated(2048, 'm');
  // Bytes after the first NUL have arrived but are not part of the text.
  std::vector<uint8_t> withNul = {'h', 'i', 0, 'x', 'y'};
  struct Case {
    const char* name;
    PACKET_DATA packet;
    std::string text;
  };
  const Case cases[] = {
      {"terminated", Packet(PK_SERVER_MESSAGE, withNul), "hi"},
      {"no terminator, cut at the length", Packet(PK_SERVER_MESSAGE, {'a', 'b', 'c', 'd'}, 3), "abc"},
      {"fills the payload without a NUL", Packet(PK_SERVER_MESSAGE, unterminated), std::string(2048, 'm')},
      {"length field above 2048", Packet(PK_SERVER_MESSAGE, unterminated, 0xFFFF), std::string(2048, 'm')},
      {"empty", Packet(PK_SERVER_MESSAGE, {}), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const kav::ServerDecision d = Decide(c.packet);
    EXPECT_EQ(d.action, ServerAction::kServerMessage);
    EXPECT_EQ(std::string(d.text), c.text);
    // Checked apart from the text, since the string above stops at the first NUL and says nothing
    // about the buffer's end.
    EXPECT_EQ(d.text[sizeof(d.text) - 1], '\0');
  }
}

TEST(ServerPacket, ReceivedBytesNeverExceedThePayload) {
  // 2048 and 2049 sit on either side of the cap. The payload stays empty because only the length
  // field is consulted.
  const struct {
    int length;
    size_t received;
  } cases[] = {{0, 0}, {1, 1}, {2048, 2048}, {2049, 2048}, {0xFFFF, 2048}};
  for (const auto& c : cases) {
    EXPECT_EQ(kav::ReceivedBytes(Packet(PK_SERVER_MESSAGE, {}, c.length)), c.received) << c.length;
  }
}

}  // namespace
