/*
 * Turns printf-style failure reports into modal message boxes. Both error reports read the
 * thread's last error code before anything else, because formatting or showing a box could change
 * it. They then format the message, let patchwire::StampedText join it with the local time and the
 * error's text, and show the result. Both return false, so a caller can report and fail in one
 * return statement. No state is kept between calls.
 */
#include "patcher/reporter_win.h"

#include <winsock.h>
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "proto/patch/patchwire.h"

namespace {

std::string Format(const char* format, va_list args) {
  // A longer message is cut to 299 characters, since vsnprintf ends the text within the buffer.
  char text[300];
  vsnprintf(text, sizeof text, format, args);
  return text;
}

// The system's text for the last error, its line break dropped, then " (EC:n)"; or "".
std::string SystemErrorText() {
  const DWORD code = GetLastError();
  char text[CErrorReporter::kSystemTextSize] = {};
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                           MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), text, sizeof text, nullptr);
  // The 14 bytes hold the 6 fixed characters of the suffix, the closing zero and a code of up to 7
  // digits.
  if (n == 0 || n + 14 > sizeof text) return "";
  while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r')) text[--n] = '\0';
  char out[CErrorReporter::kSystemTextSize];
  snprintf(out, sizeof out, "%s (EC:%ld)", text, static_cast<long>(code));
  return out;
}

void Box(const std::string& text) { MessageBoxA(GetActiveWindow(), text.c_str(), "KAVPatch", MB_OK); }

std::string Stamped(char kind, const std::string& message, const std::string& detail) {
  SYSTEMTIME now = {};
  GetLocalTime(&now);
  return patchwire::StampedText(kind, now.wHour, now.wMinute, now.wSecond, message, detail);
}

}  // namespace

bool CPatchReporter::ReportError(const char* format, ...) {
  const std::string system = SystemErrorText();  // before formatting can change it
  va_list args;
  va_start(args, format);
  const std::string message = Format(format, args);
  va_end(args);
  Box(Stamped('E', message, system));
  return false;
}

bool CPatchReporter::ReportSocketError(const char* format, ...) {
  const int code = WSAGetLastError();
  va_list args;
  va_start(args, format);
  const std::string message = Format(format, args);
  va_end(args);
  char detail[160];
  snprintf(detail, sizeof detail, "%s (EC:%d)", SocketErrorName(code), code);
  Box(Stamped('S', message, detail));
  return false;
}

void CPatchReporter::ShowMessage(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string message = Format(format, args);
  va_end(args);
  Box(message);
}

const char* CPatchReporter::SocketErrorName(int code) { return patchwire::SocketErrorName(code); }
