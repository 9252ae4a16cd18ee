// The secured peer wire: its headers cannot be mistaken for plain traffic, and a session's
// records and datagrams are refused when altered, cut, reordered, replayed or sealed for
// someone else.
#include "outside/tether/peerwire.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "proto/wire.h"

namespace peerwire {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Preamble(uint32_t from, uint32_t to) {
  Bytes b(kPreambleSize);
  WritePreamble(Header{from, to}, b.data());
  return b;
}

// OpensSession judges by a single byte, so secured and plain traffic have to part at byte 0. Both
// magics go through the plain frame and ping decoders, and the plain frame's first byte goes
// through OpensSession.
TEST(Preamble, CanNeverBeginAPlainFrameOrPing) {
  for (const uint8_t* magic : {kStreamMagic, kDatagramMagic}) {
    Bytes b(magic, magic + 4);
    b.resize(wire::kExtHeader, 0);
    wire::Frame f;
    EXPECT_EQ(wire::Decode(b.data(), b.size(), &f), wire::Result::kBad);
    // The answer has to be kBad from the first byte on; kNeedMore would leave a plain reader
    // waiting for the rest of a frame that is not one.
    for (size_t n = 1; n <= 4; ++n) EXPECT_EQ(wire::Decode(b.data(), n, &f), wire::Result::kBad) << n;
    wire::Ping ping;
    Bytes d(magic, magic + 4);
    d.resize(wire::kPingSize, 0);
    EXPECT_FALSE(wire::DecodePing(d.data(), d.size(), &ping));
    EXPECT_TRUE(OpensSession(magic[0]));
  }
  EXPECT_FALSE(OpensSession(wire::kMagic0));
}

TEST(Preamble, ParsesOrRefuses) {
  // The four bytes of 0x01020304 all differ, so a swapped byte order shows: the number starts at
  // byte 5, after four of magic and one of version, with its lowest byte 0x04.
  const Bytes good = Preamble(0x01020304, 77);
  EXPECT_EQ(Bytes(good.begin(), good.begin() + 5), (Bytes{0xA7, 'K', 'N', 'S', kVersion}));
  EXPECT_EQ(good[5], 0x04);  // little-endian numbers
  struct Case {
    const char* what;
    Bytes bytes;
    Parse expect;
  };
  // Each variant changes one byte of a good preamble. The wrong version is also tried cut to five
  // bytes, where kBad rather than kNeedMore shows that the version is judged before the numbers
  // arrive.
  Bytes otherVersion = good;
  otherVersion[4] = 2;
  Bytes datagramMagic = good;
  datagramMagic[3] = 'D';
  const Case cases[] = {
      {"whole", good, Parse::kOk},
      {"longer: the handshake follows", [&] { Bytes b = good; b.push_back(0); return b; }(), Parse::kOk},
      {"empty", {}, Parse::kNeedMore},
      {"cut in the numbers", Bytes(good.begin(), good.begin() + 9), Parse::kNeedMore},
      {"a plain frame", {'K', 'V', 1, 0}, Parse::kBad},
      {"other version", otherVersion, Parse::kBad},
      {"other version, cut", Bytes(otherVersion.begin(), otherVersion.begin() + 5), Parse::kBad},
      {"datagram magic", datagramMagic, Parse::kBad},
  };
  for (const Case& c : cases) {
    Header h;
    EXPECT_EQ(ReadPreamble(c.bytes.data(), c.bytes.size(), &h), c.expect) << c.what;
    if (c.expect == Parse::kOk) {
      EXPECT_EQ(h.from, 0x01020304u);
      EXPECT_EQ(h.to, 77u);
    }
  }
}

TEST(Records, LengthPrefixIsBigEndianAndBounded) {
  struct Case {
    const char* what;
    Bytes bytes;
    size_t max;
    Parse expect;
    size_t span;
  };
  // The 0x0102 row tells the byte orders apart: big-endian gives a body of 258 bytes and a span of
  // 260, while little-endian would give 513, over that row's bound of 512. The row over the bound
  // carries no body, so the refusal must come from the prefix alone, without waiting for more.
  const Case cases[] = {
      {"one byte body", {0, 1, 9}, 10, Parse::kOk, 3},
      {"big-endian 0x0102", [] { Bytes b{1, 2}; b.resize(2 + 0x102); return b; }(), 0x200, Parse::kOk, 2 + 0x102},
      {"half a length", {0}, 10, Parse::kNeedMore, 0},
      {"cut body", {0, 5, 1, 2}, 10, Parse::kNeedMore, 0},
      {"zero length", {0, 0}, 10, Parse::kBad, 0},
      {"over the bound", {0, 11}, 10, Parse::kBad, 0},
  };
  for (const Case& c : cases) {
    const uint8_t* body = nullptr;
    size_t n = 0, span = 0;
    EXPECT_EQ(ReadRecord(c.bytes.data(), c.bytes.size(), c.max, &body, &n, &span), c.expect) << c.what;
    if (c.expect == Parse::kOk) EXPECT_EQ(span, c.span) << c.what;
  }
}

// Two ends of an IK session over the preamble's prologue.
struct Pair {
  // Static keys of the initiator (is) and the responder (rs). Both messages are kept after Run so
  // that a test can play message 1 again and compare the answers.
  noise::KeyPair is, rs;
  Bytes preamble = Preamble(1001, 2002), m1, m2;
  Transport initiator, responder;

  // Feeds message 1 to a fresh responder; true only if it opens with an empty payload. The
  // prologue is rebuilt from `preamble` on each call, so a test can change the numbers after Run
  // and try the same message again. No remote key is passed, as an IK responder learns it from
  // message 1.
  bool Start(noise::HandshakeState* resp, const Bytes& message1, const noise::KeyPair& responderKey) {
    const Bytes pro = Prologue(preamble.data());
    if (!resp->Initialize(noise::Pattern::kIK, false, pro.data(), pro.size(), responderKey, nullptr)) return false;
    uint8_t none[1];
    return resp->ReadMessage(message1.data(), message1.size(), none, 0) == 0;
  }
  // Plays both sides in the order the handshake needs: message 1 written and read, message 2
  // written and read, and only then Split on each side.
  bool Run() {
    noise::Generate(&is);
    noise::Generate(&rs);
    const Bytes pro = Prologue(preamble.data());
    noise::HandshakeState init, resp;
    init.Initialize(noise::Pattern::kIK, true, pro.data(), pro.size(), is, rs.pub);
    m1.resize(kMessage1Size);
    if (init.WriteMessage(nullptr, 0, m1.data(), m1.size()) != kMessage1Size || !Start(&resp, m1, rs)) return false;
    m2.resize(kMessage2Size);
    uint8_t none[1];
    if (resp.WriteMessage(nullptr, 0, m2.data(), m2.size()) != kMessage2Size ||
        init.ReadMessage(m2.data(), m2.size(), none, 0) != 0)
      return false;
    noise::CipherState a, b, c, d;
    // Split gives each end its sending state first, so a pairs with d and b with c. Passing them
    // to Transport in the same order makes one end's sending key the other's receiving key.
    if (!init.Split(&a, &b) || !resp.Split(&c, &d)) return false;
    initiator = Transport(std::move(a), std::move(b));
    responder = Transport(std::move(c), std::move(d));
    return true;
  }
};

// Opens every record in `stream`; the plain bytes, or "refused".
std::string OpenAll(Transport& t, const Bytes& stream) {
  // Collects across the whole loop, since Open appends each record's plain bytes.
  Bytes plain;
  size_t at = 0;
  while (at < stream.size()) {
    size_t used = 0;
    const Parse p = t.Open(stream.data() + at, stream.size() - at, &plain, &used);
    // Plain bytes from earlier records are left out of this answer: a replayed first record gives
    // "refused", although its first copy opened.
    if (p == Parse::kBad) return "refused";
    if (p == Parse::kNeedMore) return "waiting:" + std::string(plain.begin(), plain.end());
    at += used;
  }
  return std::string(plain.begin(), plain.end());
}

TEST(Records, RoundTripBothWaysAndAcrossTheRecordBound) {
  Pair p;
  ASSERT_TRUE(p.Run());
  Bytes stream;
  ASSERT_TRUE(p.initiator.Seal(reinterpret_cast<const uint8_t*>("hello"), 5, &stream));
  ASSERT_TRUE(p.initiator.Seal(reinterpret_cast<const uint8_t*>(" you"), 4, &stream));
  EXPECT_EQ(OpenAll(p.responder, stream), "hello you");
  Bytes back;
  // Ten bytes more than one record may hold, so Seal has to split it and the size below counts the
  // length prefix and tag twice.
  const std::string big(kMaxRecordPlain + 10, 'x');
  ASSERT_TRUE(p.responder.Seal(reinterpret_cast<const uint8_t*>(big.data()), big.size(), &back));
  EXPECT_EQ(back.size(), big.size() + 2 * (kLengthSize + noise::kTagSize));  // two records
  EXPECT_EQ(OpenAll(p.initiator, back), big);
  Bytes none;
  // Sealing nothing succeeds but adds no record.
  ASSERT_TRUE(p.initiator.Seal(nullptr, 0, &none));
  EXPECT_TRUE(none.empty());
}

TEST(Records, TamperedCutReorderedOrReplayedRecordsAreRefused) {
  struct Case {
    const char* what;
    Bytes (*make)(const Bytes& r1, const Bytes& r2);
    std::string expect;
  };
  // Sealed, "one" takes 21 bytes: two of length, three of ciphertext and sixteen of tag. So s[1]
  // is 19 and s[3] lies in the ciphertext. Grown to 20, the length pulls in the first byte of the
  // next record and the tag no longer fits. Swapped, dropped and replayed records are intact
  // themselves, but meet a receiving nonce other than the one they were sealed under.
  const Case cases[] = {
      {"in order", [](const Bytes& a, const Bytes& b) { Bytes s = a; s.insert(s.end(), b.begin(), b.end()); return s; }, "onetwo"},
      {"body bit flipped", [](const Bytes& a, const Bytes&) { Bytes s = a; s[3] ^= 1; return s; }, "refused"},
      {"tag bit flipped", [](const Bytes& a, const Bytes&) { Bytes s = a; s.back() ^= 0x80; return s; }, "refused"},
      {"length grown: eats the next record", [](const Bytes& a, const Bytes& b) { Bytes s = a; s[1] += 1; s.insert(s.end(), b.begin(), b.end()); return s; }, "refused"},
      {"length shrunk", [](const Bytes& a, const Bytes&) { Bytes s = a; s[1] -= 1; return s; }, "refused"},
      {"tag only", [](const Bytes&, const Bytes&) { Bytes s{0, 16}; s.resize(18, 0); return s; }, "refused"},
      {"second first", [](const Bytes& a, const Bytes& b) { Bytes s = b; s.insert(s.end(), a.begin(), a.end()); return s; }, "refused"},
      {"first dropped", [](const Bytes&, const Bytes& b) { return b; }, "refused"},
      {"first replayed", [](const Bytes& a, const Bytes&) { Bytes s = a; s.insert(s.end(), a.begin(), a.end()); return s; }, "refused"},
      {"cut short", [](const Bytes& a, const Bytes&) { return Bytes(a.begin(), a.end() - 1); }, "waiting:"},
  };
  for (const Case& c : cases) {
    // A fresh session for each case, because opening a record moves the receiving nonce on and
    // would spoil the next case.
    Pair p;
    ASSERT_TRUE(p.Run());
    Bytes r1, r2;
    ASSERT_TRUE(p.initiator.Seal(reinterpret_cast<const uint8_t*>("one"), 3, &r1));
    ASSERT_TRUE(p.initiator.Seal(reinterpret_cast<const uint8_t*>("two"), 3, &r2));
    EXPECT_EQ(OpenAll(p.responder, c.make(r1, r2)), c.expect) << c.what;
  }
}

TEST(Records, ReplayedRecordedSessionFailsAtItsFirstRecord) {
  Pair p;
  ASSERT_TRUE(p.Run());
  Bytes recorded;
  ASSERT_TRUE(p.initiator.Seal(reinterpret_cast<const uint8_t*>("send me the file"), 16, &recorded));
  // The recording must open in its own session first, so that the refusal at the end is down to
  // the new keys and not to a bad recording.
  ASSERT_EQ(OpenAll(p.responder, recorded), "send me the file");
  // The same responder key hears message 1 again: IK's first message is replayable, so the
  // handshake goes through, but its answer carries a new ephemeral and new keys.
  noise::HandshakeState resp;
  ASSERT_TRUE(p.Start(&resp, p.m1, p.rs));
  Bytes m2(kMessage2Size);
  ASSERT_EQ(resp.WriteMessage(nullptr, 0, m2.data(), m2.size()), kMessage2Size);
  EXPECT_NE(m2, p.m2);
  noise::CipherState send, receive;
  ASSERT_TRUE(resp.Split(&send, &receive));
  Transport replayed(std::move(send), std::move(receive));
  EXPECT_EQ(OpenAll(replayed, recorded), "refused");
}

TEST(Records, MessageOneForAnotherResponderOrOtherNumbersIsRefused) {
  Pair p;
  ASSERT_TRUE(p.Run());
  noise::KeyPair stranger;
  noise::Generate(&stranger);
  noise::HandshakeState resp;
  // Message 1 is encrypted towards the static key of the responder it was written for, so another
  // key pair cannot read it.
  EXPECT_FALSE(p.Start(&resp, p.m1, stranger));
  Pair q;
  ASSERT_TRUE(q.Run());
  // Start takes its prologue from this field, and both sides mix the prologue into the handshake
  // hash. Changing 2002 to 2003 is therefore enough to make an unaltered message 1 fail.
  q.preamble = Preamble(1001, 2003);  // the same message 1 under rewritten numbers
  noise::HandshakeState resp2;
  EXPECT_FALSE(q.Start(&resp2, q.m1, q.rs));
}

TEST(Datagrams, OpenOnlyUnderTheSendersKeyAndForUs) {
  noise::KeyPair alice, bob, eve;
  noise::Generate(&alice);
  noise::Generate(&bob);
  noise::Generate(&eve);
  const uint8_t ping[kPingPlain] = {'K', 'P', 0xE8, 0x03};
  uint8_t d[kDatagramSize];
  ASSERT_TRUE(SealDatagram(Header{10, 20}, alice, bob.pub, 7, ping, d));
  Datagram parsed;
  ASSERT_TRUE(ReadDatagram(d, sizeof(d), &parsed));
  EXPECT_EQ(parsed.header.from, 10u);
  EXPECT_EQ(parsed.header.to, 20u);
  uint64_t counter = 0;
  uint8_t out[kPingPlain];
  ASSERT_TRUE(OpenDatagram(parsed, bob, alice.pub, &counter, out));
  // The counter given to SealDatagram comes back from OpenDatagram, which is what lets a receiver
  // compare it with those it has already taken.
  EXPECT_EQ(counter, 7u);
  EXPECT_EQ(0, std::memcmp(out, ping, sizeof(ping)));
  EXPECT_FALSE(OpenDatagram(parsed, bob, eve.pub, &counter, out)) << "another sender's key";
  EXPECT_FALSE(OpenDatagram(parsed, eve, alice.pub, &counter, out)) << "sealed for someone else";
  uint8_t renumbered[kDatagramSize];
  std::memcpy(renumbered, d, sizeof(d));
  // Byte 9 is the lowest byte of the to-number, after four of magic, one of version and four of
  // from-number, so 20 becomes 21. ReadDatagram still accepts it, since it only parses; the change
  // is caught on opening, because the seal covers the header too.
  renumbered[9] = 21;  // to-number rewritten
  ASSERT_TRUE(ReadDatagram(renumbered, sizeof(renumbered), &parsed));
  EXPECT_FALSE(OpenDatagram(parsed, bob, alice.pub, &counter, out));
  EXPECT_FALSE(ReadDatagram(d, sizeof(d) - 1, &parsed));
  // Spoils the magic in place, so this has to stay last: the checks above need the datagram as it
  // was sealed.
  d[0] = 'K';
  EXPECT_FALSE(ReadDatagram(d, sizeof(d), &parsed));
}

}  // namespace
}  // namespace peerwire
