// ACE 1.0 reading: headers through proto::Reader, the compressed method through a bit reader
// with a sticky failure flag, so no read passes the packed bytes and every loop ends on it.
#include "proto/ace/acefmt.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <utility>

#include "proto/bytes.h"

namespace ace {

const char* ErrorText(Error e) {
  switch (e) {
    case Error::kOk: return "no error";
    case Error::kTruncated: return "the archive is truncated";
    case Error::kHeaderCrc: return "a header checksum is wrong";
    case Error::kNotAce: return "not an ACE archive";
    case Error::kUnsupported: return "unsupported archive feature";
    case Error::kBadName: return "an entry name is unsafe";
    case Error::kTooLarge: return "an entry is too large";
    case Error::kCorrupt: return "the compressed data is corrupt";
    case Error::kDataCrc: return "an entry's checksum is wrong";
    case Error::kTooMany: return "the archive holds too many entries";
    case Error::kTotalTooLarge: return "the entries together are too large";
  }
  return "unknown error";
}

namespace {

// One entry per byte value, holding the effect of shifting that byte through the reflected CRC-32
// polynomial bit by bit; v[1] is 0x77073096. Crc32 can then take a whole byte per step.
struct CrcTable {
  uint32_t v[256];
  CrcTable() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
      v[i] = c;
    }
  }
};

}  // namespace

// Returns the running register without a final inversion, so a result can be passed back as crc to
// go on with more data. Header checks compare its low 16 bits, entry checks all 32.
uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc) {
  static const CrcTable table;
  for (size_t i = 0; i < size; ++i) crc = table.v[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

// ---- names -------------------------------------------------------------------------------

namespace {

bool IsDeviceStep(const std::string& step) {
  // Windows takes a device name with any extension, and ignores trailing dots and blanks.
  std::string base = step.substr(0, step.find('.'));
  while (!base.empty() && (base.back() == ' ' || base.back() == '.')) base.pop_back();
  // The cast matters: toupper is undefined for a negative char, which bytes from 0x80 up may be.
  for (char& c : base) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"};
  for (const char* d : kDevices)
    if (base == d) return true;
  // Windows also takes the superscript digits of code page 1252 (¹ ² ³) as port numbers.
  const unsigned char port = base.size() == 4 ? static_cast<unsigned char>(base[3]) : 0;
  // Exactly one character may follow the prefix: "com1.txt" gives base "COM1" and is refused,
  // while "COM10" has five characters, leaves port at 0 and passes.
  if ((base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) &&
      ((port >= '0' && port <= '9') || port == 0xB9 || port == 0xB2 || port == 0xB3))
    return true;
  return false;
}

// A step shaped like a short name Windows made ("KAVPAT~1.EXE"): opened, it is the long-named
// file it stands for.
bool IsShortAlias(const std::string& step) {
  const size_t tilde = step.find('~');
  return tilde != std::string::npos && tilde + 1 < step.size() && step[tilde + 1] >= '0' && step[tilde + 1] <= '9';
}

bool SameText(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i] != '\0'; ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  // Both texts must end together, so "DATA" equals "Data" but "Database" does not.
  return i == a.size() && b[i] == '\0';
}

}  // namespace

bool IsSafeName(const std::string& name) {
  if (name.empty() || name.size() > 259) return false;
  size_t start = 0;
  // The bound includes name.size() so that a trailing separator yields one last empty step: for
  // "a/" start becomes 2, the step is empty and the name is refused. A leading or doubled
  // separator fails the same way.
  while (start <= name.size()) {
    size_t end = name.find_first_of("\\/", start);
    if (end == std::string::npos) end = name.size();
    const std::string step = name.substr(start, end - start);
    if (step.empty() || step == "." || step == "..") return false;
    // Taken as unsigned so that bytes from 0x80 up are not mistaken for control characters.
    // Refusing the colon rules out drive letters and named streams.
    for (unsigned char c : step)
      if (c < 0x20 || std::strchr(":*?\"<>|", c) != nullptr) return false;
    // "a. " is written as "a" on Windows: it would land on another entry's file.
    if (step.back() == '.' || step.back() == ' ') return false;
    if (IsDeviceStep(step) || IsShortAlias(step)) return false;
    start = end + 1;
  }
  return true;
}

// Returns null when the name may be used, otherwise a reason to show. Only the first step is
// compared with the member's names, without regard to case: "data\x" is refused, "x\Data" is not.
const char* UpdateNameRefusal(const std::string& name) {
  if (!IsSafeName(name)) return "an unsafe name";
  const std::string first = name.substr(0, name.find_first_of("\\/"));
  static const char* const kMembers[] = {"list.dat", "KAV.ini", "KAVPatch.ini", "Data"};
  for (const char* m : kMembers)
    if (SameText(first, m)) return "a name the member's own files use";
  return nullptr;
}

std::string PosixName(const std::string& name) {
  std::string s = name;
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

// ---- bit stream ---------------------------------------------------------------------------

namespace {

// The packed data is a run of little-endian 32-bit words read from their top bit down. The
// words are turned around once so that the stream reads as plain bytes, top bit first. Up to
// 32 bits of zeros may be read past the end, as the format's own decoders allow; beyond that
// the stream fails and stays failed.
class BitReader {
 public:
  BitReader(const uint8_t* p, size_t n) {
    const size_t words = (n + 3) / 4;
    // Sixteen spare zero bytes let Peek load five bytes at once even at limit_, which lies one
    // word past the data.
    bytes_.assign(words * 4 + 16, 0);
    // Reverses each group of four: byte 0 goes to index 3 and byte 5 to index 6. A last partial
    // word is filled up with zeros.
    for (size_t i = 0; i < n; ++i) bytes_[(i & ~size_t{3}) + 3 - (i & 3)] = p[i];
    limit_ = (words + 1) * 32;
  }

  uint32_t Peek(int n) {
    if (failed_ || pos_ + n > limit_) {
      failed_ = true;
      return 0;
    }
    const size_t at = pos_ / 8;
    uint64_t v = 0;
    for (int i = 0; i < 5; ++i) v = (v << 8) | bytes_[at + i];
    // Five bytes hold up to 32 bits starting at any bit of the first byte. With pos_ % 8 = 3 and n
    // = 11 the shift is 40 - 3 - 11 = 26, which leaves the wanted bits lowest.
    const int shift = 40 - static_cast<int>(pos_ % 8) - n;
    return static_cast<uint32_t>((v >> shift) & ((uint64_t{1} << n) - 1));
  }
  void Skip(int n) {
    if (failed_ || pos_ + n > limit_) {
      failed_ = true;
      return;
    }
    pos_ += n;
  }
  uint32_t Bits(int n) {
    const uint32_t v = Peek(n);
    Skip(n);
    return v;
  }
  bool failed() const { return failed_; }

 private:
  std::vector<uint8_t> bytes_;
  size_t pos_ = 0;
  size_t limit_ = 0;
  bool failed_ = false;
};

// The format's sort of symbols by width, longest first. It is not stable; the order it leaves
// equal widths in decides which code each symbol gets, so it is followed step by step.
void SortWidths(std::vector<int>& keys, std::vector<int>& vals, int left, int right) {
  // A quicksort around the last key, moving vals along with keys. Equal keys are swapped too:
  // symbols 0 and 1, both of width 4, come out as 1, 0. Replacing this with a library sort would
  // give symbols other codes and break decoding.
  int l = left, r = right;
  const int m = keys[right];
  for (;;) {
    while (l < right && keys[l] > m) ++l;
    while (r > left && keys[r] < m) --r;
    if (l <= r) {
      std::swap(keys[l], keys[r]);
      std::swap(vals[l], vals[r]);
      ++l;
      --r;
    }
    if (l >= r) break;
  }
  if (left < r) {
    if (left < r - 1) {
      SortWidths(keys, vals, left, r);
    } else if (keys[left] < keys[r]) {
      std::swap(keys[left], keys[r]);
      std::swap(vals[left], vals[r]);
    }
  }
  if (right > l) {
    if (l < right - 1) {
      SortWidths(keys, vals, l, right);
    } else if (keys[l] < keys[right]) {
      std::swap(keys[l], keys[right]);
      std::swap(vals[l], vals[right]);
    }
  }
}

}  // namespace

// Builds a table indexed by the next maxWidth bits of the stream, so one lookup finds the symbol.
// Only the first count widths are sorted; those after them must be zero, as ReadTree leaves them.
// False means the widths cannot make a table.
bool MakeCodes(int maxWidth, int count, std::vector<uint8_t>* widths, std::vector<uint16_t>* table) {
  const int n = static_cast<int>(widths->size());
  if (count < 1 || count > n) return false;
  std::vector<int> keys(widths->begin(), widths->end());
  std::vector<int> vals(n);
  for (int i = 0; i < n; ++i) vals[i] = i;
  SortWidths(keys, vals, 0, count - 1);

  int used = 0;
  while (used < n && keys[used] != 0) ++used;
  const size_t slots = size_t{1} << maxWidth;
  // Slots no code reaches keep kNoSymbol, which readers treat as corrupt data.
  table->assign(slots, kNoSymbol);
  if (used < 2) {
    // One symbol or none: it takes one bit whatever the stream holds next.
    (*widths)[vals[0]] = 1;
    std::fill(table->begin(), table->end(), static_cast<uint16_t>(vals[0]));
    // The width was replaced by 1 above, but a lone symbol's declared width must still fit the
    // table.
    return used == 0 || keys[0] <= maxWidth;
  }
  size_t pos = 0;
  // Walks from the shortest code to the longest. A code of width w covers every slot that begins
  // with it, 2^(maxWidth - w) of them. Widths {1, 2, 2} with maxWidth 7 sort to symbols 2, 1, 0,
  // so symbol 0 takes slots 0-63, symbol 1 slots 64-95 and symbol 2 slots 96-127.
  for (int i = used - 1; i >= 0 && pos < slots; --i) {
    if (keys[i] > maxWidth) return false;
    const size_t span = size_t{1} << (maxWidth - keys[i]);
    if (pos + span > slots) return false;
    std::fill(table->begin() + pos, table->begin() + pos + span, static_cast<uint16_t>(vals[i]));
    pos += span;
  }
  return true;
}

namespace {

constexpr int kMaxCodeWidth = 11;
constexpr int kPreWidth = 7;
constexpr int kMainCodes = 284;  // 256 literals, 4 repeated distances, 23 distance widths, type
constexpr int kLenCodes = 255;
// ReadTree allows one symbol more than numCodes, so the main tree can also yield 284; DecodeLz77
// refuses everything from this code up.
constexpr int kTypeCode = 283;

struct Tree {
  std::vector<uint16_t> table;
  std::vector<uint8_t> widths;
  int maxWidth = 0;

  // Looks at maxWidth bits but uses up only the symbol's own width. A failed stream peeks as 0 and
  // may still give a symbol, so callers must test bits.failed() as well as -1.
  int Read(BitReader& bits) const {
    const uint16_t sym = table[bits.Peek(maxWidth)];
    if (sym == kNoSymbol) return -1;
    bits.Skip(widths[sym]);
    return sym;
  }
};

// Reads one tree: the number of widths, the two bounds, a small code of up to 16 symbols, then the
// widths themselves written in that code. The widths are stored as steps from one to the next,
// which are summed up at the end.
bool ReadTree(BitReader& bits, int maxWidth, int numCodes, Tree* tree) {
  tree->maxWidth = maxWidth;
  tree->widths.assign(numCodes + 1, 0);
  int count = static_cast<int>(bits.Bits(9)) + 1;
  if (count > numCodes + 1) count = numCodes + 1;
  const int lower = static_cast<int>(bits.Bits(4));
  const int upper = static_cast<int>(bits.Bits(4));

  std::vector<uint8_t> preWidths(16, 0);
  // Three bits give widths 0 to 7, so none exceeds kPreWidth.
  for (int i = 0; i <= upper; ++i) preWidths[i] = static_cast<uint8_t>(bits.Bits(3));
  std::vector<uint16_t> pre;
  if (bits.failed() || !MakeCodes(kPreWidth, upper + 1, &preWidths, &pre)) return false;

  std::vector<uint8_t>& w = tree->widths;
  int pos = 0;
  while (pos < count && !bits.failed()) {
    const uint16_t code = pre[bits.Peek(kPreWidth)];
    if (code == kNoSymbol) return false;
    bits.Skip(preWidths[code]);
    // Codes below upper are steps; upper itself marks a run of 4 to 19 zero steps, cut off at
    // count.
    if (code < upper) {
      w[pos++] = static_cast<uint8_t>(code);
    } else {
      // A run of unchanged widths: zero steps of the running sum below.
      int run = static_cast<int>(bits.Bits(4)) + 4;
      while (run-- > 0 && pos < count) w[pos++] = 0;
    }
  }
  if (bits.failed()) return false;
  // Sums the steps modulo upper: with upper 5, steps 3, 4, 0 become 3, 2, 2. When upper is 0 every
  // code was a run, all widths are 0, and the test avoids dividing by zero.
  if (upper > 0)
    for (int i = 1; i < count; ++i) w[i] = static_cast<uint8_t>((w[i] + w[i - 1]) % upper);
  // Zero stays zero, meaning an unused symbol; with lower 2 the widths 3, 2, 2 become 5, 4, 4.
  // Sums above maxWidth are refused by MakeCodes.
  for (int i = 0; i < count; ++i)
    if (w[i] > 0) w[i] = static_cast<uint8_t>(w[i] + lower);
  return MakeCodes(maxWidth, count, &w, &tree->table);
}

}  // namespace

Error DecodeLz77(const uint8_t* packed, size_t packedSize, uint32_t size, uint16_t params,
                 std::vector<uint8_t>* out) {
  (void)params;  // the dictionary size only bounds the encoder; we keep the whole entry
  out->clear();
  // Checked before reserve, so a size from a header cannot ask for more memory than the limit.
  if (size > kMaxEntryBytes) return Error::kTooLarge;
  out->reserve(size);
  BitReader bits(packed, packedSize);
  Tree mainTree, lenTree;
  uint32_t blockLeft = 0;
  uint32_t recent[4] = {0, 0, 0, 0};  // [3] is the latest distance

  while (out->size() < size) {
    // Each block brings its own two trees and a 15-bit count of main symbols. A count of 0 leads
    // straight to another block; that ends too, since each header uses up bits until the stream
    // fails. The recent distances carry over from block to block.
    if (blockLeft == 0) {
      if (!ReadTree(bits, kMaxCodeWidth, kMainCodes, &mainTree) ||
          !ReadTree(bits, kMaxCodeWidth, kLenCodes, &lenTree))
        return Error::kCorrupt;
      blockLeft = bits.Bits(15);
      if (bits.failed()) return Error::kCorrupt;
      continue;
    }
    --blockLeft;
    const int sym = mainTree.Read(bits);
    if (sym < 0 || bits.failed()) return Error::kCorrupt;
    if (sym < 256) {
      out->push_back(static_cast<uint8_t>(sym));
      continue;
    }
    // The ACE 1.0 method has no mode switches.
    if (sym >= kTypeCode) return Error::kCorrupt;

    uint32_t dist = 0;
    uint32_t length = 0;
    if (sym >= 260) {
      const int width = sym - 260;
      // The top bit of a distance is implied by its width: symbol 265 has width 5, so 4 bits are
      // read and added to 16, giving 16 to 31.
      dist = width < 2 ? static_cast<uint32_t>(width)
                       : bits.Bits(width - 1) + (uint32_t{1} << (width - 1));
      std::memmove(recent, recent + 1, 3 * sizeof recent[0]);
      recent[3] = dist;
      const int len = lenTree.Read(bits);
      if (len < 0) return Error::kCorrupt;
      // The shortest match grows with the distance: length code 0 means 2 bytes at distance 255, 3
      // at 256 and 4 at 8192.
      length = static_cast<uint32_t>(len) + (dist <= 255 ? 2 : dist <= 8191 ? 3 : 4);
    } else {
      const int back = sym - 256;
      const int idx = 3 - back;
      // Symbol 256 picks the latest distance, 259 the oldest, and the one picked becomes the
      // latest. With recent {10, 20, 30, 40}, symbol 258 takes 20 and leaves {10, 30, 40, 20}.
      dist = recent[idx];
      for (int i = idx; i < 3; ++i) recent[i] = recent[i + 1];
      recent[3] = dist;
      const int len = lenTree.Read(bits);
      if (len < 0) return Error::kCorrupt;
      // The two latest distances allow matches of 2 bytes, the two older ones start at 3.
      length = static_cast<uint32_t>(len) + (back > 1 ? 3 : 2);
    }
    if (bits.failed()) return Error::kCorrupt;
    // Distances are stored one less than they reach: 0 is the byte just written. Copying byte by
    // byte lets a match read its own output, so distance 0 with length 5 repeats the last byte
    // five times.
    const size_t from = static_cast<size_t>(dist) + 1;
    if (from > out->size()) return Error::kCorrupt;
    // A match running past the entry's end only fills it.
    for (uint32_t i = 0; i < length && out->size() < size; ++i)
      out->push_back((*out)[out->size() - from]);
  }
  return Error::kOk;
}

// ---- headers ------------------------------------------------------------------------------

Error Reader::Open() {
  // Starts afresh, so Open may be called again to read the entries from the beginning. Next gives
  // nothing until Open has succeeded.
  at_ = 0;
  entries_ = 0;
  total_ = 0;
  opened_ = false;
  if (size_ > kMaxArchiveBytes) return error_ = Error::kTooLarge;
  proto::Reader head(data_, size_);
  const uint16_t crc = head.u16();
  const uint16_t hsize = head.u16();
  if (head.failed() || size_ < 4u + hsize || hsize < 26) return error_ = Error::kNotAce;
  const uint8_t* h = data_ + 4;
  proto::Reader r(h, hsize);
  const uint8_t type = r.u8();
  const uint16_t flags = r.u16();
  char magic[7];
  r.bytes(magic, sizeof magic);
  // Tested before the checksum, so a file of another format is reported as not ACE instead of as
  // damaged.
  if (type != 0 || std::memcmp(magic, "**ACE**", 7) != 0) return error_ = Error::kNotAce;
  if ((Crc32(h, hsize) & 0xFFFF) != crc) return error_ = Error::kHeaderCrc;
  if (flags & (kFlagAddSize | kFlagMultiVolume | kFlagSolid)) return error_ = Error::kUnsupported;
  at_ = 4u + hsize;
  opened_ = true;
  return error_ = Error::kOk;
}

// Moves to the next file entry and fills out only when it returns true. False means either the end
// or a failure, which error_ tells apart; a failure sticks, and later calls return false until
// Open runs again.
bool Reader::Next(Entry* out) {
  while (opened_ && error_ == Error::kOk) {
    // The archive ends properly only on a header boundary; leftover bytes are read as a header.
    if (at_ == size_) return false;
    proto::Reader head(data_ + at_, size_ - at_);
    const uint16_t crc = head.u16();
    const uint16_t hsize = head.u16();
    // The subtraction cannot wrap, because head.failed() has already caught fewer than 4 remaining
    // bytes. Three bytes are the least that hold the type and flags.
    if (head.failed() || size_ - at_ - 4 < hsize || hsize < 3) {
      error_ = Error::kTruncated;
      return false;
    }
    const uint8_t* h = data_ + at_ + 4;
    if ((Crc32(h, hsize) & 0xFFFF) != crc) {
      error_ = Error::kHeaderCrc;
      return false;
    }
    proto::Reader r(h, hsize);
    const uint8_t type = r.u8();
    const uint16_t flags = r.u16();
    const size_t dataAt = at_ + 4 + hsize;

    if (type != 1) {
      // Other headers (a recovery record, say) are skipped with the data they announce.
      uint64_t extra = 0;
      if (flags & kFlagAddSize) extra = (flags & kFlag64Bit) ? r.u64() : r.u32();
      if (type == 3 || r.failed() || extra > size_ - dataAt) {
        error_ = r.failed() ? Error::kTruncated : type == 3 ? Error::kUnsupported : Error::kTruncated;
        return false;
      }
      // The cast loses nothing, since extra was checked against the bytes left. Each pass moves on
      // by at least 7 bytes, so the loop ends.
      at_ = dataAt + static_cast<size_t>(extra);
      continue;
    }

    Entry e;
    e.flags = flags;
    // These fields must be read in the order they are stored. The reader's failure flag sticks, so
    // one test after the name length covers them all.
    e.packSize = r.u32();
    e.origSize = r.u32();
    e.dosTime = r.u32();
    e.attributes = r.u32();
    e.crc = r.u32();
    e.method = r.u8();
    e.quality = r.u8();
    e.params = r.u16();
    r.skip(2);
    const uint16_t nameLen = r.u16();
    if (r.failed() || nameLen > r.left() || !(flags & kFlagAddSize) || (flags & kFlag64Bit)) {
      error_ = Error::kTruncated;
      return false;
    }
    e.name.assign(reinterpret_cast<const char*>(r.here()), nameLen);
    if (e.packSize > size_ - dataAt) {
      error_ = Error::kTruncated;
      return false;
    }
    e.dataOffset = dataAt;
    at_ = dataAt + e.packSize;
    if (flags & (kFlagPassword | kFlagContinued | kFlagSolid)) {
      error_ = Error::kUnsupported;
      return false;
    }
    if (!IsSafeName(e.name)) {
      error_ = Error::kBadName;
      return false;
    }
    if (e.origSize > kMaxEntryBytes) {
      error_ = Error::kTooLarge;
      return false;
    }
    // Counts declared sizes. Extract refuses or fills an entry to exactly its origSize, so this
    // sum also bounds what all entries unpack to.
    total_ += e.origSize;
    if (++entries_ > kMaxEntries) {
      error_ = Error::kTooMany;
      return false;
    }
    if (total_ > kMaxTotalBytes) {
      error_ = Error::kTotalTooLarge;
      return false;
    }
    *out = std::move(e);
    return true;
  }
  return false;
}

Error Reader::Extract(const Entry& e, std::vector<uint8_t>* out) const {
  out->clear();
  // The entry comes from the caller, so its range is checked again. Comparing dataOffset first
  // keeps the subtraction from wrapping.
  if (e.dataOffset > size_ || e.packSize > size_ - e.dataOffset) return Error::kTruncated;
  if (e.origSize > kMaxEntryBytes) return Error::kTooLarge;
  // A directory gives empty output and success, without a checksum test.
  if (e.IsDirectory()) return Error::kOk;
  const uint8_t* packed = data_ + e.dataOffset;
  if (e.method == kMethodStored) {
    if (e.packSize != e.origSize) return Error::kCorrupt;
    out->assign(packed, packed + e.packSize);
  } else if (e.method == kMethodLz77) {
    const Error err = DecodeLz77(packed, e.packSize, e.origSize, e.params, out);
    if (err != Error::kOk) return err;
  } else {
    return Error::kUnsupported;
  }
  // The checksum covers the unpacked bytes. On a mismatch they are dropped, so the caller does not
  // receive damaged data.
  if (Crc32(out->data(), out->size()) != e.crc) {
    out->clear();
    return Error::kDataCrc;
  }
  return Error::kOk;
}

}  // namespace ace
