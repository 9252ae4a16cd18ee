// Failure reporting in the system's own words: a modal box owned by the active window with
// the operating system's or the socket layer's error text appended, or a debugger line.
#pragma once
#include <cstddef>

// Lets the compiler check every caller's format against its arguments.
#if defined(__MINGW32__)
#define KAV_PRINTF(f, a) __attribute__((format(gnu_printf, f, a)))
#elif defined(__GNUC__)
#define KAV_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define KAV_PRINTF(f, a)
#endif

class CErrorReporter {
 public:
  static constexpr int kMaxMessage = 999;
  static constexpr int kSystemTextSize = 512;

  CErrorReporter() = default;
  virtual ~CErrorReporter() = default;

  // "KAV Error": message, blank line, system error text. Returns false.
  bool ShowError(const char* format, ...) KAV_PRINTF(2, 3);
  // "KAV Winsock Error": message, the socket layer's description and its code. Returns false.
  bool ShowSocketError(const char* format, ...) KAV_PRINTF(2, 3);
  bool ShowSocketError(int code, const char* format, ...) KAV_PRINTF(3, 4);
  // "KAV" information box. Returns true.
  bool ShowInfo(const char* format, ...) KAV_PRINTF(2, 3);
  // One line to the debugger output channel. Returns false.
  bool LogLine(const char* format, ...) KAV_PRINTF(2, 3);
  // "<system text> (EC:<code>)" for the calling thread's last error, or "" when it does not fit.
  static char* SystemErrorText(char* buffer, size_t size);
};
