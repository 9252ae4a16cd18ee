// Failure reporting in the system's own words: a modal box owned by the active window with
// the operating system's or the socket layer's error text appended, or a debugger line.
#pragma once
#include <cstddef>

class CErrorReporter {
 public:
  static constexpr int kMaxMessage = 999;
  static constexpr int kSystemTextSize = 512;

  CErrorReporter() = default;
  virtual ~CErrorReporter() = default;

  // "KAV Error": message, blank line, system error text. Returns false.
  bool ShowError(const char* format, ...);
  // "KAV Winsock Error": message, the socket layer's description and its code. Returns false.
  bool ShowSocketError(const char* format, ...);
  bool ShowSocketError(int code, const char* format, ...);
  // "KAV" information box. Returns true.
  bool ShowInfo(const char* format, ...);
  // One line to the debugger output channel. Returns false.
  bool LogLine(const char* format, ...);
  // "<system text> (EC:<code>)" for the calling thread's last error, or "" when it does not fit.
  static char* SystemErrorText(char* buffer, size_t size);
};
