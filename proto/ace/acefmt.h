// The ACE 1.0 archive format as our unace layer reads it: headers, entry names, the stored and
// the LZ77 + Huffman compressed method, and the archive CRC. Portable and window-free, so the
// native tests and the fuzzer exercise exactly what the DLL runs. Everything works on bytes in
// memory: archives we extract are small, and a whole-buffer view keeps every bound checkable.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ace {

// Caps on what one archive may announce. An update never comes near them; a hostile header
// that does is refused before anything is allocated or written.
constexpr uint32_t kMaxArchiveBytes = 64u * 1024 * 1024;
constexpr uint32_t kMaxEntryBytes = 64u * 1024 * 1024;
// What all entries together may unpack to and how many there may be: a compressible archive
// under kMaxArchiveBytes could otherwise fill the member's disk. The client's whole folder is
// some 25 MiB in a few dozen files, so both leave ample room for growth.
constexpr uint64_t kMaxTotalBytes = 256ull * 1024 * 1024;
constexpr uint32_t kMaxEntries = 4096;

enum class Error {
  kOk = 0,
  kTruncated,     // a header or an entry's data runs past the end
  kHeaderCrc,     // a header's checksum does not match
  kNotAce,        // no main header at the start
  kUnsupported,   // solid, encrypted, multi-volume or a method other than stored / LZ77
  kBadName,       // absolute, climbing out, a device, or not a plain file name
  kTooLarge,      // an entry above kMaxEntryBytes
  kCorrupt,       // the compressed stream does not decode
  kDataCrc,       // the decoded bytes do not match the entry's checksum
  kTooMany,       // more entries than kMaxEntries
  kTotalTooLarge, // the entries together announce more than kMaxTotalBytes
};
const char* ErrorText(Error e);

// The format's CRC-32: the usual reflected polynomial, started at all ones and never inverted.
// Headers use its low 16 bits.
uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc = 0xFFFFFFFFu);

constexpr uint16_t kFlagAddSize = 0x0001;
constexpr uint16_t kFlagComment = 0x0002;
constexpr uint16_t kFlag64Bit = 0x0004;
constexpr uint16_t kFlagMultiVolume = 0x0800;  // main header
constexpr uint16_t kFlagSolid = 0x8000;        // main and file headers
constexpr uint16_t kFlagPassword = 0x4000;     // file header
constexpr uint16_t kFlagContinued = 0x3000;    // file header: split over volumes
constexpr uint32_t kAttrDirectory = 0x10;
constexpr uint8_t kMethodStored = 0;
constexpr uint8_t kMethodLz77 = 1;

struct Entry {
  std::string name;      // as stored, with '\' between folders
  uint16_t flags = 0;
  uint32_t packSize = 0;
  uint32_t origSize = 0;
  uint32_t dosTime = 0;
  uint32_t attributes = 0;
  uint32_t crc = 0;
  uint8_t method = 0;
  uint8_t quality = 0;
  uint16_t params = 0;
  size_t dataOffset = 0;  // of the packed bytes within the archive
  bool IsDirectory() const { return (attributes & kAttrDirectory) != 0; }
};

// True for a name that stays inside the target folder on Windows and on POSIX and lands on no
// other file: relative, no "." or ".." step, no empty step, no drive or stream colon, no device
// name (CON, NUL, COM1, LPT1, COM¹ ... with or without an extension), no control or wildcard
// characters, no step that looks like an 8.3 alias (KAVPAT~1.EXE names KAVPatch.exe).
bool IsSafeName(const std::string& name);

// Why a name may not be part of a KAV update, or nullptr when it may: it is unsafe (above),
// or it would land on what the member made rather than what the release ships: the contact
// list, the settings of KAV or the patcher, or the Data folder (any case).
const char* UpdateNameRefusal(const std::string& name);

// The name with '/' between steps, for POSIX callers; Windows callers use the stored '\'.
std::string PosixName(const std::string& name);

// Walks the headers of an archive held in memory.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  // Reads the main header. kOk, or why the bytes are not an archive we extract.
  Error Open();
  // The next entry's header, or false at the clean end of the archive (error() says kOk) or at
  // a broken header (error() says why). The entry's data is not decoded here.
  bool Next(Entry* out);
  Error error() const { return error_; }

  // Decodes an entry's data into out and checks its CRC.
  Error Extract(const Entry& e, std::vector<uint8_t>* out) const;

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
  uint32_t entries_ = 0;
  uint64_t total_ = 0;
  bool opened_ = false;
  Error error_ = Error::kOk;
};

// Decodes the LZ77 method's bit stream into exactly `size` bytes. Exposed for the fuzzer.
Error DecodeLz77(const uint8_t* packed, size_t packedSize, uint32_t size, uint16_t params,
                 std::vector<uint8_t>* out);

// The lookup table (1 << maxWidth entries, each a symbol) that the first `count` code widths
// stand for. Codes go to symbols from the shortest width to the longest, ties in the order of
// the format's own sort, which the writer must follow to the bit. widths may be changed: a lone
// used symbol gets width 1. False when the widths do not form a code.
bool MakeCodes(int maxWidth, int count, std::vector<uint8_t>* widths, std::vector<uint16_t>* table);
constexpr uint16_t kNoSymbol = 0xFFFF;

}  // namespace ace
