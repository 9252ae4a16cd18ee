// The search wizard's rules, natively under the sanitizers: the request the criteria page
// sends, a result made fit for the list, and the contact made from a row.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "wizards/search_rules.h"

namespace {

using enrol::SearchMethod;

// The unchosen boxes hold text in several cases, so a request that picked up a wrong box fails on
// that field. The inputs are listed as method, e-mail, nickname, first name, last name and number.
TEST(SearchRequest, OnlyTheChosenMethodsBoxesAreRead) {
  struct Case {
    const char* what;
    enrol::SearchCriteria in;
    bool sent;
    uint32_t number;
    const char *email, *nick, *first, *last;
  } cases[] = {
      {"e-mail", {SearchMethod::kEmail, "bob@x.org", "typed", "names", "here", "12"}, true, 0,
       "bob@x.org", "", "", ""},
      {"names after switching away from them: only the e-mail",
       {SearchMethod::kEmail, "", "bob", "Bob", "B", ""}, false, 0, "", "", "", ""},
      {"names", {SearchMethod::kNames, "a@b", "bo", "", "Builder", "5"}, true, 0, "", "bo", "",
       "Builder"},
      {"number", {SearchMethod::kNumber, "a@b", "bo", "", "", "10001"}, true, 10001, "", "", "",
       ""},
      {"number 0 is empty", {SearchMethod::kNumber, "", "", "", "", "0"}, false, 0, "", "", "", ""},
      {"number read from 9 characters", {SearchMethod::kNumber, "", "", "", "", "1234567890"},
       true, 123456789, "", "", "", ""},
      {"number text that is no number", {SearchMethod::kNumber, "", "", "", "", "abc"}, false, 0,
       "", "", "", ""},
      {"nothing", {SearchMethod::kNames, "", "", "", "", ""}, false, 0, "", "", "", ""},
  };
  for (const Case& c : cases) {
    // Left uninitialised on purpose of the checks below: the fields are compared even where false
    // is expected, which holds only because BuildSearchRequest clears the record before filling
    // it.
    SEARCH_INFO_STRUCT r;
    EXPECT_EQ(enrol::BuildSearchRequest(c.in, &r), c.sent) << c.what;
    EXPECT_EQ(r.number, c.number) << c.what;
    EXPECT_STREQ(r.email, c.email) << c.what;
    EXPECT_STREQ(r.nick, c.nick) << c.what;
    EXPECT_STREQ(r.firstName, c.first) << c.what;
    EXPECT_STREQ(r.lastName, c.last) << c.what;
  }
}

TEST(SearchRequest, LongTextsAreCutToTheBoxLimits) {
  // 200 characters exceed every field, so each length below comes from the cut and not from the
  // input.
  const std::string longText(200, 'x');
  SEARCH_INFO_STRUCT r;
  ASSERT_TRUE(enrol::BuildSearchRequest({SearchMethod::kEmail, longText, "", "", "", ""}, &r));
  EXPECT_EQ(std::strlen(r.email), 50u);
  ASSERT_TRUE(enrol::BuildSearchRequest({SearchMethod::kNames, "", longText, longText, longText, ""}, &r));
  EXPECT_EQ(std::strlen(r.nick), 20u);
  EXPECT_EQ(std::strlen(r.firstName), 25u);
  EXPECT_EQ(std::strlen(r.lastName), 25u);
}

// Lays out a 128-byte result by hand: the number in the first 4 bytes, the e-mail from offset 4
// and the nickname from offset 55. That leaves 51 bytes for the e-mail, so pass at most 50
// characters to keep its terminator. Nothing here checks the lengths, and the names stay empty.
std::vector<uint8_t> Payload(uint32_t number, const char* email, const char* nick) {
  std::vector<uint8_t> p(128, 0);
  std::memcpy(p.data(), &number, 4);
  std::memcpy(p.data() + 4, email, std::strlen(email));
  std::memcpy(p.data() + 55, nick, std::strlen(nick));
  return p;
}

TEST(SearchResult, TextsAreCutAndCleanedWithinTheirFields) {
  enrol::ResultRow row;
  // The tab in the nickname is a control character, and the row must show it as a space.
  auto p = Payload(10001, "bob@example.org", "Bobby\tB");
  ASSERT_TRUE(enrol::ResultRowFromPacket(p.data(), p.size(), &row));
  EXPECT_EQ(row.number, "10001");
  EXPECT_EQ(row.email, "bob@example.org");
  EXPECT_EQ(row.nick, "Bobby B");
  // One byte below the full record of 128, the longest payload that is still refused.
  EXPECT_FALSE(enrol::ResultRowFromPacket(p.data(), 127, &row));  // short
  // No terminators anywhere: each text stops at its field's last byte.
  std::vector<uint8_t> full(128, 'Q');
  ASSERT_TRUE(enrol::ResultRowFromPacket(full.data(), full.size(), &row));
  // 50, 20, 25 and 25 characters with a terminator each take 51, 21, 26 and 26 bytes; with the 4
  // of the number that makes 128.
  EXPECT_EQ(row.email.size(), 50u);
  EXPECT_EQ(row.nick.size(), 20u);
  EXPECT_EQ(row.firstName.size(), 25u);
  EXPECT_EQ(row.lastName.size(), 25u);
  // Numbers above the signed range are shown as the client keeps them.
  auto big = Payload(0xFFFFFFFFu, "", "");
  // 0xFFFFFFFF read as a signed 32-bit number is -1, and the row carries that text.
  ASSERT_TRUE(enrol::ResultRowFromPacket(big.data(), big.size(), &row));
  EXPECT_EQ(row.number, "-1");
}

// The nickname cases sit around the two-character limit: "Bo" is just long enough to be kept,
// while "Z" and an empty one give way to the number.
TEST(SearchResult, RowBecomesAContactRecord) {
  struct Case {
    const char* what;
    enrol::ResultRow row;
    uint32_t number;
    const char* nick;
  } cases[] = {
      {"nickname kept", {"10001", "b@x", "Bo", "Bob", "B"}, 10001, "Bo"},
      {"one-character nickname becomes the number", {"10002", "", "Z", "", ""}, 10002, "10002"},
      {"empty nickname becomes the number", {"7", "", "", "", ""}, 7, "7"},
      {"long nickname cut to 19", {"8", "", std::string(30, 'n'), "", ""}, 8, "nnnnnnnnnnnnnnnnnnn"},
  };
  for (const Case& c : cases) {
    const USER_INFO_STRUCT u = enrol::UserFromRow(c.row);
    EXPECT_EQ(u.number, c.number) << c.what;
    EXPECT_STREQ(u.nick, c.nick) << c.what;
    // A row has no address or password, so these two are zero only because UserFromRow clears the
    // whole record first.
    EXPECT_EQ(u.address, 0u) << c.what;
    EXPECT_EQ(u.password[0], 0) << c.what;
  }
  // The contact limits are one below those of a row: 80 characters are cut to 49 where a row may
  // hold 50, and 40 to 24 where it may hold 25.
  const USER_INFO_STRUCT u = enrol::UserFromRow({"9", std::string(80, 'e'), "nick", std::string(40, 'f'), "L"});
  EXPECT_EQ(std::strlen(u.email), 49u);
  EXPECT_EQ(std::strlen(u.firstName), 24u);
  EXPECT_STREQ(u.lastName, "L");
}

}  // namespace

namespace enrol {
namespace {

// In each outcome the added names come first and the listed ones second. One name is spelled out
// and two or more become a count, separately for each list, so the mixed case shows a name in one
// sentence and "2 members are" in the other.
TEST(SearchAdd, StatusSaysWhatWasAddedAndWhatWasListedAlready) {
  struct Case {
    AddOutcome outcome;
    const char* status;
  } cases[] = {
      {{{"Alpha"}, {}}, "Status: Added Alpha to your list."},
      {{{"Alpha", "10002"}, {}}, "Status: Added 2 members to your list."},
      {{{}, {"Bravo"}}, "Status: Bravo is already on your list."},
      {{{"Alpha"}, {"Bravo", "Cid"}}, "Status: Added Alpha to your list. 2 members are already on your list."},
      {{{}, {}}, "Status: Select the members to add, then press Add."},
  };
  for (const Case& c : cases) EXPECT_EQ(AddStatus(c.outcome), c.status);
}

}  // namespace
}  // namespace enrol
