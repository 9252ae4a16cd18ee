// The window-free part of courier under the sanitizers: received text as it is shown, member
// names, the typed KAV# and the meaning of a peer's answer. Records are allocated at exactly
// the size given, so any read past them fails the run.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "outside/courier/msgtext.h"
#include "outside/courier/text_cases.h"

namespace {

using courier::Answer;

// An event record of exactly 16 + payload.size() bytes whose length field says `length`.
std::unique_ptr<uint8_t[]> Record(uint16_t type, uint16_t length, const std::string& payload) {
  // The buffer holds the 16-byte header and the payload and not one byte more. `length` is written
  // as given and never checked against payload.size(), so a case can claim more bytes than the
  // record holds.
  std::unique_ptr<uint8_t[]> r(new uint8_t[16 + payload.size()]);
  memset(r.get(), 0, 16);
  // Both fields are stored low byte first: type 1060 is 0x0424, so r[0] becomes 0x24 and r[1]
  // becomes 0x04.
  r[0] = static_cast<uint8_t>(type);
  r[1] = static_cast<uint8_t>(type >> 8);
  r[2] = static_cast<uint8_t>(length);
  r[3] = static_cast<uint8_t>(length >> 8);
  memcpy(r.get() + 16, payload.data(), payload.size());
  return r;
}

class EventTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(EventTextTest, ShowsThePayloadAsTheEditWants) {
  const TextCase& c = GetParam();
  auto record = Record(1060, c.length, c.payload);
  EXPECT_EQ(courier::EventText(record.get()), c.shown);
}

INSTANTIATE_TEST_SUITE_P(Cases, EventTextTest, ::testing::ValuesIn(kTextCases),
                         [](const ::testing::TestParamInfo<TextCase>& info) {
                           // GoogleTest takes letters, digits and underscores in a parameter name,
                           // so a case called "a b" runs as "a_b". Names must still differ after
                           // this, since duplicates are refused.
                           std::string name;
                           for (const char* p = info.param.name; *p; ++p)
                             name += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

TEST(EventText, NullRecordIsEmpty) { EXPECT_EQ(courier::EventText(nullptr), ""); }

struct NameCase {
  const char* name;
  std::string nick;  // the 21-byte field's leading bytes; the rest stays zero
  uint32_t number;
  const char* who;
  const char* line;
};

// `who` is what WhoName must give and `line` what WhoLine must give. When the nick is empty, blank
// or the number itself, the number stands in for it and is not repeated in brackets.
const NameCase kNameCases[] = {
    {"nick and number", "Fred", 42, "Fred", "Fred (KAV# 42)"},
    {"empty nick gives the number", "", 42, "42", "KAV# 42"},
    {"nick that is the number", "42", 42, "42", "KAV# 42"},
    {"blanks only name nobody", "   ", 7, "7", "KAV# 7"},
    {"controls become spaces", "Fr\x01" "ed\r\n", 5, "Fr ed", "Fr ed (KAV# 5)"},
    {"full field without NUL is cut to 20", std::string(21, 'N'), 9, "NNNNNNNNNNNNNNNNNNNN",
     "NNNNNNNNNNNNNNNNNNNN (KAV# 9)"},
    {"largest number", "", 4294967295u, "4294967295", "KAV# 4294967295"},
    {"the server has a name and no KAV#", "KAV Server", 0, "KAV Server", "KAV Server"},
};

TEST(WhoTest, NamesFitForDisplay) {
  for (const NameCase& c : kNameCases) {
    USER_INFO_STRUCT u = {};
    // Copying at most the field's size lets the 21-character case fill it with no terminator,
    // while a shorter nick ends in the zeros of `u = {}`.
    memcpy(u.nick, c.nick.data(), c.nick.size() < sizeof u.nick ? c.nick.size() : sizeof u.nick);
    u.number = c.number;
    EXPECT_EQ(courier::WhoName(u), c.who) << c.name;
    EXPECT_EQ(courier::WhoLine(u), c.line) << c.name;
  }
}

TEST(MemberNumberTest, AcceptsOnlyAKavNumber) {
  struct Case {
    const char* text;
    bool ok;
    uint32_t number;
  };
  // Blanks around the digits are accepted and blanks between them are not. Zero is refused
  // although it is all digits, and so are signs.
  const Case cases[] = {
      {"1234", true, 1234},
      {"  42\t", true, 42},
      {"4294967295", true, 4294967295u},
      {"4294967296", false, 0},  // one above 32 bits
      {"99999999999999999999999", false, 0},
      {"0", false, 0},
      {"", false, 0},
      {"   ", false, 0},
      {"12a", false, 0},
      {"1 2", false, 0},
      {"-5", false, 0},
      {"+5", false, 0},
  };
  for (const Case& c : cases) {
    uint32_t number = 0;
    EXPECT_EQ(courier::ParseMemberNumber(c.text, &number), c.ok) << '"' << c.text << '"';
    // The number is compared for accepted text alone; what a refused text leaves in it is not laid
    // down here.
    if (c.ok) EXPECT_EQ(number, c.number) << c.text;
  }
  // The odd start value shows that null text leaves the caller's number as it was.
  uint32_t untouched = 77;
  EXPECT_FALSE(courier::ParseMemberNumber(nullptr, &untouched));
  EXPECT_EQ(untouched, 77u);
}

TEST(AnswerTest, OnlyTheTwoAnswerSizesMeanSomething) {
  EXPECT_EQ(courier::ClassifyAnswer(250), Answer::kAway);
  EXPECT_EQ(courier::ClassifyAnswer(1), Answer::kDelivered);
  // A connection closed without a byte gives 0; 2 and 249 lie right beside the two sizes that
  // count, so a range check in place of an exact one would fail.
  for (size_t n : {0, 2, 249}) EXPECT_EQ(courier::ClassifyAnswer(n), Answer::kNone) << n;
}

}  // namespace
