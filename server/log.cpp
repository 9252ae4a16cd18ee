/*
 * Writes UTC-stamped lines to stderr and holds back floods of similar ones. Info, InfoFrom and
 * Warn all end in Write; the quiet flag silences the first two, and InfoFrom also asks the
 * limiter. Lines refused there are only counted, and come back as summaries when
 * FlushLineSummaries collects the windows that have ended. SetLineLimit sets limiter and clock
 * together, so a limiter in use has a clock to read.
 */
#include "server/log.h"

#include <arpa/inet.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <memory>

namespace kavd {
namespace {

bool g_quiet = false;
std::unique_ptr<LineLimiter> g_limiter;
int64_t (*g_clockMs)() = nullptr;

int64_t SteadyMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

__attribute__((format(printf, 2, 0))) void Write(const char* level, const char* fmt, va_list args) {
  char stamp[32];
  const time_t now = time(nullptr);
  struct tm tm;
  gmtime_r(&now, &tm);
  strftime(stamp, sizeof(stamp), "%Y-%m-%d %H:%M:%S", &tm);
  char line[1024];
  vsnprintf(line, sizeof(line), fmt, args);
  fprintf(stderr, "%s kavd %s%s\n", stamp, level, line);
}

std::string Thousands(size_t n) {
  std::string digits = std::to_string(n);
  // Works from the right so that earlier insertions do not shift later positions: 1234567 gets a
  // comma at 4, then at 1, giving 1,234,567.
  for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) digits.insert(static_cast<size_t>(i), ",");
  return digits;
}

}  // namespace

bool LineLimiter::Allow(const char* kind, uint32_t address, int64_t nowMs) {
  // The address is in network byte order, so the mask is converted too. The format is compared by
  // pointer, not by its text.
  std::pair<const char*, uint32_t> key(kind, address & htonl(0xFFFFFF00u));
  // Past maxKeys, every new /24 shares one key, so many addresses cannot grow the table.
  if (keys_.size() >= maxKeys_ && keys_.find(key) == keys_.end()) key.second = 0;
  auto it = keys_.find(key);
  if (it == keys_.end()) it = keys_.emplace(key, Window{nowMs, 0}).first;
  // Refused lines are counted as well: with perWindow 20 and 50 seen, Due reports 30 more.
  return ++it->second.seen <= perWindow_;
}

std::vector<std::string> LineLimiter::Due(int64_t nowMs) {
  std::vector<std::string> out;
  for (auto it = keys_.begin(); it != keys_.end();) {
    if (nowMs - it->second.startMs < windowMs_) {
      ++it;
      continue;
    }
    if (it->second.seen > perWindow_) out.push_back(Summary(it->first, it->second.seen - perWindow_));
    // erase returns the next entry; the erased iterator must not be advanced.
    it = keys_.erase(it);
  }
  return out;
}

std::string LineLimiter::Summary(const std::pair<const char*, uint32_t>& key, size_t held) const {
  char net[INET_ADDRSTRLEN] = "?";
  in_addr a{};
  a.s_addr = key.second;
  inet_ntop(AF_INET, &a, net, sizeof(net));
  const std::string from = key.second == 0 ? std::string("many addresses") : std::string(net) + "/24";
  const std::string span = windowMs_ == 60000 ? "the last minute" : "the last " + std::to_string(windowMs_ / 1000) + " s";
  return "... and " + Thousands(held) + " more from " + from + " in " + span + " (" + key.first + ")";
}

void SetQuiet(bool quiet) { g_quiet = quiet; }

void SetLineLimit(size_t perMinute, int64_t (*clockMs)()) {
  g_limiter = perMinute == 0 ? nullptr : std::make_unique<LineLimiter>(perMinute, 60000);
  g_clockMs = clockMs ? clockMs : SteadyMs;
}

void Info(const char* fmt, ...) {
  if (g_quiet) return;
  va_list args;
  va_start(args, fmt);
  Write("", fmt, args);
  va_end(args);
}

void InfoFrom(uint32_t address, const char* fmt, ...) {
  if (g_quiet || (g_limiter && !g_limiter->Allow(fmt, address, g_clockMs()))) return;
  va_list args;
  va_start(args, fmt);
  Write("", fmt, args);
  va_end(args);
}

void FlushLineSummaries() {
  if (!g_limiter) return;
  for (const std::string& line : g_limiter->Due(g_clockMs())) Info("%s", line.c_str());
}

void Warn(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  Write("warning: ", fmt, args);
  va_end(args);
}

}  // namespace kavd
