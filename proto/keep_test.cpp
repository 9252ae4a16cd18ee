// The kept-message packets as they come off the wire: what a server and a client accept.
#include <gtest/gtest.h>

#include <string>

#include "proto/keep.h"

namespace {

// Builds the bytes by shifting, without WriteKeepRequest, so the reader and writer are checked
// against an independent layout. The low byte goes first: 10001 is 0x2711 and becomes 11 27 00 00.
std::string Request(uint32_t recipient, uint32_t ticket, const std::string& text) {
  std::string b(8, '\0');
  for (int i = 0; i < 4; ++i) {
    b[i] = static_cast<char>(recipient >> (8 * i));
    b[4 + i] = static_cast<char>(ticket >> (8 * i));
  }
  return b + text;
}

TEST(KeepRequest, ReadsTheTextUpToItsNulOrTheEnd) {
  struct Case {
    const char* name;
    std::string bytes;
    bool ok;
    std::string text;
  } cases[] = {
      {"with its NUL", Request(10001, 7, std::string("hello\0", 6)), true, "hello"},
      {"without a NUL", Request(10001, 7, "hello"), true, "hello"},
      {"bytes after the NUL are not text", Request(10001, 7, std::string("hi\0junk", 7)), true, "hi"},
      {"no text", Request(10001, 7, ""), false, ""},
      {"only a NUL", Request(10001, 7, std::string("\0", 1)), false, ""},
      {"header cut short", std::string("\x11\x27\0\0\x07", 5), false, ""},
      {"nothing", "", false, ""},
  };
  for (const Case& c : cases) {
    proto::KeepRequest r;
    EXPECT_EQ(proto::ReadKeepRequest(c.bytes.data(), c.bytes.size(), &r), c.ok) << c.name;
    // The text is compared for refused requests too, where it must be empty.
    EXPECT_EQ(r.text, c.text) << c.name;
    if (c.ok) {
      EXPECT_EQ(r.recipient, 10001u) << c.name;
      EXPECT_EQ(r.ticket, 7u) << c.name;
    }
  }
}

// The buffer holds 16 bytes. "hello" needs 8 + 5 = 13 and fits; the 15-character text needs 23 and
// gives 0. The 13 also shows that no NUL is written after the text.
TEST(KeepRequest, WritesWhatItReadsAndRefusesWhatDoesNotFit) {
  char out[16];
  EXPECT_EQ(proto::WriteKeepRequest(10001, 7, "hello", out, sizeof out), 13u);
  EXPECT_EQ(std::string(out, 13), Request(10001, 7, "hello"));
  EXPECT_EQ(proto::WriteKeepRequest(10001, 7, "a text too long", out, sizeof out), 0u);
}

// An answer carries the ticket before the recipient, the reverse of a request. The byte strings
// are given explicit lengths because they contain zeros that would otherwise end them early.
// Result 0xee is unknown and must come back as kKeepFailed.
TEST(KeepAnswer, NeedsNineBytesAndReadsUnknownResultsAsFailed) {
  struct Case {
    std::string bytes;
    bool ok;
    uint8_t result;
  } cases[] = {
      {std::string("\x07\0\0\0\x11\x27\0\0\x00", 9), true, kKeepStored},
      {std::string("\x07\0\0\0\x11\x27\0\0\x04", 9), true, kKeepTooLong},
      {std::string("\x07\0\0\0\x11\x27\0\0\x04later", 14), true, kKeepTooLong},  // room to grow
      {std::string("\x07\0\0\0\x11\x27\0\0\xee", 9), true, kKeepFailed},
      {std::string("\x07\0\0\0\x11\x27\0\0", 8), false, 0},
  };
  for (const auto& c : cases) {
    KEEP_ANSWER_STRUCT a;
    EXPECT_EQ(proto::ReadKeepAnswer(c.bytes.data(), c.bytes.size(), &a), c.ok) << c.bytes.size();
    // This holds for the 8-byte answer as well, whose result must be 0 after the refusal.
    EXPECT_EQ(a.result, c.result);
    if (c.ok) {
      EXPECT_EQ(a.ticket, 7u);
      EXPECT_EQ(a.recipient, 10001u);
    }
  }
}

}  // namespace
