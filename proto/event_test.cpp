// The one reader of event headers: strict for received records, lenient where a payload may
// have been cut short, and the in-process view of a whole record.
#include "proto/event.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Builds a record claiming `length` payload bytes, of which only the first `received` bytes,
// header included, are kept. The two are independent, so a case can claim more than it holds.
std::vector<uint8_t> Record(uint16_t length, size_t received) {
  // Starts at 64 bytes so the header always has room to be written; the cut to `received`, which
  // may fall inside the header, comes last.
  std::vector<uint8_t> buf(64, 0);
  proto::EventHeader h;
  h.type = PK_MESSAGE;
  h.length = length;
  h.sender = 9;
  h.time = 0x0102030405060708ull;
  proto::WriteEventHeader(h, buf.data());
  for (size_t i = 16; i < buf.size(); ++i) buf[i] = static_cast<uint8_t>(i);
  buf.resize(received);
  return buf;
}

// Received sizes include the 16 header bytes: 21 holds a payload of 5 exactly, while 20 holds only
// 4 of them.
TEST(EventHeaderFormat, LengthMustHaveArrived) {
  struct Case {
    const char* what;
    size_t received;
    uint16_t length;
    bool ok;
  } cases[] = {
      {"header only", 16, 0, true},
      {"exact", 21, 5, true},
      {"extra bytes after the record", 40, 5, true},
      {"payload cut short", 20, 5, false},
      {"header cut short", 15, 0, false},
      {"nothing", 0, 0, false},
      {"length far beyond", 16, 0xFFFF, false},
  };
  for (const auto& c : cases) {
    const auto buf = Record(c.length, c.received);
    proto::EventHeader out;
    EXPECT_EQ(proto::ReadEventHeader(buf.data(), buf.size(), &out), c.ok) << c.what;
    // Fields are compared only on success, because a refused record leaves `out` at its defaults.
    if (c.ok) {
      EXPECT_EQ(out.length, c.length);
      EXPECT_EQ(out.sender, 9u);
      EXPECT_EQ(out.time, 0x0102030405060708ull);
    }
  }
}

// Unlike the strict reader, a short payload is accepted here and only lowers held: 19 received
// bytes less 16 of header give 3. Only a short header is refused.
TEST(EventView, HoldsWhatArrivedAndNoMore) {
  struct Case {
    const char* what;
    size_t received;
    uint16_t length;
    bool ok;
    size_t held;
  } cases[] = {
      {"whole", 21, 5, true, 5},
      {"payload cut short", 19, 5, true, 3},
      {"bytes beyond the record", 40, 5, true, 5},
      {"header only", 16, 300, true, 0},
      {"header cut short", 15, 0, false, 0},
  };
  for (const auto& c : cases) {
    const auto buf = Record(c.length, c.received);
    proto::EventView v;
    ASSERT_EQ(proto::ViewEvent(buf.data(), buf.size(), &v), c.ok) << c.what;
    if (!c.ok) continue;
    EXPECT_EQ(v.header.length, c.length) << c.what;
    EXPECT_EQ(v.held, c.held) << c.what;
    // The view points into the caller's buffer rather than copying, so it is valid only as long as
    // that buffer. With the header only, this is the end pointer and held is 0.
    EXPECT_EQ(v.payload, buf.data() + 16) << c.what;
  }
  proto::EventView v;
  // A null record counts as zero bytes whatever size is passed, so it is refused as a short
  // header.
  EXPECT_FALSE(proto::ViewEvent(nullptr, 16, &v));
}

TEST(WholeRecord, ReadsLittleEndianFieldsAtAnyAlignment) {
  // The leading 0xee is filler that shifts the header to index 1. No payload follows although the
  // length says 5: both functions read just the header, and the size of 21 is computed as 16 + 5.
  const uint8_t bytes[17] = {0xee, 0x4c, 0x04, 0x05, 0x00, 0x2a, 0x00, 0x00, 0x80,
                             0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
  const proto::EventHeader h = proto::HeaderOfWholeRecord(bytes + 1);  // odd address on purpose
  EXPECT_EQ(h.type, 1100);  // 0x044c
  EXPECT_EQ(h.length, 5);
  EXPECT_EQ(h.sender, 0x8000002au);
  EXPECT_EQ(h.time, 0x0807060504030201ull);
  EXPECT_EQ(proto::WholeRecordSize(bytes + 1), 21u);
  EXPECT_EQ(proto::WholeRecordSize(nullptr), 0u);
  EXPECT_EQ(proto::HeaderOfWholeRecord(nullptr).type, 0);
}

}  // namespace
