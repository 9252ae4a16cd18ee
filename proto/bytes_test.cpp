// The shared reader and writer: what a parser of outside input relies on.
#include "proto/bytes.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The 15 bytes are exactly 1 + 2 + 4 + 8, so done() holds at the end only if each call consumed
// its own width.
TEST(Reader, ReadsLittleEndianFieldsInOrder) {
  const uint8_t b[] = {0x01, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 1, 2, 3, 4, 5, 6, 7, 8};
  proto::Reader r(b, sizeof b);
  EXPECT_EQ(r.u8(), 0x01);
  EXPECT_EQ(r.u16(), 0x1234);
  EXPECT_EQ(r.u32(), 0x12345678u);
  EXPECT_EQ(r.u64(), 0x0807060504030201ull);
  EXPECT_TRUE(r.done());
}

TEST(Reader, FailureIsStickyAndNeverReadsPastTheEnd) {
  const uint8_t b[] = {1, 2, 3};
  proto::Reader r(b, sizeof b);
  EXPECT_EQ(r.u32(), 0u);  // one byte short
  EXPECT_TRUE(r.failed());
  EXPECT_EQ(r.u8(), 0);  // even though bytes were left, nothing more is read
  EXPECT_EQ(r.left(), 0u);
  // Filled with x beforehand so that the empty string proves text() clears the buffer even when
  // the reader has already failed.
  char text[4] = {'x', 'x', 'x', 'x'};
  r.text(text, sizeof text);
  EXPECT_STREQ(text, "");
}

TEST(Reader, NullDataHoldsNothing) {
  proto::Reader r(nullptr, 100);
  // The constructor turns the claimed 100 bytes into 0 for a null pointer, so the u8() below fails
  // its length check before anything is dereferenced.
  EXPECT_EQ(r.left(), 0u);
  r.u8();
  EXPECT_TRUE(r.failed());
}

struct TextCase {
  const char* name;
  // Built with an explicit length where the bytes contain NULs, since construction from a plain
  // literal would stop at the first one.
  std::string field;  // exactly the field's bytes
  const char* expected;
};

TEST(Reader, FixedTextFieldsAlwaysComeOutTerminated) {
  const TextCase cases[] = {
      {"short text, zero padded", std::string("ab\0\0\0", 5), "ab"},
      {"full width without NUL is cut by one", "abcde", "abcd"},
      {"bytes after the NUL are not shown", std::string("a\0zzz", 5), "a"},
      {"empty field", std::string(5, '\0'), ""},
  };
  for (const auto& c : cases) {
    proto::Reader r(c.field.data(), c.field.size());
    // Must be as wide as each case's field, 5 bytes: text() consumes the width it is given, so a
    // longer field would leave bytes behind and a shorter one would fail.
    char out[5];
    r.text(out, sizeof out);
    EXPECT_STREQ(out, c.expected) << c.name;
    EXPECT_TRUE(r.done()) << c.name << ": the whole width is consumed";
  }
}

TEST(Reader, CStrStopsAtNulOrEndAndCutsToTheBuffer) {
  const char held[] = {'h', 'e', 'l', 'l', 'o'};
  proto::Reader r(held, sizeof held);  // no NUL at all
  char out[4];
  // The result is the count kept, 3 characters plus the NUL in out[4], while all 5 held bytes are
  // consumed. The cut tail is therefore not left for the next read.
  EXPECT_EQ(r.cstr(out, sizeof out), 3u);
  EXPECT_STREQ(out, "hel");
  EXPECT_FALSE(r.failed());
  EXPECT_EQ(r.left(), 0u);

  const char two[] = "ab\0cd";
  // Size 6 takes in the literal's own final NUL. The first cstr() consumes "ab" and its NUL, 3
  // bytes, so the second starts at "c".
  proto::Reader r2(two, 6);
  char a[8], b[8];
  r2.cstr(a, sizeof a);
  r2.cstr(b, sizeof b);
  EXPECT_STREQ(a, "ab");
  EXPECT_STREQ(b, "cd");
}

TEST(Writer, WritesWhatTheReaderReads) {
  uint8_t buf[32];
  proto::Writer w(buf, sizeof buf);
  w.u16(1060);
  w.u32(0xDEADBEEF);
  w.text("nickname-too-long", 6);
  w.u64(42);
  ASSERT_FALSE(w.failed());
  // 2 + 4 + 6 + 8: the text takes its full width of 6, as 5 characters and a NUL, however long the
  // source is.
  EXPECT_EQ(w.size(), 20u);
  proto::Reader r(buf, w.size());
  EXPECT_EQ(r.u16(), 1060);
  EXPECT_EQ(r.u32(), 0xDEADBEEFu);
  EXPECT_EQ(r.str(6), "nickn");
  EXPECT_EQ(r.u64(), 42u);
  EXPECT_TRUE(r.done());
}

TEST(Writer, OverflowFailsWithoutWritingPastTheBuffer) {
  uint8_t buf[8] = {};
  uint8_t guard = 0xAA;
  // The writer is told of 6 of the 8 bytes. After the first u32 2 remain, so the second is refused
  // whole, leaving buf[4] at 0; the u8 would fit but the sticky flag stops it.
  proto::Writer w(buf, 6);
  w.u32(1);
  w.u32(2);  // does not fit
  w.u8(3);   // nor anything after it
  EXPECT_TRUE(w.failed());
  EXPECT_EQ(w.size(), 4u);
  EXPECT_EQ(buf[4], 0);
  EXPECT_EQ(guard, 0xAA);
}

}  // namespace
