// Little-endian reading with a sticky failure flag: read field after field, check once.
// No read goes past the bytes given.
#pragma once
#include <cstddef>
#include <cstdint>

namespace rollo {

// Keeps a pointer and copies nothing, so the bytes must outlive the reader. Null data counts as no
// bytes.
class ByteReader {
 public:
  ByteReader(const void* data, size_t size)
      : p_(static_cast<const uint8_t*>(data)), left_(data ? size : 0) {}

  uint8_t u8() { return static_cast<uint8_t>(take(1)); }
  uint16_t u16() { return static_cast<uint16_t>(take(2)); }
  uint32_t u32() { return static_cast<uint32_t>(take(4)); }
  uint64_t u64() { return take(8); }
  void skip(size_t n) {
    if (n > left_) { failed_ = true; left_ = 0; return; }
    p_ += n;
    left_ -= n;
  }
  const uint8_t* here() const { return p_; }
  size_t left() const { return left_; }
  bool failed() const { return failed_; }

 private:
  // After a failure each read gives 0 and here() stays put. The lowest byte comes first: 05 01
  // read as u16 is 0x0105, or 261.
  uint64_t take(size_t n) {
    if (failed_ || n > left_) {
      failed_ = true;
      left_ = 0;
      return 0;
    }
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v |= static_cast<uint64_t>(p_[i]) << (8 * i);
    p_ += n;
    left_ -= n;
    return v;
  }
  const uint8_t* p_;
  size_t left_;
  bool failed_ = false;
};

// p needs room for n bytes, n at most 8; higher bits of v are dropped, so 261 with n = 1 stores 5.
inline void PutLE(uint8_t* p, uint64_t v, size_t n) {
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace rollo
