// The frame codec is the one thing the client, its peers and the server must agree on byte for
// byte, and the first code that touches bytes from the network: pin its format and its refusals.
#include "outside/tether/wire.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Encodes into a full-size buffer and trims it to the size the encoder returned. A refusal returns
// 0, which fails the expectation but does not stop the test, so the caller then gets an empty
// vector. An empty payload may pass a null pointer with length 0, which the encoder has to accept.
Bytes Frame(uint16_t type, const Bytes& payload, bool ext = false, int32_t e1 = 0, int32_t e2 = 0) {
  Bytes out(wire::kMaxFrame);
  const size_t n = ext ? wire::EncodeExt(type, payload.data(), payload.size(), e1, e2, out.data(), out.size())
                       : wire::Encode(type, payload.data(), payload.size(), out.data(), out.size());
  EXPECT_NE(n, 0u) << "type " << type << " length " << payload.size();
  out.resize(n);
  return out;
}

// The step of 7 shares no factor with 256, so no value repeats within 256 bytes and a shifted or
// misplaced copy shows up. With seed 1 the bytes run 1, 8, 15 and wrap past 255.
Bytes Payload(size_t n, uint8_t seed = 1) {
  Bytes p(n);
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(seed + i * 7);
  return p;
}

// Builds the eight header bytes by hand, low byte first, so tests can give lengths and flags that
// the encoder would refuse or never write. Length 4000 (0x0FA0) becomes A0 0F.
Bytes Header(uint16_t type, uint16_t length, uint16_t flags) {
  return {'K', 'V', static_cast<uint8_t>(type), static_cast<uint8_t>(type >> 8),
          static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
          static_cast<uint8_t>(flags), static_cast<uint8_t>(flags >> 8)};
}

Bytes Cut(Bytes a, size_t n) {
  a.resize(n);
  return a;
}

Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(WireEncode, LaysOutTheHeaderLittleEndian) {
  // The two bytes of the type differ, so a swapped order would fail. The length field reads 3: it
  // counts the payload, not the header.
  const Bytes f = Frame(0x1234, {0xAA, 0xBB, 0xCC});
  const Bytes want = {'K', 'V', 0x34, 0x12, 3, 0, 0, 0, 0xAA, 0xBB, 0xCC};
  EXPECT_EQ(f, want);

  // 1060 is 0x0424, hence 24 04, and the flags field becomes 1. The extra numbers follow the
  // flags, -2 as the two's complement FE FF FF FF. The length stays 1, without the eight extra
  // header bytes.
  const Bytes e = Frame(1060, {9}, true, 0x01020304, -2);
  const Bytes wantExt = {'K', 'V', 0x24, 0x04, 1, 0, 1, 0, 4, 3, 2, 1, 0xFE, 0xFF, 0xFF, 0xFF, 9};
  EXPECT_EQ(e, wantExt);
}

TEST(WireEncode, RefusesWhatCannotBeFramed) {
  Bytes big(wire::kMaxFrame + 16);
  // Larger than a whole frame, so the rows one byte too long are refused for the frame limit and
  // not for lack of room: 8 + 2041 is 2049, over 2048 but well within this array.
  uint8_t out[wire::kMaxFrame + 64];
  struct Case {
    const char* name;
    bool ext;
    size_t length;
    size_t outSize;
    bool nullPayload;
    size_t want;
  } cases[] = {
      {"largest plain payload", false, wire::kMaxPayload, sizeof(out), false, wire::kMaxFrame},
      {"one byte too long", false, wire::kMaxPayload + 1, sizeof(out), false, 0},
      {"largest extended payload", true, wire::kMaxExtPayload, sizeof(out), false, wire::kMaxFrame},
      {"extended one byte too long", true, wire::kMaxExtPayload + 1, sizeof(out), false, 0},
      {"far too long", false, 70000, sizeof(out), false, 0},
      {"output too small", false, 10, wire::kHeader + 9, false, 0},
      {"output exactly big enough", false, 10, wire::kHeader + 10, false, wire::kHeader + 10},
      {"extended header does not fit", true, 0, wire::kExtHeader - 1, false, 0},
      {"null payload with a length", false, 4, sizeof(out), true, 0},
      {"null payload, empty", false, 0, sizeof(out), true, wire::kHeader},
  };
  for (const Case& c : cases) {
    const uint8_t* p = c.nullPayload ? nullptr : big.data();
    // Lengths past the buffer are refused before any byte is read.
    const size_t n = c.ext ? wire::EncodeExt(7, p, c.length, 1, 2, out, c.outSize)
                           : wire::Encode(7, p, c.length, out, c.outSize);
    EXPECT_EQ(n, c.want) << c.name;
  }
}

// A verdict must come as early as the bytes allow: a lone 'K' may still become a frame, a lone 'X'
// cannot. The oversized rows hold only a header, so they must be bad at once instead of waiting
// for a payload that could never fit. A length of 2033 is refused only when extended, since 16 +
// 2033 is 2049.
TEST(WireDecode, ClassifiesPrefixes) {
  struct Case {
    const char* name;
    Bytes bytes;
    wire::Result want;
    uint16_t type;
    uint16_t length;
    bool ext;
  } cases[] = {
      {"nothing yet", {}, wire::Result::kNeedMore, 0, 0, false},
      {"first magic byte", {'K'}, wire::Result::kNeedMore, 0, 0, false},
      {"wrong first byte", {'X'}, wire::Result::kBad, 0, 0, false},
      {"wrong second byte", {'K', 'W'}, wire::Result::kBad, 0, 0, false},
      {"seven header bytes", Cut(Header(5, 0, 0), 7), wire::Result::kNeedMore, 0, 0, false},
      {"empty payload", Header(1070, 0, 0), wire::Result::kFrame, 1070, 0, false},
      {"unknown flag bit", Header(1070, 0, 2), wire::Result::kBad, 0, 0, false},
      {"high flag bit", Header(1070, 0, 0x8001), wire::Result::kBad, 0, 0, false},
      {"payload still coming", Cat(Header(9, 3, 0), {1, 2}), wire::Result::kNeedMore, 0, 0, false},
      {"payload complete", Cat(Header(9, 3, 0), {1, 2, 3}), wire::Result::kFrame, 9, 3, false},
      {"extended header incomplete", Cat(Header(9, 0, 1), Bytes(7)), wire::Result::kNeedMore, 0, 0, false},
      {"extended header complete", Cat(Header(9, 0, 1), Bytes(8)), wire::Result::kFrame, 9, 0, true},
      {"length at the limit", Cat(Header(9, wire::kMaxPayload, 0), Payload(wire::kMaxPayload)),
       wire::Result::kFrame, 9, wire::kMaxPayload, false},
      {"length one past the limit", Header(9, wire::kMaxPayload + 1, 0), wire::Result::kBad, 0, 0, false},
      {"extended length past the limit", Header(9, wire::kMaxExtPayload + 1, 1), wire::Result::kBad, 0, 0, false},
      {"length 0xFFFF", Header(9, 0xFFFF, 0), wire::Result::kBad, 0, 0, false},
  };
  for (const Case& c : cases) {
    wire::Frame f;
    const wire::Result r = wire::Decode(c.bytes.data(), c.bytes.size(), &f);
    EXPECT_EQ(r, c.want) << c.name;
    // Fields are compared only when a frame was both expected and found; the zeros in the other
    // rows are fillers.
    if (r == wire::Result::kFrame && c.want == wire::Result::kFrame) {
      EXPECT_EQ(f.type, c.type) << c.name;
      EXPECT_EQ(f.length, c.length) << c.name;
      EXPECT_EQ(f.extended, c.ext) << c.name;
      // Holds because the rows that expect a frame carry no bytes after it.
      EXPECT_EQ(f.size, c.bytes.size()) << c.name;
      // The payload must point into the input itself, right after the 8- or 16-byte header, so it
      // lasts only as long as that buffer.
      EXPECT_EQ(f.payload, c.bytes.data() + (c.ext ? wire::kExtHeader : wire::kHeader)) << c.name;
    }
  }
}

TEST(WireDecode, ExtendedHeaderRoundTrip) {
  const Bytes payload = Payload(100, 3);
  const Bytes f = Frame(1115, payload, true, 10042, -7);
  wire::Frame d;
  // Stops here on failure, because the payload pointer read below is set only by a successful
  // decode.
  ASSERT_EQ(wire::Decode(f.data(), f.size(), &d), wire::Result::kFrame);
  EXPECT_TRUE(d.extended);
  EXPECT_EQ(d.extra1, 10042);
  EXPECT_EQ(d.extra2, -7);
  EXPECT_EQ(Bytes(d.payload, d.payload + d.length), payload);
}

// A connection's receive buffer driven like the packet layer drives it: bytes land after the
// current fill, Parse is told how many arrived, then called with 0 until it has nothing more.
struct Conn {
  // Exactly one largest frame fits. got and ext grow together, so the same index in both belongs
  // to the same packet.
  uint8_t buffer[wire::kMaxFrame] = {};
  int fill = 0;
  std::vector<PACKET_DATA> got;
  std::vector<wire::Frame> ext;

  // Leaves fill alone, since Parse adds the count itself; advancing it here too would count the
  // bytes twice. A failed size check leaves only this function, not the test that called it.
  void Receive(const Bytes& bytes) {
    ASSERT_LE(fill + bytes.size(), sizeof(buffer));
    std::memcpy(buffer + fill, bytes.data(), bytes.size());
    Drain(static_cast<int>(bytes.size()));
  }
  // Only the first call passes the received count; the later ones pass 0 so the same bytes are not
  // added again. p and f are reused between calls, which lets the tests see whether anything of
  // one packet leaks into the next.
  void Drain(int received) {
    PACKET_DATA p;
    wire::Frame f;
    bool more = wire::Parse(buffer, &fill, received, &p, &f);
    while (more) {
      got.push_back(p);
      ext.push_back(f);
      more = wire::Parse(buffer, &fill, 0, &p, &f);
    }
  }
};

Bytes PayloadOf(const PACKET_DATA& p) { return Bytes(p.payload, p.payload + p.length); }

// a is 24 bytes, b is 12 and big fills all 2048. Cutting a after 5 bytes falls between the two
// bytes of its length field; cutting it after 12 leaves four payload bytes in the first read.
TEST(WireParse, SplitsAndJoinsReads) {
  const Bytes a = Frame(1010, Payload(16));
  const Bytes b = Frame(1065, {146, 0, 0, 0});
  const Bytes big = Frame(1360, Payload(wire::kMaxPayload, 9));
  struct Case {
    const char* name;
    std::vector<Bytes> reads;
    std::vector<Bytes> want;  // whole frames expected, in order
    int rest;                 // bytes held afterwards
  } cases[] = {
      {"two packets in one read", {Cat(a, b)}, {a, b}, 0},
      {"one packet over two reads", {Bytes(a.begin(), a.begin() + 5), Bytes(a.begin() + 5, a.end())}, {a}, 0},
      {"split inside the payload", {Bytes(a.begin(), a.begin() + 12), Bytes(a.begin() + 12, a.end())}, {a}, 0},
      {"one byte at a time", {}, {a}, 0},
      {"packet then a partial one", {Cat(a, Bytes(b.begin(), b.begin() + 3))}, {a}, 3},
      {"full buffer holds one packet", {big}, {big}, 0},
      {"full buffer over two reads", {Bytes(big.begin(), big.begin() + 2000), Bytes(big.begin() + 2000, big.end())},
       {big},
       0},
  };
  for (Case& c : cases) {
    // An empty list of reads marks the row that feeds a one byte at a time, 24 reads in all.
    if (c.reads.empty())
      for (uint8_t byte : a) c.reads.push_back({byte});
    Conn conn;
    for (const Bytes& r : c.reads) conn.Receive(r);
    // Must stop the test on a mismatch, as the loop below indexes got by the expected count.
    ASSERT_EQ(conn.got.size(), c.want.size()) << c.name;
    for (size_t i = 0; i < c.want.size(); ++i) {
      wire::Frame f;
      // Expected values come from decoding the wanted frame, so this checks that Parse agrees with
      // Decode.
      ASSERT_EQ(wire::Decode(c.want[i].data(), c.want[i].size(), &f), wire::Result::kFrame);
      EXPECT_EQ(conn.got[i].type, f.type) << c.name;
      EXPECT_EQ(PayloadOf(conn.got[i]), Bytes(f.payload, f.payload + f.length)) << c.name;
    }
    EXPECT_EQ(conn.fill, c.rest) << c.name;
  }
}

// In the last row the good packet is delivered first, and the next Parse call then meets 'x' and
// drops the three leftover bytes.
TEST(WireParse, BadBytesEmptyTheBuffer) {
  const Bytes good = Frame(1055, {});
  struct Case {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"bad magic", {'G', 'E', 'T', ' ', '/', ' ', 'H', 'T'}},
      {"bad second magic byte", {'K', 'K', 0, 0, 0, 0, 0, 0}},
      {"oversized length", Header(1010, 4000, 0)},
      {"length just past the buffer", Header(1010, wire::kMaxPayload + 1, 0)},
      {"unknown flags", Header(1010, 0, 4)},
      {"garbage after a whole packet", Cat(good, {'x', 'y', 'z'})},
  };
  for (const Case& c : cases) {
    Conn conn;
    conn.Receive(c.bytes);
    EXPECT_EQ(conn.fill, 0) << c.name;
    // The connection recovers once a sender starts a fresh frame.
    const size_t before = conn.got.size();
    // Compared with the earlier count because the row with a leading good packet already holds
    // one, while the others hold none.
    conn.Receive(good);
    EXPECT_EQ(conn.got.size(), before + 1) << c.name;
    EXPECT_EQ(conn.got.back().type, 1055) << c.name;
  }
}

TEST(WireParse, NegativeOrZeroReceivedAddsNothing) {
  const Bytes a = Frame(1070, {});
  for (int received : {-1, -10054, 0}) {
    Conn conn;
    // Five bytes are placed and counted by hand, bypassing Receive, so the count given to Parse
    // can be wrong on purpose. Being short of a header, they must stay held: adding -1 would leave
    // 4.
    std::memcpy(conn.buffer, a.data(), 5);
    conn.fill = 5;
    PACKET_DATA p;
    EXPECT_FALSE(wire::Parse(conn.buffer, &conn.fill, received, &p)) << received;
    EXPECT_EQ(conn.fill, 5) << received;
  }
  // A negative fill (a caller's failed read stored as the count) is treated as empty.
  Conn conn;
  // Neither negative number may be added: the result is 0, not -4.
  conn.fill = -3;
  PACKET_DATA p;
  EXPECT_FALSE(wire::Parse(conn.buffer, &conn.fill, -1, &p));
  EXPECT_EQ(conn.fill, 0);
}

// The one-byte packet is parsed into the same PACKET_DATA that just held 300 bytes, so Parse must
// clear the rest of the array.
TEST(WireParse, ClearsStalePayloadBytes) {
  Conn conn;
  conn.Receive(Cat(Frame(1, Payload(300, 5)), Frame(2, {7})));
  ASSERT_EQ(conn.got.size(), 2u);
  const PACKET_DATA& second = conn.got[1];
  EXPECT_EQ(second.length, 1);
  EXPECT_EQ(second.payload[0], 7);
  // Starts after the single real byte and stops at the first stale one instead of reporting
  // hundreds.
  for (size_t i = 1; i < sizeof(second.payload); ++i) ASSERT_EQ(second.payload[i], 0) << i;
}

// The plain frame comes second to prove that 10001 and the extended mark do not carry over in the
// reused Frame.
TEST(WireParse, ReportsTheExtendedHeader) {
  Conn conn;
  conn.Receive(Cat(Frame(1120, Payload(40), true, 10001, 0), Frame(1305, {})));
  ASSERT_EQ(conn.ext.size(), 2u);
  EXPECT_TRUE(conn.ext[0].extended);
  EXPECT_EQ(conn.ext[0].extra1, 10001);
  // Parse compacts the buffer after taking a frame, so a pointer into it would no longer show this
  // payload; it reports null and the bytes are found in the packet.
  EXPECT_EQ(conn.ext[0].payload, nullptr);
  EXPECT_EQ(conn.got[0].length, 40);
  EXPECT_FALSE(conn.ext[1].extended);
  EXPECT_EQ(conn.ext[1].extra1, 0);
}

}  // namespace
