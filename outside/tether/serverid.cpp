/*
 * Turns a key pin written as text into its 32 bytes by trimming blanks, taking out colons if the
 * length calls for them, and decoding the remaining hex.
 */
#include "outside/tether/serverid.h"

#include <cstring>
#include <string>
#include <vector>

#include "proto/text.h"

namespace tether {
namespace {

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

bool ParseKeyPin(const char* text, uint8_t pin[kKeyPinSize]) {
  if (text == nullptr) return false;
  size_t begin = 0, end = std::strlen(text);
  while (begin < end && Blank(text[begin])) ++begin;
  while (end > begin && Blank(text[end - 1])) --end;
  std::string digits(text + begin, end - begin);
  // Separators are all or nothing: "ab:cd..." or "abcd...", never a mixture.
  if (digits.size() == kKeyPinSize * 3 - 1) {
    std::string joined;
    for (size_t i = 0; i < digits.size(); ++i) {
      // 32 pairs and 31 colons make 95 characters, with colons at 2, 5 and so on up to 92; 64
      // digits remain.
      if (i % 3 == 2) {
        if (digits[i] != ':') return false;
      } else {
        joined.push_back(digits[i]);
      }
    }
    digits.swap(joined);
  }
  std::vector<uint8_t> bytes;
  if (digits.size() != kKeyPinSize * 2 || !kav::HexDecode(digits.c_str(), &bytes)) return false;
  // Written only after the checks have passed, so a refused text leaves the caller's pin as it
  // was.
  std::memcpy(pin, bytes.data(), kKeyPinSize);
  return true;
}

}  // namespace tether
