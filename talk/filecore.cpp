/*
 * Holds the parts of file transfer that need no window or socket: it turns offers, start messages
 * and file records into bytes and back, formats sizes and dates, turns received names into usable
 * local ones, and keeps the running byte counts. Parsers fill a local value and copy it out only
 * once the read has succeeded, so a short message leaves the caller's object as it was. The
 * counters are fed file by file, and the display texts are computed from them on demand.
 */
#include "talk/filecore.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "proto/bytes.h"
#include "proto/event.h"
#include "talk/chatcore.h"

namespace talk {

bool ReadFindRecord(const uint8_t* data, size_t size, FindRecord* out) {
  proto::Reader r(data, size);
  FindRecord f;
  f.attributes = r.u32();
  f.created = r.u64();
  f.accessed = r.u64();
  f.written = r.u64();
  f.sizeHigh = r.u32();
  f.sizeLow = r.u32();
  r.skip(8);
  r.text(f.name, sizeof f.name);
  r.text(f.shortName, sizeof f.shortName);
  r.skip(2);
  // One check after all the reads covers a record cut short at any field.
  if (r.failed()) return false;
  *out = f;
  return true;
}

bool WriteFindRecord(const FindRecord& f, uint8_t* out, size_t size) {
  proto::Writer w(out, size);
  w.u32(f.attributes);
  w.u64(f.created);
  w.u64(f.accessed);
  w.u64(f.written);
  w.u32(f.sizeHigh);
  w.u32(f.sizeLow);
  w.zeros(8);
  w.text(f.name, sizeof f.name);
  w.text(f.shortName, sizeof f.shortName);
  w.zeros(2);
  // The size comparison also catches a field layout that no longer adds up to the fixed record
  // size.
  return !w.failed() && w.size() == kFindRecordSize;
}

namespace {

std::string CutDescription(const char* text, size_t n) {
  if (n > kMaxDescription) n = kMaxDescription;
  return PlainText(std::string(text, n));
}

}  // namespace

// Builds two 32-bit numbers, the description up to its first zero byte or the length limit, then
// five zero bytes: one ends the text and four follow it. A description of "abc" gives 8 + 3 + 5 =
// 16 bytes.
std::vector<uint8_t> OfferPayload(uint32_t totalBytes, uint32_t fileCount, const std::string& description) {
  size_t n = 0;
  while (n < description.size() && n < kMaxDescription && description[n] != 0) ++n;
  std::vector<uint8_t> out(8 + n + 1 + 4);
  proto::Writer w(out.data(), out.size());
  w.u32(totalBytes);
  w.u32(fileCount);
  w.bytes(description.data(), n);
  w.zeros(5);
  return out;
}

bool ParseOffer(const uint8_t* payload, size_t length, Offer* out) {
  proto::Reader r(payload, length);
  Offer o;
  o.totalBytes = r.u32();
  o.fileCount = r.u32();
  if (r.failed()) return false;
  std::vector<char> text(kMaxDescription + 1);
  const size_t n = r.cstr(text.data(), text.size());
  o.description = CutDescription(text.data(), n);
  *out = std::move(o);
  return true;
}

// The sender and time pointers may be null, and they are written only when both the event and the
// offer inside it parse.
bool ReadOfferRecord(const void* record, size_t size, Offer* out, uint32_t* sender, uint64_t* time) {
  proto::EventView e;
  if (!proto::ViewEvent(record, size, &e) || !ParseOffer(e.payload, e.held, out)) return false;
  if (sender) *sender = e.header.sender;
  if (time) *time = e.header.time;
  return true;
}

bool ParseStart(const uint8_t* payload, size_t length, Start* out) {
  proto::Reader r(payload, length);
  Start s;
  s.totalBytes = r.u32();
  s.fileCount = r.u32();
  // The file record is read from whatever remains after the two numbers, so its own length check
  // decides whether the message is long enough.
  if (r.failed() || !ReadFindRecord(r.here(), r.left(), &s.first)) return false;
  *out = s;
  return true;
}

std::vector<uint8_t> StartPayload(uint32_t totalBytes, uint32_t fileCount, const FindRecord& first) {
  std::vector<uint8_t> out(kStartSize);
  proto::Writer w(out.data(), out.size());
  w.u32(totalBytes);
  w.u32(fileCount);
  WriteFindRecord(first, out.data() + 8, out.size() - 8);
  return out;
}

// Exactly 1024 bytes gives "1.00KB". The step to MB comes only above 1024 KB, so 1048576 bytes
// still reads "1024.00KB".
std::string FormatSize(uint32_t size) {
  char text[48];
  if (size < 1024) {
    snprintf(text, sizeof text, "%ld bytes", static_cast<long>(size));
    return text;
  }
  const double kb = size / 1024.0;
  if (kb > 1024.0)
    snprintf(text, sizeof text, "%.2fMB", kb / 1024.0);
  else
    snprintf(text, sizeof text, "%.2fKB", kb);
  return text;
}

// Rounds to the nearest whole KB, except that 1 to 1023 bytes show as "1KB" so that only an empty
// file reads "0KB". For example, 1536 gives (1536 + 512) / 1024 = 2, so "2KB".
std::string FormatSizeColumn(uint32_t size) {
  if (size == 0) return "0KB";
  if (size < 1024) return "1KB";
  // Widened first, because adding 512 to a size just under 4 GB would wrap in 32 bits.
  const uint64_t kb = (static_cast<uint64_t>(size) + 512) / 1024;
  const std::string digits = std::to_string(kb);
  std::string grouped;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in wherever a multiple of three digits remains: "1024" becomes "1,024".
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return grouped + "KB";
}

std::string FormatFileDate(const CivilTime& t) {
  // Hours 0 and 12 both show as 12, and 13 shows as 1.
  const int hour = t.hour % 12 == 0 ? 12 : t.hour % 12;
  char text[64];
  snprintf(text, sizeof text, "%d/%d/%d %d:%02d:%02d %s", t.month, t.day, t.year, hour, t.minute, t.second,
           t.hour < 12 ? "AM" : "PM");
  return text;
}

// Splits a count of 100-nanosecond ticks since 1601 into date and time without any time zone
// shift. Zero gives 584694 days, era 4, day 306 of a year starting in March, and so 1/1/1601 at
// 0:00:00.
CivilTime CivilOfFileTime(uint64_t filetime) {
  const uint64_t seconds = filetime / 10000000u;
  // Days since 1601-01-01 moved to days since 0000-03-01 (the civil-from-days algorithm).
  int64_t days = static_cast<int64_t>(seconds / 86400) + 584694;
  const uint64_t rest = seconds % 86400;
  const int64_t era = days / 146097;
  const int64_t doe = days - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0, which puts the leap day at the end of the year. January and
  // February come out as 10 and 11 and belong to the next calendar year, hence the added 1 below.
  const int64_t mp = (5 * doy + 2) / 153;
  CivilTime t;
  t.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  t.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  t.year = static_cast<int>(yoe + era * 400 + (t.month <= 2 ? 1 : 0));
  t.hour = static_cast<int>(rest / 3600);
  t.minute = static_cast<int>(rest / 60 % 60);
  t.second = static_cast<int>(rest % 60);
  return t;
}

std::string TypeFromName(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return "File";
  std::string ext = name.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return ext + " File";
}

namespace {

bool ForbiddenInName(unsigned char c) {
  return c < 0x20 || c == 0x7f || strchr("<>:\"/\\|?*", c) != nullptr;
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return s;
}

// A device name is reserved whatever extension follows it ("NUL.txt" is still the device).
bool IsDeviceName(const std::string& name) {
  // Cuts at the first dot, not the last, so "nul.tar.gz" is tested as "NUL"; spaces left before
  // the dot are dropped too.
  std::string base = Upper(name.substr(0, name.find('.')));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  static const char* const fixed[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"};
  for (const char* d : fixed)
    if (base == d) return true;
  return base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) &&
         base[3] >= '0' && base[3] <= '9';
}

constexpr size_t kLongestName = 255;

}  // namespace

// Reduces a name sent by the other side to its last path component, or returns an empty string to
// refuse it. The path is cut off before the character check, since the separators are themselves
// forbidden: "C:\x\a.txt" becomes "a.txt", while "a?.txt" is refused.
std::string SafeReceivedName(const std::string& received) {
  std::string name = received.substr(0, received.find('\0'));
  const size_t cut = name.find_last_of("\\/");
  if (cut != std::string::npos) name = name.substr(cut + 1);
  if (name.empty() || name == "." || name == ".." || name.size() > kLongestName) return "";
  for (unsigned char c : name)
    if (ForbiddenInName(c)) return "";
  // Windows drops trailing dots and spaces when opening a file, so the file on disk would not
  // carry the name that was checked.
  if (name.back() == '.' || name.back() == ' ') return "";
  if (IsDeviceName(name)) return "";
  return name;
}

// Unlike a received file name, a nick is repaired rather than refused: forbidden characters become
// underscores and dots and spaces are trimmed from both ends. "../a:b" turns into ".._a_b" and
// then "_a_b". The fallback is returned unchecked, so the caller must pass a usable folder name.
std::string SafeFolderName(const std::string& nick, const std::string& fallback) {
  std::string name;
  for (unsigned char c : nick) {
    if (c == 0) break;
    name += ForbiddenInName(c) ? '_' : static_cast<char>(c);
  }
  const size_t first = name.find_first_not_of(". ");
  if (first == std::string::npos) return fallback;
  name = name.substr(first, name.find_last_not_of(". ") - first + 1);
  // Cutting can leave a dot or space at the new end, so the end is trimmed again afterwards.
  if (name.size() > 64) name.resize(64);
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
  if (name.empty()) return fallback;
  if (IsDeviceName(name)) name = "_" + name;
  return name;
}

// Numbers the name from 2 up to and including the limit, before the last extension: a taken
// "a.txt" becomes "a (2).txt". An empty result means that every candidate was taken. The answer
// holds only as long as nobody else creates that name before the caller does.
std::string FreeName(const std::string& name, const std::function<bool(const std::string&)>& taken, int limit) {
  if (!taken(name)) return name;
  const size_t dot = name.rfind('.');
  // A leading dot does not start an extension, so ".profile" becomes ".profile (2)".
  const bool hasExt = dot != std::string::npos && dot > 0;
  const std::string base = hasExt ? name.substr(0, dot) : name;
  const std::string ext = hasExt ? name.substr(dot) : std::string();
  for (int n = 2; n <= limit; ++n) {
    const std::string candidate = base + " (" + std::to_string(n) + ")" + ext;
    if (!taken(candidate)) return candidate;
  }
  return "";
}

std::string PartName(const std::string& name) { return name + ".part"; }

bool IsListFileName(const std::string& name) {
  return name.size() >= 4 && Upper(name.substr(name.size() - 4)) == ".KFL";
}

// Starts the next file's count; the overall count carries on. Call it before taking that file's
// bytes.
void Counters::NextFile(uint32_t size) {
  fileSize = size;
  fileDone = 0;
}

bool Counters::Take(uint32_t bytes) {
  // Compares with what is left instead of adding first, which could wrap. With 90 of 100 bytes
  // done, 10 more fit and 11 are refused with the counters unchanged.
  if (bytes > fileSize - fileDone) return false;
  fileDone += bytes;
  allDone += bytes;
  return true;
}

// Removes the current file from the totals along with the part already received: with 140 of 300
// bytes done overall and 40 of this file's 100, it leaves 100 of 200. The file's own numbers stay,
// so a second call before the next file starts would subtract them again.
void Counters::Skip() {
  totalBytes -= fileSize;
  allDone -= fileDone;
  fileCount -= 1;
}

namespace {

int Percent(uint32_t done, uint32_t whole) {
  if (whole == 0) return 0;
  // The product needs 64 bits, as it passes the 32-bit range from about 43 MB on. The division
  // rounds down, so 100 appears only when everything is done.
  const uint64_t p = static_cast<uint64_t>(done) * 100 / whole;
  return p > 100 ? 100 : static_cast<int>(p);
}

}  // namespace

int Counters::FilePercent() const { return Percent(fileDone, fileSize); }
int Counters::AllPercent() const { return Percent(allDone, totalBytes); }

DisplayTexts Display(const Counters& c, uint32_t elapsedMs) {
  DisplayTexts d;
  char text[64];
  snprintf(text, sizeof text, "%ld/%ld", static_cast<long>(c.fileIndex), static_cast<long>(c.fileCount));
  d.fileIndex = text;
  d.fileDone = FormatSize(c.fileDone);
  d.fileSize = FormatSize(c.fileSize);
  d.allDone = FormatSize(c.allDone);
  d.total = FormatSize(c.totalBytes);
  // A skip takes a file out of the count while the index goes on: never below none left.
  const uint32_t filesLeft = c.fileCount > c.fileIndex ? c.fileCount - c.fileIndex : 0;
  snprintf(text, sizeof text, "%lu Files", static_cast<unsigned long>(filesLeft));
  d.filesLeft = text;
  d.bytesLeft = FormatSize(c.totalBytes > c.allDone ? c.totalBytes - c.allDone : 0);
  // Whole seconds only: 4096 bytes in 2500 ms count as 2 seconds and show "2.00KB/sec". The first
  // second shows zero, which also avoids dividing by it.
  const uint32_t seconds = elapsedMs / 1000;
  if (seconds >= 1 && c.totalBytes >= 1)
    snprintf(text, sizeof text, "%.2fKB/sec", static_cast<double>(c.allDone) / seconds / 1024.0);
  else
    snprintf(text, sizeof text, "0.00KB/sec");
  d.rate = text;
  d.filePercent = c.FilePercent();
  d.allPercent = c.AllPercent();
  return d;
}

bool DisplayThrottle::Due(uint32_t nowMs, bool boundary) {
  // The first call and any boundary are due at once, and each restarts the period. The unsigned
  // difference stays right when the millisecond counter wraps: from 0xFFFFFFF0 to 0x10 is 32 ms.
  if (!boundary && shown_ && nowMs - last_ < period_) return false;
  shown_ = true;
  last_ = nowMs;
  return true;
}

}  // namespace talk
