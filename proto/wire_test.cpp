// The frame codec is the one thing the client, its peers and the server must agree on byte for
// byte, and the first code that touches bytes from the network: pin its format and its refusals.
#include "proto/wire.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Builds a frame with the encoder itself and trims the buffer to the size written. e1 and e2 count
// only when ext is true. A refused payload fails the expectation and yields an empty vector, so
// this helper suits valid frames only.
Bytes Frame(uint16_t type, const Bytes& payload, bool ext = false, int32_t e1 = 0, int32_t e2 = 0) {
  Bytes out(wire::kMaxFrame);
  const size_t n = ext ? wire::EncodeExt(type, payload.data(), payload.size(), e1, e2, out.data(), out.size())
                       : wire::Encode(type, payload.data(), payload.size(), out.data(), out.size());
  EXPECT_NE(n, 0u) << "type " << type << " length " << payload.size();
  out.resize(n);
  return out;
}

// Bytes step by 7 from seed and wrap at 256, so 3 bytes from seed 1 are 1, 8, 15. Neighbouring
// bytes differ, which makes shifted or lost bytes show up in comparisons.
Bytes Payload(size_t n, uint8_t seed = 1) {
  Bytes p(n);
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(seed + i * 7);
  return p;
}

// Writes the 8 header bytes without the encoder, so tests can state lengths and flags that Encode
// would refuse or never produce. Low byte first: type 1070 is 0x042E and gives 2E 04.
Bytes Header(uint16_t type, uint16_t length, uint16_t flags) {
  return {'K', 'V', static_cast<uint8_t>(type), static_cast<uint8_t>(type >> 8),
          static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
          static_cast<uint8_t>(flags), static_cast<uint8_t>(flags >> 8)};
}

// Works on a copy, so the caller's bytes stay whole. n is meant to be no larger than the input; a
// larger one would append zeros.
Bytes Cut(Bytes a, size_t n) {
  a.resize(n);
  return a;
}

Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(WireEncode, LaysOutTheHeaderLittleEndian) {
  const Bytes f = Frame(0x1234, {0xAA, 0xBB, 0xCC});
  // Written out by hand so that an error shared by encoder and decoder cannot hide: type 0x1234
  // gives 34 12, then come length 3 and flags 0.
  const Bytes want = {'K', 'V', 0x34, 0x12, 3, 0, 0, 0, 0xAA, 0xBB, 0xCC};
  EXPECT_EQ(f, want);

  const Bytes e = Frame(1060, {9}, true, 0x01020304, -2);
  // Type 1060 is 0x0424, so 24 04; the flags are 1. The two extra numbers follow, low byte first,
  // with -2 as FE FF FF FF, and the payload starts at offset 16.
  const Bytes wantExt = {'K', 'V', 0x24, 0x04, 1, 0, 1, 0, 4, 3, 2, 1, 0xFE, 0xFF, 0xFF, 0xFF, 9};
  EXPECT_EQ(e, wantExt);
}

TEST(WireEncode, RefusesWhatCannotBeFramed) {
  Bytes big(wire::kMaxFrame + 16);
  // Larger than any frame, so the "too long" cases are refused for the frame limit and not for
  // lack of room. The cases about room pass a smaller outSize instead.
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
    // big holds 2064 bytes, enough for the one-past-the-limit cases. The null cases show that a
    // null payload is accepted only together with length 0.
    const uint8_t* p = c.nullPayload ? nullptr : big.data();
    // Lengths past the buffer are refused before any byte is read.
    const size_t n = c.ext ? wire::EncodeExt(7, p, c.length, 1, 2, out, c.outSize)
                           : wire::Encode(7, p, c.length, out, c.outSize);
    EXPECT_EQ(n, c.want) << c.name;
  }
}

// The limits are tried from both sides. 15 bytes of an extended header still wait, while 16 make a
// frame. A plain payload of 2040 passes, and 2041 is refused from the header alone, before any
// payload arrives.
TEST(WireDecode, ClassifiesPrefixes) {
  struct Case {
    const char* name;
    Bytes bytes;
    wire::Result want;
    // This and the next two fields matter only when want is kFrame; the other cases fill them with
    // zeros.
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
    // For the empty case data() may be null, which is fine because Decode reads nothing when fill
    // is 0.
    const wire::Result r = wire::Decode(c.bytes.data(), c.bytes.size(), &f);
    EXPECT_EQ(r, c.want) << c.name;
    // Decode sets f only on kFrame. If the result differs from want, the check above has reported
    // it, and comparing the fields would only add noise.
    if (r == wire::Result::kFrame && c.want == wire::Result::kFrame) {
      EXPECT_EQ(f.type, c.type) << c.name;
      EXPECT_EQ(f.length, c.length) << c.name;
      EXPECT_EQ(f.extended, c.ext) << c.name;
      EXPECT_EQ(f.size, c.bytes.size()) << c.name;
      // The payload must point into the input itself, 8 or 16 bytes from its start: Decode makes
      // no copy.
      EXPECT_EQ(f.payload, c.bytes.data() + (c.ext ? wire::kExtHeader : wire::kHeader)) << c.name;
    }
  }
}

TEST(WireDecode, ExtendedHeaderRoundTrip) {
  const Bytes payload = Payload(100, 3);
  // The negative second number shows that the sign survives the way through the unsigned writer
  // and back.
  const Bytes f = Frame(1115, payload, true, 10042, -7);
  wire::Frame d;
  ASSERT_EQ(wire::Decode(f.data(), f.size(), &d), wire::Result::kFrame);
  EXPECT_TRUE(d.extended);
  EXPECT_EQ(d.extra1, 10042);
  EXPECT_EQ(d.extra2, -7);
  EXPECT_EQ(Bytes(d.payload, d.payload + d.length), payload);
}

// A connection's receive buffer driven like the packet layer drives it: bytes land after the
// current fill, Parse is told how many arrived, then called with 0 until it has nothing more.
struct Conn {
  // As large as the largest frame, so one frame of 2048 bytes fills it exactly.
  uint8_t buffer[wire::kMaxFrame] = {};
  int fill = 0;
  std::vector<PACKET_DATA> got;
  // Grows in step with got: ext[i] is the header of the packet in got[i].
  std::vector<wire::Frame> ext;

  void Receive(const Bytes& bytes) {
    // Guards the copy below against a case that delivers more than the free space. A failed ASSERT
    // leaves only this function, and the calling test goes on.
    ASSERT_LE(fill + bytes.size(), sizeof(buffer));
    std::memcpy(buffer + fill, bytes.data(), bytes.size());
    Drain(static_cast<int>(bytes.size()));
  }
  void Drain(int received) {
    PACKET_DATA p;
    wire::Frame f;
    // Only this first call reports the new bytes. The calls in the loop pass 0, since counting
    // them again would raise fill past what was received.
    bool more = wire::Parse(buffer, &fill, received, &p, &f);
    while (more) {
      got.push_back(p);
      ext.push_back(f);
      more = wire::Parse(buffer, &fill, 0, &p, &f);
    }
  }
};

// Takes only the length bytes in use, not the whole fixed-size array.
Bytes PayloadOf(const PACKET_DATA& p) { return Bytes(p.payload, p.payload + p.length); }

TEST(WireParse, SplitsAndJoinsReads) {
  const Bytes a = Frame(1010, Payload(16));
  const Bytes b = Frame(1065, {146, 0, 0, 0});
  // A payload of 2040 bytes plus the 8-byte header makes 2048, the whole receive buffer.
  const Bytes big = Frame(1360, Payload(wire::kMaxPayload, 9));
  struct Case {
    const char* name;
    std::vector<Bytes> reads;
    std::vector<Bytes> want;  // whole frames expected, in order
    // Nonzero only where a frame is left unfinished: the 3 bytes of b that came after a stay in
    // the buffer.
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
    // An empty list of reads stands for the one-byte case: a is 24 bytes long, so it becomes 24
    // reads, and Parse has to answer false to the first 23.
    if (c.reads.empty())
      for (uint8_t byte : a) c.reads.push_back({byte});
    Conn conn;
    for (const Bytes& r : c.reads) conn.Receive(r);
    // Has to stop the test on a mismatch, because the loop below indexes got by the expected
    // count.
    ASSERT_EQ(conn.got.size(), c.want.size()) << c.name;
    for (size_t i = 0; i < c.want.size(); ++i) {
      wire::Frame f;
      // The expected type and payload come from Decode on the whole frame, so this test is about
      // splitting and joining reads; the byte layout is pinned by the encoder tests.
      ASSERT_EQ(wire::Decode(c.want[i].data(), c.want[i].size(), &f), wire::Result::kFrame);
      EXPECT_EQ(conn.got[i].type, f.type) << c.name;
      EXPECT_EQ(PayloadOf(conn.got[i]), Bytes(f.payload, f.payload + f.length)) << c.name;
    }
    EXPECT_EQ(conn.fill, c.rest) << c.name;
  }
}

TEST(WireParse, BadBytesEmptyTheBuffer) {
  // An empty payload makes this frame exactly the 8 header bytes, which later serves as the fresh
  // start after the garbage.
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
    // A new connection for each case, so that nothing held or delivered by one case reaches the
    // next.
    Conn conn;
    conn.Receive(c.bytes);
    // In the last case the good frame is delivered first. The second Parse call then meets 'x'
    // where 'K' belongs and empties the buffer.
    EXPECT_EQ(conn.fill, 0) << c.name;
    // The connection recovers once a sender starts a fresh frame.
    const size_t before = conn.got.size();
    conn.Receive(good);
    // Compared with the count before, because the case with garbage after a whole packet has
    // already delivered one and the others none.
    EXPECT_EQ(conn.got.size(), before + 1) << c.name;
    EXPECT_EQ(conn.got.back().type, 1055) << c.name;
  }
}

TEST(WireParse, NegativeOrZeroReceivedAddsNothing) {
  const Bytes a = Frame(1070, {});
  // A negative count must not lower fill: the bytes held from earlier reads are still part of a
  // frame.
  for (int received : {-1, -10054, 0}) {
    Conn conn;
    // Five of the 8 header bytes, so Parse has to wait and neither delivers nor discards anything.
    std::memcpy(conn.buffer, a.data(), 5);
    conn.fill = 5;
    PACKET_DATA p;
    EXPECT_FALSE(wire::Parse(conn.buffer, &conn.fill, received, &p)) << received;
    EXPECT_EQ(conn.fill, 5) << received;
  }
  // A negative fill (a caller's failed read stored as the count) is treated as empty.
  Conn conn;
  conn.fill = -3;
  PACKET_DATA p;
  // -3 plus nothing received is raised to 0, so Decode sees an empty buffer and asks for more.
  EXPECT_FALSE(wire::Parse(conn.buffer, &conn.fill, -1, &p));
  EXPECT_EQ(conn.fill, 0);
}

TEST(WireParse, ClearsStalePayloadBytes) {
  Conn conn;
  // Both packets pass through the one PACKET_DATA in Drain. Without the clearing in Parse, 299
  // bytes of the first payload would remain behind the single byte of the second.
  conn.Receive(Cat(Frame(1, Payload(300, 5)), Frame(2, {7})));
  ASSERT_EQ(conn.got.size(), 2u);
  const PACKET_DATA& second = conn.got[1];
  EXPECT_EQ(second.length, 1);
  EXPECT_EQ(second.payload[0], 7);
  for (size_t i = 1; i < sizeof(second.payload); ++i) ASSERT_EQ(second.payload[i], 0) << i;
}

TEST(WireParse, ReportsTheExtendedHeader) {
  Conn conn;
  // Drain also reuses one Frame, so the plain second frame shows that extended and extra1 are
  // reset and do not keep the first frame's values.
  conn.Receive(Cat(Frame(1120, Payload(40), true, 10001, 0), Frame(1305, {})));
  ASSERT_EQ(conn.ext.size(), 2u);
  EXPECT_TRUE(conn.ext[0].extended);
  EXPECT_EQ(conn.ext[0].extra1, 10001);
  // Parse nulls the pointer because the buffer shifts after each frame; the payload has to be read
  // from the packet.
  EXPECT_EQ(conn.ext[0].payload, nullptr);
  EXPECT_EQ(conn.got[0].length, 40);
  EXPECT_FALSE(conn.ext[1].extended);
  EXPECT_EQ(conn.ext[1].extra1, 0);
}

// ---- Reading exactly one frame off a stream ----

TEST(WireSpan, TellsHowFarTheFrameReaches) {
  // 16 header bytes plus 5 of payload make 21. The first 8 bytes alone must already give that
  // answer, and bytes of a following frame must not change it.
  const Bytes ext = Frame(1060, Payload(5), true, 77, 0);
  struct Case {
    const char* name;
    Bytes bytes;
    size_t want;
  } cases[] = {
      {"nothing yet", {}, wire::kHeader},
      {"part of the header", {'K', 'V', 1}, wire::kHeader},
      {"plain header", Header(1055, 0, 0), wire::kHeader},
      {"plain header with payload", Header(1065, 4, 0), wire::kHeader + 4},
      {"extended header, first half", Cut(ext, wire::kHeader), wire::kExtHeader + 5},
      {"whole extended frame", ext, wire::kExtHeader + 5},
      {"followed by more bytes", Cat(ext, Frame(1305, {})), wire::kExtHeader + 5},
  };
  for (const Case& c : cases) EXPECT_EQ(wire::Span(c.bytes.data(), c.bytes.size()), c.want) << c.name;
}

// Whatever the read sizes, a reader that asks for Span() - fill bytes at a time takes the first
// frame whole and leaves every later byte unread.
TEST(WireSpan, ReadingUpToItTakesOneFrameOnly) {
  const Bytes first = Frame(1115, Payload(300), true, 10001, 0);
  // 316 bytes of the first frame and 11 of the second, 327 together.
  const Bytes stream = Cat(first, Frame(1310, {1, 2, 3}));
  // Sizes 1 and 3 cut the header, 8 ends at its first half and 100 cuts the payload. The last size
  // offers the whole stream at once, so only Span keeps the reader out of the second frame.
  for (size_t chunk : {size_t{1}, size_t{3}, size_t{8}, size_t{100}, stream.size()}) {
    uint8_t buffer[wire::kMaxFrame];
    size_t fill = 0;
    size_t pos = 0;
    wire::Frame f;
    while (wire::Decode(buffer, fill, &f) == wire::Result::kNeedMore) {
      // Above zero while Decode asks for more: with fewer than 8 bytes Span answers 8, and
      // afterwards it answers the frame size, which fill has not reached.
      const size_t want = wire::Span(buffer, fill) - fill;
      const size_t n = std::min({want, chunk, stream.size() - pos});
      // A zero step would repeat the loop forever, so the test stops here instead.
      ASSERT_GT(n, 0u) << chunk;
      std::memcpy(buffer + fill, stream.data() + pos, n);
      fill += n;
      pos += n;
    }
    ASSERT_EQ(wire::Decode(buffer, fill, &f), wire::Result::kFrame) << chunk;
    EXPECT_EQ(pos, first.size()) << chunk;
    EXPECT_EQ(Bytes(buffer, buffer + fill), first) << chunk;
  }
}

// ---- Event records from a peer's first frame ----

TEST(WireEventRecord, LaysOutTheRecord) {
  const Bytes f = Frame(1060, {'h', 'i', 0}, true, 0x01020304, 0);
  wire::Frame d;
  ASSERT_EQ(wire::Decode(f.data(), f.size(), &d), wire::Result::kFrame);
  uint8_t out[64];
  // 16 header bytes plus the 3 of the payload.
  ASSERT_EQ(wire::EventRecord(d, 0x0123456789ABCDEFull, out, sizeof(out)), 19u);
  // Type 1060, length 3 and the sender, each low byte first. The time follows as one 8-byte
  // number, from EF up to 01, and the payload starts at offset 16.
  const Bytes want = {0x24, 0x04, 3,    0,    4,    3,    2,    1,   0xEF, 0xCD,
                      0xAB, 0x89, 0x67, 0x45, 0x23, 0x01, 'h',  'i', 0};
  EXPECT_EQ(Bytes(out, out + 19), want);
}

// A 10-byte payload needs 26 bytes, so 25 is one too few. An outSize of 15 is below even the
// record header, where a plain subtraction would wrap to a huge room.
TEST(WireEventRecord, OnlyFramesThatNameTheirSender) {
  struct Case {
    const char* name;
    Bytes frame;
    size_t outSize;
    size_t want;
  } cases[] = {
      {"message with sender", Frame(1060, Payload(10), true, 55, 0), 64, 26},
      {"no payload", Frame(1115, {}, true, 55, 0), 64, 16},
      {"largest payload", Frame(1120, Payload(wire::kMaxExtPayload), true, 55, 0), 4096,
       wire::kEventHeader + wire::kMaxExtPayload},
      {"game information request, anonymous", Frame(1345, {}, true, 0, 0), 64, 16},
      {"plain frame", Frame(1060, Payload(10), false), 64, 0},
      {"plain game information request", Frame(1345, {}, false), 64, 0},
      {"message with sender 0", Frame(1060, Payload(10), true, 0, 0), 64, 0},
      {"record does not fit", Frame(1060, Payload(10), true, 55, 0), 25, 0},
      {"header does not fit", Frame(1060, {}, true, 55, 0), 15, 0},
  };
  for (const Case& c : cases) {
    wire::Frame d;
    ASSERT_EQ(wire::Decode(c.frame.data(), c.frame.size(), &d), wire::Result::kFrame) << c.name;
    // The fill value reveals any byte written before a refusal.
    Bytes out(c.outSize, 0xAA);
    EXPECT_EQ(wire::EventRecord(d, 1, out.data(), out.size()), c.want) << c.name;
    if (c.want == 0)
      EXPECT_EQ(out, Bytes(c.outSize, 0xAA)) << c.name << ": a refusal writes nothing";
  }
}

// ---- Presence datagrams ----

Bytes PingBytes(uint16_t kind, uint16_t zero, uint32_t from, uint32_t to, uint16_t status) {
  wire::Ping p;
  p.kind = kind;
  p.zero = zero;
  p.from = from;
  p.to = to;
  p.status = status;
  Bytes out(wire::kPingSize);
  // Holds for valid notices only. Malformed datagrams have to be made by changing bytes of a valid
  // one, because EncodePing refuses to write them.
  EXPECT_EQ(wire::EncodePing(p, out.data(), out.size()), wire::kPingSize);
  return out;
}

TEST(WirePing, LaysOutTheDatagram) {
  // Kind 1020 is 0x03FC, sender 10001 is 0x2711 and status 400 is 0x0190, each low byte first. The
  // zero field and the padding lie between kind and sender.
  const Bytes want = {'K', 'P', 0xFC, 0x03, 0, 0, 0, 0, 0x11, 0x27, 0, 0,
                      0x04, 0x03, 0x02, 0x01, 0x90, 0x01, 0, 0};
  EXPECT_EQ(PingBytes(1020, 0, 10001, 0x01020304, 400), want);
}

TEST(WirePing, DecodesOnlyWhatCouldHaveBeenSent) {
  const Bytes good = PingBytes(wire::kPingOnline, 0, 55, 77, 300);
  // Returns a changed copy, so each refused case differs from a valid datagram in one byte and
  // fails for that reason alone.
  auto with = [&](size_t at, uint8_t value) {
    Bytes b = good;
    b[at] = value;
    return b;
  };
  // The kind lies at offset 2, low byte first. The status stays 300, which is why changing only
  // the kind to kPingOffline gives a refused notice.
  auto withKind = [&](uint16_t kind) {
    Bytes b = good;
    b[2] = static_cast<uint8_t>(kind);
    b[3] = static_cast<uint8_t>(kind >> 8);
    return b;
  };
  struct Case {
    const char* name;
    Bytes bytes;
    bool ok;
    // Read only when ok is true; the refused cases leave it at its defaults.
    wire::Ping want;
  } cases[] = {
      {"status notice", good, true, {wire::kPingOnline, 0, 55, 77, 300}},
      {"offline notice", PingBytes(wire::kPingOffline, 0, 55, 77, 100), true,
       {wire::kPingOffline, 0, 55, 77, 100}},
      {"ping", PingBytes(wire::kPingAsk, 0, 55, 77, 600), true, {wire::kPingAsk, 0, 55, 77, 600}},
      {"reply", PingBytes(wire::kPingReply, 0, 77, 55, 500), true,
       {wire::kPingReply, 0, 77, 55, 500}},
      {"the zero field carried", PingBytes(wire::kPingAsk, 9, 1, 2, 300), true,
       {wire::kPingAsk, 9, 1, 2, 300}},
      {"largest numbers", PingBytes(wire::kPingAsk, 0, 0xFFFFFFFF, 0xFFFFFFFE, 0xFFFF), true,
       {wire::kPingAsk, 0, 0xFFFFFFFF, 0xFFFFFFFE, 0xFFFF}},
      {"empty", {}, false, {}},
      {"one byte short", Cut(good, wire::kPingSize - 1), false, {}},
      {"one byte long", Cat(good, {0}), false, {}},
      {"wrong first magic byte", with(0, 'X'), false, {}},
      {"frame magic", with(1, 'V'), false, {}},
      {"unknown kind", withKind(1021), false, {}},
      {"kind 0", withKind(0), false, {}},
      {"padding set", with(6, 1), false, {}},
      {"reserved set", with(19, 0x80), false, {}},
      {"offline notice that is not offline", withKind(wire::kPingOffline), false, {}},
  };
  for (const Case& c : cases) {
    wire::Ping p;
    // No datagram that DecodePing accepts carries this kind, so finding it afterwards proves that
    // a refusal wrote nothing.
    p.kind = 0xEEEE;
    const bool ok = wire::DecodePing(c.bytes.data(), c.bytes.size(), &p);
    ASSERT_EQ(ok, c.ok) << c.name;
    if (!ok) {
      EXPECT_EQ(p.kind, 0xEEEE) << c.name << ": a refusal leaves the output alone";
      continue;
    }
    EXPECT_EQ(p.kind, c.want.kind) << c.name;
    EXPECT_EQ(p.zero, c.want.zero) << c.name;
    EXPECT_EQ(p.from, c.want.from) << c.name;
    EXPECT_EQ(p.to, c.want.to) << c.name;
    EXPECT_EQ(p.status, c.want.status) << c.name;
  }
}

TEST(WirePing, RefusesToEncodeWhatNoReceiverTakes) {
  struct Case {
    const char* name;
    uint16_t kind;
    uint16_t status;
    size_t outSize;
    size_t want;
  } cases[] = {
      {"notice", wire::kPingOnline, 400, wire::kPingSize, wire::kPingSize},
      {"unknown kind", 1040, 300, wire::kPingSize, 0},
      {"kind 0", 0, 300, wire::kPingSize, 0},
      {"offline notice that is not offline", wire::kPingOffline, 300, wire::kPingSize, 0},
      {"output too small", wire::kPingAsk, 300, wire::kPingSize - 1, 0},
  };
  for (const Case& c : cases) {
    // from, to and zero stay 0: EncodePing judges the kind, the status and the room, not the
    // member numbers.
    wire::Ping p;
    p.kind = c.kind;
    p.status = c.status;
    // Larger than any case needs; the limit under test is the outSize passed, so the 19-byte case
    // is refused although the array has room.
    uint8_t out[64];
    EXPECT_EQ(wire::EncodePing(p, out, c.outSize), c.want) << c.name;
  }
}

}  // namespace
