/*
 * Turns log entries into file records and back. BuildLogRecord lays out one record: a
 * little-endian length, a direction byte, three zero bytes, the time, the text and four zero
 * bytes. ParseLogFile walks the same layout, and BuildLogFile joins records built anew from
 * entries.
 */
#include "roster/logfile.h"

#include <cstring>

#include "proto/bytes.h"
#include "proto/rollo_records.h"

namespace rollo {

std::vector<uint8_t> BuildLogRecord(const void* text, long length, bool outgoing, uint64_t time) {
  uint32_t n = length > 0 ? static_cast<uint32_t>(length) : 0;
  if (text == nullptr) n = 0;
  const bool cut = n > kLogMaxLength;
  if (cut) n = kLogMaxLength;
  std::vector<uint8_t> out(sizeof(LOG_RECORD) + n + 4, 0);
  proto::PutLE(out.data(), n, 4);
  out[4] = outgoing ? 1 : 0;
  proto::PutLE(out.data() + 8, time, 8);
  if (n) memcpy(out.data() + sizeof(LOG_RECORD), text, n);
  // A 3000-byte text keeps 2040 bytes, the last of them overwritten with 0.
  if (cut) out[sizeof(LOG_RECORD) + n - 1] = 0;
  return out;
}

std::vector<LogEntry> ParseLogFile(const uint8_t* data, size_t size) {
  std::vector<LogEntry> out;
  proto::Reader r(data, size);
  for (;;) {
    const uint32_t length = r.u32();
    const uint8_t direction = r.u8();
    r.skip(3);
    const uint64_t time = r.u64();
    if (r.failed() || length > kLogMaxLength) break;
    // The four bytes after the text must be there too, or the record counts as cut short.
    if (r.left() < static_cast<size_t>(length) + 4) break;
    LogEntry e;
    e.outgoing = direction != 0;
    e.time = time;
    e.text.assign(reinterpret_cast<const char*>(r.here()), length);
    r.skip(length + 4);
    out.push_back(std::move(e));
  }
  return out;
}

std::vector<uint8_t> BuildLogFile(const std::vector<LogEntry>& entries) {
  std::vector<uint8_t> out;
  for (const LogEntry& e : entries) {
    const size_t chars = strlen(e.text.c_str());
    // The added 1 takes in the terminator: "Hi" is written with length 3.
    const std::vector<uint8_t> rec = BuildLogRecord(e.text.c_str(), static_cast<long>(chars + 1), e.outgoing, e.time);
    out.insert(out.end(), rec.begin(), rec.end());
  }
  return out;
}

}  // namespace rollo
