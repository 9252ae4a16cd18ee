// The byte formats: list.dat records, received event records, the pending-message file and
// the communication log, each with cut-short and over-long input.
#include <gtest/gtest.h>

#include "proto/event.h"
#include "roster/listfile.h"
#include "roster/logfile.h"
#include "roster/test_fakes.h"
#include "roster/userinfo.h"

namespace {

using namespace rollo_test;

// A record takes 604 bytes, and whatever is left after the last whole one is counted in trailing,
// not parsed. With 1300 bytes, two records use 1208 and 92 remain; 603 bytes give no record at
// all.
TEST(ListFileFormat, WholeRecordsOnly) {
  struct Case {
    size_t size;
    size_t records;
    size_t trailing;
  } cases[] = {{0, 0, 0}, {603, 0, 603}, {604, 1, 0}, {1208, 2, 0}, {1300, 2, 92}};
  for (const auto& c : cases) {
    std::vector<uint8_t> bytes(c.size, 0);
    const auto f = rollo::ParseListFile(bytes.data(), bytes.size());
    EXPECT_EQ(f.records.size(), c.records) << c.size;
    EXPECT_EQ(f.trailing, c.trailing) << c.size;
  }
  // A null pointer gives no records even though the size claims one whole record.
  EXPECT_TRUE(rollo::ParseListFile(nullptr, 604).records.empty());
}

TEST(ListFileFormat, RecordsRoundTripVerbatimExceptUnendedText) {
  USER_INFO_STRUCT a = Member(0x01020304, "alpha", 0x0a0b0c0d);
  // Unusual values are set on purpose: a negative zip code and marks at two distant places in
  // reserved, so a shifted, shortened or reinterpreted copy fails the whole-record comparison
  // below.
  a.zipCode = -5;
  a.gender = 2;
  a.reserved[0] = 0x99;
  a.reserved[259] = 0x77;
  std::vector<const USER_INFO_STRUCT*> in = {&a};
  const auto bytes = rollo::BuildListFile(in);
  ASSERT_EQ(bytes.size(), 604u);
  EXPECT_EQ(bytes[0], 0x04);  // little-endian number
  EXPECT_EQ(bytes[340], 0x0d);  // address as stored
  const auto f = rollo::ParseListFile(bytes.data(), bytes.size());
  ASSERT_EQ(f.records.size(), 1u);
  EXPECT_EQ(memcmp(&f.records[0], &a, 604), 0);

  // With every byte 'x' no text field has an end, so the parser has to put a zero in each. That
  // zero costs the last character: nick reads 20 characters and webPage 75, instead of running on
  // into the next field.
  std::vector<uint8_t> raw(604, 'x');
  const auto g = rollo::ParseListFile(raw.data(), raw.size());
  ASSERT_EQ(g.records.size(), 1u);
  EXPECT_EQ(strlen(g.records[0].nick), 20u);
  EXPECT_EQ(strlen(g.records[0].webPage), 75u);
  EXPECT_EQ(g.records[0].reserved[0], 'x');  // not text: carried unchanged
}

TEST(UserInfo, TemporaryRecord) {
  const USER_INFO_STRUCT t = rollo::TemporaryUserInfo(123456, 0x0100007f);
  EXPECT_EQ(t.number, 123456u);
  EXPECT_STREQ(t.nick, "123456");
  EXPECT_EQ(t.address, 0x0100007fu);
  EXPECT_EQ(t.email[0], 0);
  // The nick is the number printed as a signed 32-bit value, so 0xFFFFFFFF becomes -1.
  EXPECT_STREQ(rollo::TemporaryUserInfo(0xFFFFFFFF, 0).nick, "-1");
}

// Appends the parts in the order given, which lets a case place a bad record between good ones.
std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(EventFileFormat, ReadsUntilTheFirstBadRecord) {
  // The explicit lengths keep the terminating zero in the payload; built from the bare literal,
  // the string would stop before it.
  const auto one = Record(PK_MESSAGE, 5, std::string("one\0", 4));
  const auto two = Record(PK_MESSAGE, 5, std::string("second\0", 7));
  // One byte over the limit, while the next record sits exactly on it. In the cases a good record
  // follows this one and must not be returned, which shows that reading stops there and does not
  // skip ahead.
  const auto big = Record(PK_MESSAGE, 5, std::string(2001, 'b'));
  const auto limit = Record(PK_MESSAGE, 5, std::string(2000, 'l'));
  // The header still announces the full payload, so the record is one byte short of its own
  // length.
  std::vector<uint8_t> cutPayload = two;
  cutPayload.pop_back();
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    size_t records;
    // Null for the empty input, where there is no recs[0] to compare.
    const std::vector<uint8_t>* first;
  } cases[] = {
      {"empty", {}, 0, nullptr},
      {"two whole", Join({one, two}), 2, &one},
      {"header cut short", Join({one, std::vector<uint8_t>(two.begin(), two.begin() + 10)}), 1, &one},
      {"payload cut short", Join({one, cutPayload}), 1, &one},
      {"length above 2000 ends it", Join({one, big, two}), 1, &one},
      {"length 2000 is kept", Join({limit, one}), 2, &limit},
  };
  for (const auto& c : cases) {
    const auto recs = proto::ParseEventFile(c.bytes.data(), c.bytes.size());
    ASSERT_EQ(recs.size(), c.records) << c.what;
    if (c.first) EXPECT_EQ(recs[0], *c.first) << c.what;
  }
  // The joined buffer is a temporary that lives until the end of this statement, long enough for
  // the parse to read it.
  const auto both = proto::ParseEventFile(Join({one, two}).data(), one.size() + two.size());
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[1], two);
}

TEST(EventFileFormat, OnlyMessagesAreWritten) {
  rollo::EventQueue q;
  const auto m1 = Record(PK_MESSAGE, 5, "a");
  const auto inv = Record(PK_CHAT_INVITE, 5, "chat");
  const auto m2 = Record(PK_MESSAGE, 5, "b");
  // The invitation stands between the two messages, so the expected bytes show both that it is
  // left out and that the messages keep their order.
  for (const auto* r : {&m1, &inv, &m2})
    q.push_back(std::make_unique<CEvent>(r->data(), static_cast<uint32_t>(r->size()), 0, 0));
  EXPECT_EQ(rollo::BuildEventFile(q), Join({m1, m2}));
}

TEST(LogFileFormat, RecordLayout) {
  // The length 3 counts the zero after "hi". The record is a 4-byte length, a 4-byte outgoing
  // flag, an 8-byte time, the text and 4 zero bytes: 4 + 4 + 8 + 3 + 4 = 23, with numbers stored
  // low byte first.
  const auto rec = rollo::BuildLogRecord("hi", 3, true, 0x1122334455667788ull);
  ASSERT_EQ(rec.size(), 23u);
  const std::vector<uint8_t> expected = {3, 0, 0, 0, 1, 0, 0, 0, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33,
                                         0x22, 0x11, 'h', 'i', 0, 0, 0, 0, 0};
  EXPECT_EQ(rec, expected);
  // A negative length and a null text both count as empty text, leaving the 16-byte header and the
  // 4 closing zeros.
  EXPECT_EQ(rollo::BuildLogRecord("x", -4, false, 0).size(), 20u);
  EXPECT_EQ(rollo::BuildLogRecord(nullptr, 10, false, 0).size(), 20u);
}

TEST(LogFileFormat, OverlongTextIsCutToWhatReadersAccept) {
  const std::string text(3000, 'q');
  // 3000 bytes are cut to 2040, the longest text the reader takes, since a longer one would end
  // the reading there. The last of the 2040 reads back as zero, so 2039 letters remain.
  const auto rec = rollo::BuildLogRecord(text.data(), 3000, false, 7);
  ASSERT_EQ(rec.size(), 20u + 2040);
  const auto entries = rollo::ParseLogFile(rec.data(), rec.size());
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].text.size(), 2040u);
  EXPECT_EQ(entries[0].text.back(), 0);
}

TEST(LogFileFormat, ReadsUntilTheFirstBadRecord) {
  const auto in = rollo::BuildLogRecord("in", 3, false, 100);
  const auto out = rollo::BuildLogRecord("out", 4, true, 200);
  auto tooLong = rollo::BuildLogRecord("x", 1, false, 0);
  // Low byte first, 0xF9 0x07 is 0x07F9, one above the limit of 2040.
  tooLong[0] = 0xF9;  // 2041
  tooLong[1] = 0x07;
  auto missingTail = out;
  missingTail.pop_back();  // the 4 zero bytes after the text are part of the record
  // The cut header below keeps 15 bytes, one fewer than the 16 that come before the text.
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    size_t entries;
  } cases[] = {
      {"empty", {}, 0},
      {"two", Join({in, out}), 2},
      {"length above 2040 ends it", Join({in, tooLong, out}), 1},
      {"record cut short", Join({in, missingTail}), 1},
      {"header cut short", Join({in, std::vector<uint8_t>(out.begin(), out.begin() + 15)}), 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(rollo::ParseLogFile(c.bytes.data(), c.bytes.size()).size(), c.entries) << c.what;
  const auto two = rollo::ParseLogFile(Join({in, out}).data(), in.size() + out.size());
  ASSERT_EQ(two.size(), 2u);
  EXPECT_FALSE(two[0].outgoing);
  EXPECT_EQ(two[0].time, 100u);
  EXPECT_STREQ(two[0].text.c_str(), "in");
  EXPECT_TRUE(two[1].outgoing);
  EXPECT_EQ(two[1].time, 200u);
}

TEST(LogFileFormat, RewriteKeepsTimesAndEndsEachText) {
  std::vector<rollo::LogEntry> entries(2);
  // The top bit is set and all eight bytes differ, so a time that is narrowed or has its bytes
  // swapped would not compare equal.
  entries[0].time = 0xFFEEDDCCBBAA9988ull;
  entries[0].text = "k";
  entries[1].outgoing = true;
  entries[1].time = 1;
  // The text is written up to its first zero, so the seven bytes here come back as three, "ab" and
  // the zero. The entry "k" above has no zero and gains one.
  entries[1].text = std::string("ab\0junk", 7);
  const auto bytes = rollo::BuildLogFile(entries);
  const auto back = rollo::ParseLogFile(bytes.data(), bytes.size());
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].time, entries[0].time);
  EXPECT_EQ(back[0].text, std::string("k\0", 2));
  EXPECT_EQ(back[1].text, std::string("ab\0", 3));
  EXPECT_TRUE(back[1].outgoing);
}

}  // namespace
