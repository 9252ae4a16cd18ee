#include "outside/tether/serverid.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace tether {
namespace {

const char kHex[] = "00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF";
const char kColons[] =
    "00:11:22:33:44:55:66:77:88:99:aa:bb:cc:dd:ee:ff:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF";

TEST(KeyPin, ReadsEitherSpellingAndRefusesTheRest) {
  const struct {
    std::string text;
    bool ok;
  } cases[] = {
      {kHex, true},
      {kColons, true},
      {std::string(" \t") + kHex + "\r\n", true},  // as an ini line may leave it
      {"", false},
      {std::string(kHex).substr(0, 62), false},          // a byte short
      {std::string(kHex) + "00", false},                 // a byte long
      {std::string(kHex).replace(10, 1, "g"), false},    // not hex
      {std::string(kColons).replace(2, 1, "-"), false},  // another separator
      {std::string(kColons).replace(2, 1, "0"), false},  // colons mixed with a digit where one goes
      {std::string(kHex).replace(31, 1, " "), false},    // a blank inside
  };
  for (const auto& c : cases) {
    uint8_t pin[kKeyPinSize];
    std::memset(pin, 0x5A, sizeof(pin));
    EXPECT_EQ(ParseKeyPin(c.text.c_str(), pin), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(pin[0], 0x00) << c.text;
      EXPECT_EQ(pin[10], 0xAA) << c.text;
      EXPECT_EQ(pin[31], 0xFF) << c.text;
    } else {
      EXPECT_EQ(pin[0], 0x5A) << "untouched: " << c.text;
    }
  }
  uint8_t pin[kKeyPinSize];
  EXPECT_FALSE(ParseKeyPin(nullptr, pin));
}

}  // namespace
}  // namespace tether
