// Fuzz target of the display clean-up: the input is one field of exactly its size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "proto/fieldtext.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<char[]> field(new char[size + (size == 0 ? 1 : 0)]);
  if (size > 0) std::memcpy(field.get(), data, size);
  proto::StripField(field.get(), size);
  if (size == 0) return 0;
  size_t n = strnlen(field.get(), size);
  if (n >= size) std::abort();  // not terminated within the field
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(field[i]);
    if (c < 0x20 || c == 0x7F) std::abort();
  }
  if (n > 0 && field[n - 1] == ' ') std::abort();
  for (size_t i = n; i < size; ++i) {
    if (field[i] != '\0') std::abort();
  }
  return 0;
}
