// The patch protocol's portable half: framing both ways, the receive buffer over a stream cut
// at every place, the signed offer, the status texts and the socket error names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "proto/patch/buildtag.h"
#include "proto/patch/patchwire.h"

namespace {

using patchwire::PacketBuffer;
using Bytes = std::vector<uint8_t>;

// Uses EXPECT_TRUE because gtest's ASSERT macros return without a value, which a function
// returning Bytes can't do. If framing fails, the test is marked failed and the caller carries on
// with an empty result.
Bytes Framed(uint16_t type, const Bytes& payload) {
  Bytes out;
  EXPECT_TRUE(patchwire::Frame(type, payload.data(), payload.size(), &out));
  return out;
}

// 1065 is 0x0429, so it goes out as 29 04; 1080 is 0x0438, so 38 04. A packet without payload is
// still a full 4-byte header with length 0.
TEST(PatchFrame, HeaderIsTypeThenLengthLittleEndian) {
  EXPECT_EQ(Framed(1065, {35, 0, 0, 0}), (Bytes{0x29, 0x04, 4, 0, 35, 0, 0, 0}));
  EXPECT_EQ(Framed(1080, {}), (Bytes{0x38, 0x04, 0, 0}));
  // One byte above kMaxPayload. The 9 already in out must survive the refusal, so a caller never
  // sends a half-built frame.
  Bytes big(2049, 1), out{9};
  EXPECT_FALSE(patchwire::Frame(1, big.data(), big.size(), &out));
  EXPECT_EQ(out, Bytes{9});
}

struct StreamCase {
  const char* name;
  std::vector<Bytes> receives;  // what each receive brings
  // Runs parallel to receives: the test reads handled[i] for every receive, so both lists need the
  // same number of entries, with {} where no packet is complete yet.
  std::vector<std::vector<uint16_t>> handled;  // packet types handled after each receive
  // The state returned by the Drain after the last receive; earlier states are not compared.
  PacketBuffer::State last;
};

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::vector<StreamCase> StreamCases() {
  const Bytes a = Framed(1070, {});
  // 68 bytes is the offer without a build: 4 of size and 64 of signature. Framed, b is 72 bytes
  // long.
  const Bytes b = Framed(1090, Bytes(68, 7));
  const Bytes ab = Cat({a, b});
  Bytes huge = {0x01, 0x00, 0x01, 0x08};  // length 2049
  Bytes exact = {0x01, 0x00, 0x00, 0x08};  // length 2048: never fits beside its header
  // The cuts in b fall inside the header (3 of 4 bytes, half the length field missing) and inside
  // the payload (30 bytes, so 26 of 68). A blocked stream still hands out the good packet ahead of
  // the bad header. The largest payload is 2044, since 2044 + 4 fills the 2048-byte buffer
  // exactly.
  return {
      {"two_packets_in_one_receive", {ab}, {{1070, 1090}}, PacketBuffer::State::kWaiting},
      {"split_header", {Bytes(b.begin(), b.begin() + 3), Bytes(b.begin() + 3, b.end())},
       {{}, {1090}}, PacketBuffer::State::kWaiting},
      {"split_payload", {Bytes(b.begin(), b.begin() + 30), Bytes(b.begin() + 30, b.end())},
       {{}, {1090}}, PacketBuffer::State::kWaiting},
      {"one_and_a_half", {Cat({a, Bytes(b.begin(), b.begin() + 10)}), Bytes(b.begin() + 10, b.end())},
       {{1070}, {1090}}, PacketBuffer::State::kWaiting},
      {"length_above_the_buffer", {Cat({a, huge})}, {{1070}}, PacketBuffer::State::kBlocked},
      {"length_of_exactly_2048", {exact}, {{}}, PacketBuffer::State::kBlocked},
      {"largest_that_fits", {Framed(7, Bytes(2044, 3))}, {{7}}, PacketBuffer::State::kWaiting},
  };
}

// The instantiated suite is called Cases/PatchStream, so the plain TESTs below can share the name
// PatchStream without mixing fixtures.
class PatchStream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(PatchStream, CutsPacketsOutInOrder) {
  const StreamCase& c = GetParam();
  // One buffer lives through all receives of a case, so bytes left over from one receive must join
  // up with the next.
  PacketBuffer buffer;
  PacketBuffer::State state = PacketBuffer::State::kWaiting;
  for (size_t i = 0; i < c.receives.size(); ++i) {
    // A short Append would lose bytes of the stream and make the later comparisons meaningless, so
    // the case stops here.
    ASSERT_EQ(buffer.Append(c.receives[i].data(), c.receives[i].size()), c.receives[i].size());
    std::vector<PacketBuffer::Packet> got;
    state = buffer.Drain(&got);
    std::vector<uint16_t> types;
    for (const auto& p : got) types.push_back(p.type);
    EXPECT_EQ(types, c.handled[i]) << "after receive " << i;
  }
  EXPECT_EQ(state, c.last);
}

INSTANTIATE_TEST_SUITE_P(Cases, PatchStream, ::testing::ValuesIn(StreamCases()),
                         [](const ::testing::TestParamInfo<StreamCase>& info) {
                           // gtest builds the test name from this, so case names must be unique
                           // and hold only letters, digits and underscores.
                           return std::string(info.param.name);
                         });

// The stream is 4 + 72 + 7 = 83 bytes, which gives 84 cuts. Cut 0 and cut 83 make one of the two
// appends empty, which must do no harm.
TEST(PatchStream, EveryCutOfAStreamGivesThePacketsAndPayloadsOnce) {
  const Bytes stream = Cat({Framed(1070, {}), Framed(1090, Bytes(68, 0x5A)), Framed(1075, {1, 2, 3})});
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    PacketBuffer buffer;
    // Shared by both drains: Drain has to add to the list, not replace it. With a cut at 4, the
    // first drain yields 1070 and the second adds the other two.
    std::vector<PacketBuffer::Packet> got;
    buffer.Append(stream.data(), cut);
    buffer.Drain(&got);
    buffer.Append(stream.data() + cut, stream.size() - cut);
    buffer.Drain(&got);
    // Must be an ASSERT, as the lines below index got[1] and got[2].
    ASSERT_EQ(got.size(), 3u) << cut;
    EXPECT_EQ(got[1].payload, Bytes(68, 0x5A));
    EXPECT_EQ(got[2].payload, (Bytes{1, 2, 3}));
    EXPECT_EQ(buffer.held(), 0u);
  }
}

// Append takes what fits and reports it: 2048 of 3000 bytes. The caller has to keep the other 952
// itself.
TEST(PatchStream, AFullBufferTakesNoMore) {
  PacketBuffer buffer;
  Bytes junk(3000, 0);
  EXPECT_EQ(buffer.Append(junk.data(), junk.size()), 2048u);
  EXPECT_EQ(buffer.Room(), 0u);
}

TEST(PatchOffer, SizeThenSignature) {
  patchwire::Offer o;
  o.size = 123456;
  // A different value in each byte, so a signature shifted or reordered on the way shows up.
  for (size_t i = 0; i < sizeof o.signature; ++i) o.signature[i] = static_cast<uint8_t>(i);
  const Bytes payload = patchwire::OfferPayload(o);
  // With build 0 the payload ends after the signature: 4 + 64 bytes, no zero build appended.
  ASSERT_EQ(payload.size(), 68u);
  // 123456 is 0x0001E240, so the little-endian size bytes are 40 E2 01 00.
  EXPECT_EQ(payload[0], 0x40);
  EXPECT_EQ(payload[2], 0x01);
  patchwire::Offer back;
  ASSERT_EQ(patchwire::ParseOffer(payload.data(), payload.size(), &back), patchwire::OfferError::kOk);
  EXPECT_EQ(back.size, 123456u);
  EXPECT_EQ(0, memcmp(back.signature, o.signature, sizeof o.signature));
}

// Under 4 bytes there is no size to read; from 4 to 67 the signature is incomplete. Only with 68
// bytes or more is the size itself judged, and the 64 MiB limit is inclusive.
TEST(PatchOffer, RefusesWhatCannotBeAVerifiableUpdate) {
  using E = patchwire::OfferError;
  struct Case {
    Bytes payload;
    E error;
  } cases[] = {
      {{}, E::kShort},
      {{1, 2, 3}, E::kShort},
      {{0, 4, 0, 0}, E::kNoSignature},  // the unsigned form an old server sends
      {Cat({{0, 4, 0, 0}, Bytes(63, 1)}), E::kNoSignature},
      {Cat({{0, 0, 0, 0}, Bytes(64, 1)}), E::kEmpty},
      {Cat({{1, 0, 0, 4}, Bytes(64, 1)}), E::kTooLarge},  // 64 MiB + 1
      {Cat({{0, 0, 0, 4}, Bytes(64, 1)}), E::kOk},        // 64 MiB exactly
      {Cat({{0, 4, 0, 0}, Bytes(80, 1)}), E::kOk},        // room for more later
  };
  for (const Case& c : cases) {
    patchwire::Offer o;
    EXPECT_EQ(patchwire::ParseOffer(c.payload.data(), c.payload.size(), &o), c.error) << c.payload.size();
  }
}

TEST(PatchOffer, CarriesTheBuildAfterTheSignatureForNewPatchersOnly) {
  patchwire::Offer o;
  o.size = 3000;
  o.build = 147;
  const Bytes payload = patchwire::OfferPayload(o);
  // 4 bytes of size, 64 of signature and 4 of build.
  ASSERT_EQ(payload.size(), 72u);
  EXPECT_EQ(Bytes(payload.end() - 4, payload.end()), (Bytes{147, 0, 0, 0}));
  patchwire::Offer back;
  ASSERT_EQ(patchwire::ParseOffer(payload.data(), payload.size(), &back), patchwire::OfferError::kOk);
  EXPECT_EQ(back.build, 147u);
  // An older server's offer names no build.
  ASSERT_EQ(patchwire::ParseOffer(payload.data(), 68, &back), patchwire::OfferError::kOk);
  // back still held 147 from the parse before, so ParseOffer must reset the build when the payload
  // has none.
  EXPECT_EQ(back.build, 0u);
}

// The offered build must be strictly greater than the installed one, which also refuses build 0
// over an unknown installation. An empty refusal text means the offer is taken.
TEST(PatchOffer, OnlyANewerBuildThanTheInstalledOneIsTaken) {
  struct Case {
    uint32_t offered, installed;
    bool taken;
  } cases[] = {
      {147, 146, true},
      {147, 0, true},     // no build known: the signature still binds the build offered
      {146, 146, false},  // the same build served again
      {140, 146, false},  // an older signed release replayed
      {0, 146, false},    // an older server names no build
      {0, 0, false},
  };
  for (const Case& c : cases) {
    patchwire::Offer o;
    o.build = c.offered;
    const std::string why = patchwire::OfferRefusal(o, patchwire::UpdateKind::kClient, c.installed);
    EXPECT_EQ(why.empty(), c.taken) << c.offered << " over " << c.installed << ": " << why;
  }
  patchwire::Offer o;
  o.build = 35;
  EXPECT_EQ(patchwire::OfferRefusal(o, patchwire::UpdateKind::kPatcher, 36),
            "The Patch Server offered patcher build 35, but build 36 is installed: an update never goes back. "
            "Nothing was installed.");
}

TEST(PatchStatement, BindsTheDigestTheKindAndTheBuild) {
  uint8_t digest[32];
  // Bytes A0 to BF, all different, so a digest copied in the wrong order would fail.
  for (int i = 0; i < 32; ++i) digest[i] = static_cast<uint8_t>(0xA0 + i);
  const auto s = patchwire::Statement(digest, patchwire::UpdateKind::kPatcher, 0x01020304);
  EXPECT_EQ(Bytes(s.begin(), s.begin() + 32), Bytes(digest, digest + 32));
  // The kind sits at offset 32, then the build with its low byte first: 0x01020304 becomes 4, 3,
  // 2, 1.
  EXPECT_EQ(Bytes(s.begin() + 32, s.end()), (Bytes{'P', 4, 3, 2, 1}));
  EXPECT_NE(s, patchwire::Statement(digest, patchwire::UpdateKind::kClient, 0x01020304));
}

// Repeats of one build count as one find, while two different builds give no answer. The tag after
// 3 filler bytes shows that the search can't assume alignment.
TEST(PatchBuildTag, FindsOneBuildAndNeverGuesses) {
  auto tag = [](uint32_t build) {
    const patchwire::BuildTag t = patchwire::MakeBuildTag(build);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&t);
    return Bytes(p, p + sizeof t);
  };
  const Bytes good = tag(147), cut(good.begin(), good.end() - 1);
  Bytes wrongCheck = good;
  // Flips a single bit behind the 8-byte magic, so the magic still matches and only the check can
  // reject the tag.
  wrongCheck[12] ^= 1;
  using R = patchwire::TagResult;
  struct Case {
    const char* what;
    Bytes program;
    R result;
    uint32_t build;
  } cases[] = {
      {"one tag", Cat({Bytes(100, 'x'), tag(147), Bytes(9, 'y')}), R::kFound, 147},
      {"at the very end", Cat({Bytes(3, 'x'), tag(9)}), R::kFound, 9},
      {"the same tag twice", Cat({tag(147), Bytes(5, 0), tag(147)}), R::kFound, 147},
      {"no tag", Bytes(500, 'K'), R::kNone, 0},
      {"the magic alone", Bytes{'K', 'A', 'V', 'b', 'u', 'i', 'l', 'd', 0, 0, 0, 0, 0, 0, 0, 0}, R::kNone, 0},
      {"a check that does not match", wrongCheck, R::kNone, 0},
      {"cut short", cut, R::kNone, 0},
      {"two builds", Cat({tag(146), tag(147)}), R::kAmbiguous, 0},
  };
  for (const Case& c : cases) {
    // Starts at 0 and is expected to be 0 still whenever no single build is found.
    uint32_t build = 0;
    EXPECT_EQ(patchwire::FindBuildTag(c.program.data(), c.program.size(), &build), c.result) << c.what;
    EXPECT_EQ(build, c.build) << c.what;
  }
}

TEST(PatchSignatureDer, TakesOpenSslsFormApart) {
  // r with a leading zero (its top bit set), s short: both come out 32 bytes, right-aligned.
  Bytes r(32, 0x11), s(31, 0x22);
  // With the top bit set, DER needs a 00 in front to keep the number positive, hence the length
  // 0x21 (33) for a 32-byte r.
  r[0] = 0x91;
  Bytes der = Cat({{0x30, 0x44, 0x02, 0x21, 0x00}, r, {0x02, 0x1F}, s});
  // The sequence length excludes its own two bytes: 70 - 2 = 68, or 0x44.
  der[1] = static_cast<uint8_t>(der.size() - 2);
  uint8_t out[64];
  ASSERT_TRUE(patchwire::SignatureFromDer(der.data(), der.size(), out));
  EXPECT_EQ(Bytes(out, out + 32), r);
  // s has 31 bytes, so its half of the output starts with one zero of padding.
  EXPECT_EQ(out[32], 0);
  EXPECT_EQ(Bytes(out + 33, out + 64), s);

  // In the last two entries the outer lengths add up (0x26 = 35 + 3, 0x06 = 3 + 3), so the refusal
  // comes from the integer itself and not from the framing.
  const Bytes bad[] = {
      {},
      {0x30, 0x00},
      Bytes(der.begin(), der.end() - 1),                      // cut short
      Cat({der, {0}}),                                        // a byte too many
      Cat({{0x30, 0x26, 0x02, 0x21, 0x01}, r, {0x02, 0x01, 0x01}}),  // r of 33 significant bytes
      {0x30, 0x06, 0x02, 0x01, 0x81, 0x02, 0x01, 0x01},       // negative r
  };
  for (const Bytes& b : bad) EXPECT_FALSE(patchwire::SignatureFromDer(b.data(), b.size(), out)) << b.size();
}

TEST(PatchTexts, StatusLines) {
  EXPECT_EQ(patchwire::SizeText(2048), "Update size: 2.00KB");
  // 1024 bytes in 500 ms is 1 KB in half a second, so 2.00KB/sec.
  EXPECT_EQ(patchwire::ProgressText(1024, 4096, 500), "1.00KB of 4.00KB Total (2.00KB/sec)");
  // The first chunk in the same millisecond as the start: no rate yet, the rest still right.
  EXPECT_EQ(patchwire::ProgressText(4096, 4096, 0), "4.00KB of 4.00KB Total (0.00KB/sec)");
  // 4095 of 4096 is 99.97 percent, cut down to 99: 100 appears only once everything has arrived,
  // and more than the offered size stays at 100.
  EXPECT_EQ(patchwire::ProgressPercent(4095, 4096), 99);
  EXPECT_EQ(patchwire::ProgressPercent(4096, 4096), 100);
  EXPECT_EQ(patchwire::ProgressPercent(5000, 4096), 100);
}

// Codes in gaps of the table, such as 10000 and 10072, must get the fallback text just like 0 and
// negative ones.
TEST(PatchTexts, SocketErrorNames) {
  struct Case {
    int code;
    const char* text;
  } cases[] = {
      {10048, "WSAEADDRINUSE (Address already in use.)"},
      {10004, "WSAEINTR (Interrupted function call.)"},
      {10009, "WSAEBADF"},
      {10071, "WSAEREMOTE"},
      {10093, "WSANOTINITIALISED (Successful WSAStartup not yet performed.)"},
      {11004, "WSANO_DATA (Valid name, no data record of requested type.)"},
      {10000, "Undefined Error Code"},
      {10072, "Undefined Error Code"},
      {0, "Undefined Error Code"},
      {-1, "Undefined Error Code"},
  };
  for (const Case& c : cases) EXPECT_STREQ(patchwire::SocketErrorName(c.code), c.text) << c.code;
}

TEST(PatchTexts, StampedBoxes) {
  EXPECT_EQ(patchwire::StampedText('S', 9, 5, 7, "Unable to connect.", "WSAECONNREFUSED (Connection refused.) (EC:10061)"),
            "[S 09:05:07]\tUnable to connect.\n\t\tWSAECONNREFUSED (Connection refused.) (EC:10061)\n");
  // 400 characters are cut to 299, and an empty detail still leaves its tabs and line end in
  // place.
  const std::string cut = patchwire::StampedText('E', 23, 59, 59, std::string(400, 'x'), "");
  EXPECT_EQ(cut, "[E 23:59:59]\t" + std::string(299, 'x') + "\n\t\t\n");
}

}  // namespace
