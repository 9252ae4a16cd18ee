// Fixed-width text fields of the wire records: read within their size, written truncated and
// always NUL-terminated.
#pragma once
#include <cstddef>
#include <cstring>
#include <string>

namespace kavd {

// The text up to the first NUL, or the whole field when it has none.
template <size_t N>
std::string FieldText(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

// Copies text in, cut to N - 1 bytes, zero-filling the rest.
template <size_t N>
void SetField(char (&field)[N], const std::string& text) {
  const size_t n = text.size() < N - 1 ? text.size() : N - 1;
  memset(field, 0, N);
  memcpy(field, text.data(), n);
}

}  // namespace kavd
