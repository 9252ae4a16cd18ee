// The registration wizard's rules, natively under the sanitizers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "proto/text.h"
#include "wizards/signup_cases.h"
#include "wizards/signup_rules.h"

namespace {

// Makes a null message printable, and lets two messages be compared by their text and not by
// pointer.
std::string Or(const char* message) { return message ? message : "(accepted)"; }

// The rows also hold refusals with two faults at once, which fix the order of the checks: "abc"
// with "abd" and zeros must report the mismatch.
TEST(SignupRules, NewAccountChecksRunInThePagesOrder) {
  for (const NewAccountCase& c : kNewAccountCases) {
    SCOPED_TRACE(std::string(c.password) + " / " + c.verify + " zip " + c.zip + " area " + c.area);
    // As the page reads its fields.
    const int32_t zip = kav::ParseDecimal(c.zip);
    // Parsed in full and then cut, so that "65536" reaches the check as 0.
    const int16_t area = enrol::Cut16(kav::ParseDecimal(c.area));
    EXPECT_EQ(Or(c.refused), Or(enrol::CheckNewAccount(c.password, c.verify, zip, area)));
  }
}

// Each page words its refusals its own way ("password" on one, "passwords" on the other).
TEST(SignupRules, PagesShowTheirOwnWording) {
  // The two differ only in case, so they match and the length is what gets refused.
  EXPECT_STREQ("Your password needs to be at least 4 characters.",
               enrol::CheckExistingAccount("abc", "ABC"));
  EXPECT_STREQ("Your passwords do not match.", enrol::CheckExistingAccount("abcd", "abcf"));
  EXPECT_EQ(nullptr, enrol::CheckExistingAccount("Pass", "pASS"));
  EXPECT_STREQ("Your passwords needs to be at least 4 characters.",
               enrol::CheckNewAccount("abc", "abc", 1, 1));
  EXPECT_STREQ("Please fill in the Zip Code and Area Code.", enrol::CheckNewAccount("abcd", "abcd", 0, 1));
}

// 70000 less 65536 leaves 4464. From 32768 up the top bit of the 16 is set, so 32768 reads as
// -32768 and 65535 as -1.
TEST(SignupRules, SixteenBitFieldsKeepTheLowBits) {
  struct Case {
    int32_t value;
    int16_t want;
  } cases[] = {{70000, 4464}, {65536, 0}, {65535, -1}, {32768, -32768}, {-1, -1}, {555, 555}};
  for (const Case& c : cases) EXPECT_EQ(c.want, enrol::Cut16(c.value)) << c.value;
}

// The bytes 1, 2, 3, 4 must read as 0x04030201, lowest byte first, and lengths beyond four must
// not change that.
TEST(SignupRules, ReplyNumberNeedsFourPayloadBytes) {
  struct Case {
    uint16_t length;
    uint32_t want;
  } cases[] = {{0, 0}, {3, 0}, {4, 0x04030201u}, {604, 0x04030201u}, {2048, 0x04030201u}};
  for (const Case& c : cases) {
    PACKET_DATA p = {};
    p.type = 1205;
    p.length = c.length;
    const uint8_t bytes[] = {1, 2, 3, 4};
    // All four bytes are present in every row, so the 0 expected for lengths 0 and 3 comes from
    // the length alone.
    std::memcpy(p.payload, bytes, sizeof bytes);
    EXPECT_EQ(c.want, enrol::ReplyNumber(p)) << "length " << c.length;
  }
}

}  // namespace
