// The required-details page's checks, shared by the native test of the rules and the test of
// the wizard under Wine. Zip and area are as typed into the page, which reads them as decimal
// numbers (the area code kept to 16 bits); `refused` is the page's message, null when it lets
// the member on.
#pragma once

struct NewAccountCase {
  const char* password;
  const char* verify;
  const char* zip;
  const char* area;
  const char* refused;
};

inline constexpr const char* kShortText = "Your passwords needs to be at least 4 characters.";
inline constexpr const char* kDifferText = "Your passwords do not match.";
inline constexpr const char* kMissingText = "Please fill in the Zip Code and Area Code.";

inline const NewAccountCase kNewAccountCases[] = {
    {"abcd", "abcd", "12345", "555", nullptr},           // exactly four characters
    {"Secret9", "sECRET9", "1", "1", nullptr},           // letter case does not count
    {"abcd", "ABCD", "12345", "555", nullptr},
    {"abc", "abc", "12345", "555", kShortText},
    {"", "", "12345", "555", kShortText},
    {"abcd", "abce", "12345", "555", kDifferText},
    {"abc", "abd", "0", "0", kDifferText},                // a mismatch is reported first
    {"abc", "abc", "0", "0", kShortText},                 // then the length
    {"abcd", "abcd", "0", "555", kMissingText},
    {"abcd", "abcd", "12345", "0", kMissingText},
    {"abcd", "abcd", "zipcode", "555", kMissingText},     // no digits read as 0
    {"abcd", "abcd", "12345", "", kMissingText},
    {"abcd", "abcd", "12345", "65536", kMissingText},     // 16 bits of it are 0
    {"abcd", "abcd", "-5", "-1", nullptr},                // only 0 counts as missing
};
