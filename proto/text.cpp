/*
 * Reads decimals, copies text into fixed fields, compares ASCII without regard to case and
 * converts bytes to hex and back. Letters are folded by hand, so the locale plays no part and
 * bytes above 0x7F must match exactly. The functions keep no state between calls.
 */
#include "proto/text.h"

#include <algorithm>
#include <cstring>

namespace kav {

int32_t ParseDecimal(const char* text) {
  if (text == nullptr) return 0;
  const char* p = text;
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = (*p++ == '-');
  int64_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    // Clamping after each digit keeps long input from overflowing the 64-bit value. The limit is
    // 2^31, one more than INT32_MAX, because -2147483648 needs that magnitude; the positive side
    // is cut below.
    if (value > 2147483648LL) value = 2147483648LL;
  }
  if (negative) return static_cast<int32_t>(-value);
  return value > INT32_MAX ? INT32_MAX : static_cast<int32_t>(value);
}

void CopyText(char* dst, size_t size, const char* src) {
  if (size == 0) return;
  size_t n = 0;
  if (src != nullptr) {
    while (n + 1 < size && src[n] != '\0') ++n;
    std::memcpy(dst, src, n);
  }
  // n is at most size - 1, so there is room: with size 5, "abcdefgh" leaves "abcd" and the end
  // byte.
  dst[n] = '\0';
}

bool EqualsNoCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    char ca = *a, cb = *b;
    if (ca >= 'A' && ca <= 'Z') ca = static_cast<char>(ca - 'A' + 'a');
    if (cb >= 'A' && cb <= 'Z') cb = static_cast<char>(cb - 'A' + 'a');
    // A shorter string fails here, its end byte meeting a character of the longer one, so neither
    // pointer runs past its end.
    if (ca != cb) return false;
    if (ca == '\0') return true;
  }
}

bool ContainsNoCase(std::string_view text, std::string_view part) {
  const auto lower = [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); };
  return std::search(text.begin(), text.end(), part.begin(), part.end(),
                     [&](char a, char b) { return lower(a) == lower(b); }) != text.end();
}

}  // namespace kav

namespace kav {

std::string HexEncode(const void* data, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  const auto* p = static_cast<const uint8_t*>(data);
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    // High half first: 0xab becomes 'a', then 'b'.
    out.push_back(kDigits[p[i] >> 4]);
    out.push_back(kDigits[p[i] & 15]);
  }
  return out;
}

namespace {
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

bool HexDecode(const char* text, std::vector<uint8_t>* out) {
  out->clear();
  if (text == nullptr) return false;
  const size_t n = std::strlen(text);
  if (n % 2 != 0) return false;
  out->reserve(n / 2);
  for (size_t i = 0; i < n; i += 2) {
    const int hi = HexValue(text[i]);
    const int lo = HexValue(text[i + 1]);
    if (hi < 0 || lo < 0) {
      // Drops the bytes of earlier good pairs, so a refusal leaves the vector empty.
      out->clear();
      return false;
    }
    out->push_back(static_cast<uint8_t>(hi * 16 + lo));
  }
  return true;
}

}  // namespace kav
