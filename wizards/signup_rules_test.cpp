// The registration wizard's rules, natively under the sanitizers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "wizards/signup_rules.h"

namespace {

std::string Or(const char* message) { return message ? message : "(accepted)"; }

TEST(SignupRules, NewAccountChecksRunInThePagesOrder) {
  struct Case {
    const char* password;
    const char* verify;
    int32_t zip;
    int16_t area;
    const char* want;
  } cases[] = {
      {"abcd", "abcd", 12345, 555, nullptr},             // exactly four characters
      {"Secret9", "sECRET9", 1, 1, nullptr},             // letter case does not count
      {"abc", "abc", 12345, 555, enrol::kNewPasswordShort},
      {"", "", 12345, 555, enrol::kNewPasswordShort},
      {"abcd", "abce", 12345, 555, enrol::kPasswordsDiffer},
      {"abc", "abd", 0, 0, enrol::kPasswordsDiffer},     // a mismatch is reported first
      {"abc", "abc", 0, 0, enrol::kNewPasswordShort},    // then the length
      {"abcd", "abcd", 0, 555, enrol::kZipAndAreaMissing},
      {"abcd", "abcd", 12345, 0, enrol::kZipAndAreaMissing},
      {"abcd", "abcd", -5, -1, nullptr},                 // only 0 counts as missing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.password) + " / " + c.verify);
    EXPECT_EQ(Or(c.want), Or(enrol::CheckNewAccount(c.password, c.verify, c.zip, c.area)));
  }
}

// The literal texts, since the table above compares against the named constants.
TEST(SignupRules, PagesShowTheirOwnWording) {
  EXPECT_STREQ("Your password needs to be at least 4 characters.",
               enrol::CheckExistingAccount("abc", "ABC"));
  EXPECT_STREQ("Your passwords do not match.", enrol::CheckExistingAccount("abcd", "abcf"));
  EXPECT_EQ(nullptr, enrol::CheckExistingAccount("Pass", "pASS"));
  EXPECT_STREQ("Your passwords needs to be at least 4 characters.",
               enrol::CheckNewAccount("abc", "abc", 1, 1));
  EXPECT_STREQ("Please fill in the Zip Code and Area Code.", enrol::CheckNewAccount("abcd", "abcd", 0, 1));
}

TEST(SignupRules, SixteenBitFieldsKeepTheLowBits) {
  struct Case {
    int32_t value;
    int16_t want;
  } cases[] = {{70000, 4464}, {65536, 0}, {65535, -1}, {32768, -32768}, {-1, -1}, {555, 555}};
  for (const Case& c : cases) EXPECT_EQ(c.want, enrol::Cut16(c.value)) << c.value;
}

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
    std::memcpy(p.payload, bytes, sizeof bytes);
    EXPECT_EQ(c.want, enrol::ReplyNumber(p)) << "length " << c.length;
  }
}

}  // namespace
