// The one little-endian reader and writer of the tree. Every parser of outside input (server
// packets, peer packets, event records, files) reads through Reader: field after field, with a
// sticky failure flag checked once at the end. No read goes past the bytes given, and a
// fixed-width text field always comes out terminated.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace proto {

class Reader {
 public:
  Reader(const void* data, size_t size) : p_(static_cast<const uint8_t*>(data)), left_(data ? size : 0) {}

  uint8_t u8() { return static_cast<uint8_t>(take(1)); }
  uint16_t u16() { return static_cast<uint16_t>(take(2)); }
  uint32_t u32() { return static_cast<uint32_t>(take(4)); }
  uint64_t u64() { return take(8); }
  int16_t i16() { return static_cast<int16_t>(u16()); }
  int32_t i32() { return static_cast<int32_t>(u32()); }

  // Takes n raw bytes into out (zeroed on failure).
  void bytes(void* out, size_t n) {
    if (!ensure(n)) {
      if (out != nullptr) std::memset(out, 0, n);
      return;
    }
    if (n > 0) std::memcpy(out, p_, n);
    advance(n);
  }

  // A fixed-width text field of `width` bytes into out[width]: copied up to its first NUL,
  // the rest zeroed, and out[width - 1] always NUL, whatever the sender put there.
  void text(char* out, size_t width) {
    if (width == 0) return;
    std::memset(out, 0, width);
    if (!ensure(width)) return;
    size_t n = 0;
    while (n < width - 1 && p_[n] != 0) ++n;
    std::memcpy(out, p_, n);
    advance(width);
  }

  // A fixed-width text field as a string (up to its first NUL).
  std::string str(size_t width) {
    if (!ensure(width)) return std::string();
    size_t n = 0;
    while (n < width && p_[n] != 0) ++n;
    std::string s(reinterpret_cast<const char*>(p_), n);
    advance(width);
    return s;
  }

  // Text that runs to its NUL or to the end of the bytes held, whichever comes first, cut to
  // fit out[outSize]; consumes the NUL too. Never fails for want of a NUL.
  size_t cstr(char* out, size_t outSize) {
    if (outSize == 0) return 0;
    out[0] = '\0';
    if (failed_) return 0;
    size_t n = 0;
    while (n < left_ && p_[n] != 0) ++n;
    const size_t keep = n < outSize - 1 ? n : outSize - 1;
    std::memcpy(out, p_, keep);
    out[keep] = '\0';
    advance(n < left_ ? n + 1 : n);
    return keep;
  }

  void skip(size_t n) {
    if (ensure(n)) advance(n);
  }
  const uint8_t* here() const { return p_; }
  size_t left() const { return left_; }
  bool failed() const { return failed_; }
  // True when every byte was read and nothing failed.
  bool done() const { return !failed_ && left_ == 0; }

 private:
  bool ensure(size_t n) {
    if (failed_ || n > left_) {
      failed_ = true;
      left_ = 0;
      return false;
    }
    return true;
  }
  void advance(size_t n) {
    p_ += n;
    left_ -= n;
  }
  uint64_t take(size_t n) {
    if (!ensure(n)) return 0;
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v |= static_cast<uint64_t>(p_[i]) << (8 * i);
    advance(n);
    return v;
  }
  const uint8_t* p_;
  size_t left_;
  bool failed_ = false;
};

// Writes fields into a caller's buffer; a write that would not fit sets the sticky flag and
// writes nothing more.
class Writer {
 public:
  Writer(void* out, size_t size) : base_(static_cast<uint8_t*>(out)), size_(out ? size : 0) {}

  void u8(uint8_t v) { put(v, 1); }
  void u16(uint16_t v) { put(v, 2); }
  void u32(uint32_t v) { put(v, 4); }
  void u64(uint64_t v) { put(v, 8); }
  void i16(int16_t v) { put(static_cast<uint16_t>(v), 2); }
  void i32(int32_t v) { put(static_cast<uint32_t>(v), 4); }

  void bytes(const void* data, size_t n) {
    if (!ensure(n)) return;
    if (n > 0) std::memcpy(base_ + at_, data, n);
    at_ += n;
  }
  // A fixed-width text field: cut to width - 1 characters, NUL-padded to width.
  void text(const char* s, size_t width) {
    if (width == 0 || !ensure(width)) return;
    size_t n = 0;
    if (s != nullptr) {
      while (n < width - 1 && s[n] != 0) ++n;
      std::memcpy(base_ + at_, s, n);
    }
    std::memset(base_ + at_ + n, 0, width - n);
    at_ += width;
  }
  void zeros(size_t n) {
    if (!ensure(n)) return;
    std::memset(base_ + at_, 0, n);
    at_ += n;
  }

  size_t size() const { return at_; }
  bool failed() const { return failed_; }

 private:
  bool ensure(size_t n) {
    if (failed_ || n > size_ - at_) {
      failed_ = true;
      return false;
    }
    return true;
  }
  void put(uint64_t v, size_t n) {
    if (!ensure(n)) return;
    for (size_t i = 0; i < n; ++i) base_[at_ + i] = static_cast<uint8_t>(v >> (8 * i));
    at_ += n;
  }
  uint8_t* base_;
  size_t size_;
  size_t at_ = 0;
  bool failed_ = false;
};

// One little-endian field in place, for records patched after they were built.
inline void PutLE(uint8_t* p, uint64_t v, size_t n) {
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace proto
