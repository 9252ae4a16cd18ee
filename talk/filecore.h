// What the file windows decide without a window: the file-find record that describes each
// file on the wire, the offer and the transfer's start packet, the size and date texts, where
// a received file may land and under which name, and the transfer's counters and display
// texts. Portable, tested natively and fuzzed; the Win32 windows only call it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace talk {

// The 320-byte record with which files are described between two clients (the layout of
// the platform's find-data record).
constexpr size_t kFindRecordSize = 320;
constexpr size_t kFindNameWidth = 260;
constexpr size_t kFindShortWidth = 14;

struct FindRecord {
  uint32_t attributes = 0;
  uint64_t created = 0;   // FILETIME
  uint64_t accessed = 0;  // FILETIME
  uint64_t written = 0;   // FILETIME
  uint32_t sizeHigh = 0;
  uint32_t sizeLow = 0;
  char name[kFindNameWidth] = {};            // always NUL-terminated
  char shortName[kFindShortWidth] = {};      // always NUL-terminated
};

// Reads a record from the first 320 bytes; false when fewer are given.
bool ReadFindRecord(const uint8_t* data, size_t size, FindRecord* out);
// Writes the 320 bytes; false when out is too small.
bool WriteFindRecord(const FindRecord& record, uint8_t* out, size_t size);

// Only 32 bits of size travel: a file of 4 GiB or more cannot be offered.
inline bool SizeFits(const FindRecord& record) { return record.sizeHigh == 0; }

// ---- The offer (packet 1120) ----

// Longest description in characters; its NUL follows.
constexpr size_t kMaxDescription = 1498;
struct Offer {
  uint32_t totalBytes = 0;
  uint32_t fileCount = 0;
  std::string description;  // plain text, at most kMaxDescription characters
};
// total | count | description | NUL | 4 filler bytes: 8 + characters + 1 + 4 bytes. The
// description is cut to kMaxDescription characters.
std::vector<uint8_t> OfferPayload(uint32_t totalBytes, uint32_t fileCount, const std::string& description);
// Reads an offer's payload. The description runs to its NUL or the payload's end and is cut to
// kMaxDescription characters; false when the two counts are cut off.
bool ParseOffer(const uint8_t* payload, size_t length, Offer* out);
// The offer as the event queue keeps it: 16-byte event header, then `length` payload bytes,
// read within `size` bytes. Also gives the sender's number and the arrival time.
bool ReadOfferRecord(const void* record, size_t size, Offer* out, uint32_t* sender, uint64_t* time);

// ---- The transfer's start packet (1375 from the sending window) ----
constexpr size_t kStartSize = 8 + kFindRecordSize;
struct Start {
  uint32_t totalBytes = 0;
  uint32_t fileCount = 0;
  FindRecord first;
};
bool ParseStart(const uint8_t* payload, size_t length, Start* out);
std::vector<uint8_t> StartPayload(uint32_t totalBytes, uint32_t fileCount, const FindRecord& first);

// ---- Texts ----

// Detailed form: "0 bytes", "1023 bytes", "1.00KB", "1024.00KB", "1.00MB".
std::string FormatSize(uint32_t size);
// Column form: "0KB", "1KB" up to 1023 bytes, then KB rounded half up with "," every three
// digits: "10,240KB".
std::string FormatSizeColumn(uint32_t size);

// A local time as the platform's calendar conversion gives it.
struct CivilTime {
  int year, month, day, hour, minute, second;
};
// "6/11/1998 3:05:09 PM".
std::string FormatFileDate(const CivilTime& t);
// The calendar time of a FILETIME in UTC, for callers and tests without the platform's
// conversion.
CivilTime CivilOfFileTime(uint64_t filetime);

// The type text of a file whose shell type name is missing: "TXT File", or "File".
std::string TypeFromName(const std::string& name);

// ---- Where received files land ----

// The last component of a name a peer sent, usable as a file name, or "" when it is not:
// empty, ".", "..", a device name (CON, NUL.txt, COM1, ...), a stream name ("a:b"), a name
// ending in a dot or a space, or one with a character no file name may hold.
std::string SafeReceivedName(const std::string& received);
// A nickname made into one folder name that stays inside its parent: separators and other
// characters a name may not hold become "_", leading and trailing dots and spaces go, a
// device name gets a "_" in front; `fallback` when nothing is left.
std::string SafeFolderName(const std::string& nick, const std::string& fallback);
// The first of "name.ext", "name (2).ext", "name (3).ext", ... for which `taken` is false;
// "" when all up to `limit` are taken.
std::string FreeName(const std::string& name, const std::function<bool(const std::string&)>& taken,
                     int limit = 1000);
// The name under which a file is written until it is complete.
std::string PartName(const std::string& name);
// True when the name ends with ".kfl" in any letter case.
bool IsListFileName(const std::string& name);

// ---- The transfer's counters ----

// Counters of one transfer window, unsigned 32-bit as they travel.
struct Counters {
  uint32_t totalBytes = 0;
  uint32_t fileCount = 0;
  uint32_t fileIndex = 0;  // 1-based
  uint32_t allDone = 0;
  uint32_t fileDone = 0;
  uint32_t fileSize = 0;  // size of the current file

  // A new current file of `size` bytes.
  void NextFile(uint32_t size);
  // Bytes of a data packet. The receiver refuses (false, nothing counted) a packet that
  // would take the current file past its announced size.
  bool Take(uint32_t bytes);
  // The current file skipped: its size and what was done of it leave the totals.
  void Skip();
  int FilePercent() const;
  int AllPercent() const;
};

struct DisplayTexts {
  std::string fileIndex;   // "2/4"
  std::string fileDone, fileSize, allDone, total;
  std::string filesLeft;   // "2 Files"
  std::string bytesLeft;
  std::string rate;        // "12.34KB/sec"
  int filePercent = 0, allPercent = 0;
};
DisplayTexts Display(const Counters& c, uint32_t elapsedMs);

// When the window repaints its figures: at most every `periodMs`, and always when told the
// figure is a boundary (start, end of a file, end of the transfer). What is shown is the same
// figures; only how often they are drawn changes.
class DisplayThrottle {
 public:
  explicit DisplayThrottle(uint32_t periodMs) : period_(periodMs) {}
  bool Due(uint32_t nowMs, bool boundary);

 private:
  uint32_t period_;
  uint32_t last_ = 0;
  bool shown_ = false;
};

// ---- The sender's window of blocks ----

constexpr size_t kBlockSize = 2040;
// Blocks the sender keeps unacknowledged: enough for a 100 Mbit/s link with 100 ms round trip.
constexpr uint32_t kBlocksInFlight = 768;

// Counts blocks sent and acknowledged within one file. The receiver answers every block in
// order, so an acknowledgement always belongs to the oldest block in flight.
class SendWindow {
 public:
  explicit SendWindow(uint32_t limit = kBlocksInFlight) : limit_(limit) {}
  void NewFile() { inFlight_ = 0, lastSent_ = false; }
  // True when one more block may go now.
  bool MaySend() const { return !lastSent_ && inFlight_ < limit_; }
  void Sent(bool last) {
    ++inFlight_;
    if (last) lastSent_ = true;
  }
  // An acknowledgement; false when none was outstanding (a peer out of step).
  bool Acked() {
    if (inFlight_ == 0) return false;
    --inFlight_;
    return true;
  }
  uint32_t InFlight() const { return inFlight_; }
  bool LastSent() const { return lastSent_; }

 private:
  uint32_t limit_;
  uint32_t inFlight_ = 0;
  bool lastSent_ = false;
};

}  // namespace talk
