// kavd's log: one line per event on stderr, with a UTC time stamp. Never given a password,
// a hash or message text.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kavd {

void SetQuiet(bool quiet);  // quiet drops per-connection lines, keeps warnings
void Info(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void Warn(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Lines a stranger can cause at will, limited per kind of line (its format) and the sender's /24
// so that a storm of them costs a summary instead of a disk: within each window the first
// `perWindow` lines of a key are written, the rest counted and summed up once the window ends.
class LineLimiter {
 public:
  LineLimiter(size_t perWindow, int64_t windowMs, size_t maxKeys = 4096)
      : perWindow_(perWindow), windowMs_(windowMs), maxKeys_(maxKeys) {}
  // address: IPv4 in network byte order.
  bool Allow(const char* kind, uint32_t address, int64_t nowMs);
  // The summaries of windows that have ended, e.g. "... and 12,345 more from 127.0.0.0/24 in the
  // last minute (#%u login refused (%s))"; their keys are forgotten.
  std::vector<std::string> Due(int64_t nowMs);

 private:
  struct Window {
    int64_t startMs = 0;
    size_t seen = 0;
  };
  std::string Summary(const std::pair<const char*, uint32_t>& key, size_t held) const;

  size_t perWindow_;
  int64_t windowMs_;
  size_t maxKeys_;
  std::map<std::pair<const char*, uint32_t>, Window> keys_;  // by the format's address and /24
};

// The process's limiter for InfoFrom: perMinute lines per kind and /24 (0: no limit); the clock
// gives milliseconds.
void SetLineLimit(size_t perMinute, int64_t (*clockMs)() = nullptr);
// Info for a line a peer at `address` (network byte order) can cause; limited as above.
void InfoFrom(uint32_t address, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Writes the summaries that are due; the loop calls it every second or so.
void FlushLineSummaries();

}  // namespace kavd
