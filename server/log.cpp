#include "server/log.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>

namespace kavd {
namespace {

bool g_quiet = false;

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

}  // namespace

void SetQuiet(bool quiet) { g_quiet = quiet; }

void Info(const char* fmt, ...) {
  if (g_quiet) return;
  va_list args;
  va_start(args, fmt);
  Write("", fmt, args);
  va_end(args);
}

void Warn(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  Write("warning: ", fmt, args);
  va_end(args);
}

}  // namespace kavd
