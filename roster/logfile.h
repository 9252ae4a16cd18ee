// The per-contact communication log: LOG_RECORDs back to back, oldest first, no file header.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace rollo {

struct LogEntry {
  bool outgoing = false;
  uint64_t time = 0;  // FILETIME, UTC
  std::string text;   // the record's text bytes as written (c_str() adds the terminator)
};

// One record for `length` bytes of `text`. Texts longer than readers accept (2040 bytes) are
// cut to that size with a terminator as their last byte; a negative length counts as 0.
std::vector<uint8_t> BuildLogRecord(const void* text, long length, bool outgoing, uint64_t time);

// Entries in file order. Reading ends at the end of the data, at a header cut short, at a
// length above 2040 or at a record cut short; the entries before that point are kept.
std::vector<LogEntry> ParseLogFile(const uint8_t* data, size_t size);

// A whole log written anew from entries: each text up to its first terminator, with it.
std::vector<uint8_t> BuildLogFile(const std::vector<LogEntry>& entries);

}  // namespace rollo
