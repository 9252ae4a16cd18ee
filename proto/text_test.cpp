/*
 * Exercises the text helpers mainly at their edges: saturation, cutting, non-ASCII letters and
 * malformed hex. The decimal cases run from a table; the others call the helpers directly. Tests
 * share no state, so they can run in any order.
 */
#include "proto/text.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

struct DecimalCase {
  const char* text;
  int32_t value;
};

TEST(ParseDecimal, ReadsLikeTheSettingsDo) {
  // The lowest value is written -2147483647 - 1 because 2147483648 does not fit a 32-bit int
  // before the minus is applied.
  const DecimalCase cases[] = {
      {"42", 42},
      {"  -17", -17},
      {"\t+8", 8},
      {"12abc", 12},
      {"abc", 0},  // no digit
      {"", 0},
      {"-", 0},
      {" - 5", 0},  // blank after the sign ends the number
      {"0", 0},
      {"2147483647", 2147483647},
      {"2147483648", 2147483647},  // saturates instead of overflowing
      {"99999999999999999999", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"-99999999999999999999", -2147483647 - 1},
      {"65537", 65537},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kav::ParseDecimal(c.text), c.value) << '"' << c.text << '"';
  }
  EXPECT_EQ(kav::ParseDecimal(nullptr), 0);
}

TEST(CopyText, AlwaysTerminatesWithinSize) {
  char field[5];
  // The fill makes sure that an end byte found later was written by CopyText and was not there
  // before.
  std::memset(field, 'x', sizeof(field));
  kav::CopyText(field, sizeof(field), "abcdefgh");
  EXPECT_STREQ(field, "abcd");
  kav::CopyText(field, sizeof(field), nullptr);
  EXPECT_STREQ(field, "");
  // Size 1 has room for the end byte only, so no character is copied.
  char one[1] = {'x'};
  kav::CopyText(one, 1, "abc");
  EXPECT_EQ(one[0], '\0');
}

TEST(ContainsNoCase, FindsAPartInAnyCase) {
  EXPECT_TRUE(kav::ContainsNoCase("Meet at Q2DM1", "q2dm1"));
  EXPECT_TRUE(kav::ContainsNoCase("baseq2", ""));
  EXPECT_FALSE(kav::ContainsNoCase("", "a"));
  EXPECT_FALSE(kav::ContainsNoCase("q2dm", "q2dm1"));
  EXPECT_FALSE(kav::ContainsNoCase("\xC4rger", "\xE4rger")) << "ASCII letters only";
}

TEST(EqualsNoCase, ComparesAsciiLettersOnly) {
  EXPECT_TRUE(kav::EqualsNoCase("NONE", "none"));
  EXPECT_TRUE(kav::EqualsNoCase("NoNe", "NONE"));
  // A trailing blank here and a missing letter below: a common prefix is not equality.
  EXPECT_FALSE(kav::EqualsNoCase("NONE", "NONE "));
  EXPECT_FALSE(kav::EqualsNoCase("NON", "NONE"));
  EXPECT_TRUE(kav::EqualsNoCase("", ""));
}

}  // namespace

namespace {

TEST(Hex, RoundTripsAndRejectsMalformedText) {
  const uint8_t bytes[] = {0x00, 0x01, 0xab, 0xff, 0x7f};
  const std::string hex = kav::HexEncode(bytes, sizeof(bytes));
  EXPECT_EQ(hex, "0001abff7f");
  std::vector<uint8_t> back;
  ASSERT_TRUE(kav::HexDecode(hex.c_str(), &back));
  EXPECT_EQ(back, std::vector<uint8_t>(bytes, bytes + sizeof(bytes)));
  ASSERT_TRUE(kav::HexDecode("ABff", &back));
  EXPECT_EQ(back, (std::vector<uint8_t>{0xab, 0xff}));
  // "abc" is refused for its odd length, the others for a character. "12 4" fails at its second
  // pair, after 0x12 was stored, so the empty check shows that the byte is dropped.
  for (const char* bad : {"abc", "zz", "0g", "12 4"}) {
    EXPECT_FALSE(kav::HexDecode(bad, &back)) << bad;
    EXPECT_TRUE(back.empty());
  }
  EXPECT_FALSE(kav::HexDecode(nullptr, &back));
  EXPECT_TRUE(kav::HexDecode("", &back));
}

}  // namespace
