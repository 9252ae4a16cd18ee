/*
 * Turns printf-style messages into modal boxes or debugger lines, most of them with the error text
 * of Windows or the socket layer added. Format first cuts the message to 999 characters; the error
 * methods then join it with the error text in a second buffer of the same size, so a long message
 * crowds out the text behind it. The last error belongs to the thread and later calls can
 * overwrite it, so it is fetched before the message is formatted.
 */
#include "common/error.h"

#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "outside/tether/tether.h"

namespace {

// vsnprintf cuts at the buffer, which is the 999-character limit of every message.
void Format(char (&out)[CErrorReporter::kMaxMessage + 1], const char* format, va_list args) {
  // A null format gives an empty message instead of reaching vsnprintf.
  if (format == nullptr) {
    out[0] = '\0';
    return;
  }
  vsnprintf(out, sizeof(out), format, args);
}

void Box(const char* text, const char* caption, UINT icon) {
  MessageBoxA(GetActiveWindow(), text, caption, MB_OK | icon);
}

bool SocketBox(int code, const char* message) {
  // DS_Error takes the address of code, so the number shown is whatever that call leaves there;
  // the overload without a code passes 0.
  const char* description = DS_Error(&code);
  char text[CErrorReporter::kMaxMessage + 1];
  snprintf(text, sizeof(text), "%s\n\n%s (EC: %d)", message, description ? description : "", code);
  Box(text, "KAV Winsock Error", MB_ICONERROR);
  return false;
}

}  // namespace

char* CErrorReporter::SystemErrorText(char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return buffer;
  // Read first, because FormatMessageA can itself change the last error.
  const DWORD code = GetLastError();
  char text[kSystemTextSize] = {};
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                           MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), text, sizeof(text), nullptr);
  buffer[0] = '\0';
  // Of the 14, seven go to " (EC:", ")" and the terminator, leaving seven for the code: a
  // 40-character text needs a buffer of 54.
  if (n == 0 || size < n + 14) return buffer;
  // System texts end in a line break; drop it (and only it).
  while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r')) text[--n] = '\0';
  snprintf(buffer, size, "%s (EC:%ld)", text, static_cast<long>(code));
  return buffer;
}

bool CErrorReporter::ShowError(const char* format, ...) {
  char system[kSystemTextSize];
  SystemErrorText(system, sizeof(system));  // before formatting can change the last error
  char message[kMaxMessage + 1];
  va_list args;
  va_start(args, format);
  Format(message, format, args);
  va_end(args);
  char text[kMaxMessage + 1];
  // A 990-character message leaves room for the blank line and seven characters of system text.
  snprintf(text, sizeof(text), "%s\n\n%s", message, system);
  Box(text, "KAV Error", MB_ICONERROR);
  return false;
}

bool CErrorReporter::ShowSocketError(const char* format, ...) {
  char message[kMaxMessage + 1];
  va_list args;
  va_start(args, format);
  Format(message, format, args);
  va_end(args);
  return SocketBox(0, message);
}

bool CErrorReporter::ShowSocketError(int code, const char* format, ...) {
  char message[kMaxMessage + 1];
  va_list args;
  va_start(args, format);
  Format(message, format, args);
  va_end(args);
  return SocketBox(code, message);
}

bool CErrorReporter::ShowInfo(const char* format, ...) {
  char message[kMaxMessage + 1];
  va_list args;
  va_start(args, format);
  Format(message, format, args);
  va_end(args);
  Box(message, "KAV", MB_ICONINFORMATION);
  return true;
}

bool CErrorReporter::LogLine(const char* format, ...) {
  char system[kSystemTextSize];
  // Taken on entry, as in ShowError, so that formatting and GetLocalTime cannot disturb it.
  SystemErrorText(system, sizeof(system));
  char message[kMaxMessage + 1];
  va_list args;
  va_start(args, format);
  Format(message, format, args);
  va_end(args);
  SYSTEMTIME now = {};
  GetLocalTime(&now);
  char line[kMaxMessage + 1];
  snprintf(line, sizeof(line), "[%02d:%02d:%02d] %s - [%s]\n", now.wHour, now.wMinute, now.wSecond,
           message, system);
  OutputDebugStringA(line);
  return false;
}
