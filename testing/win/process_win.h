// A program started by a test, the windows of a process and their texts.
#pragma once
#include <windows.h>

#include <chrono>
#include <string>
#include <vector>

namespace testwin {

// Runs `exe` (with `args`) in `folder`. A process still running at the end is killed, so a
// failing test never leaves one behind.
class Process {
 public:
  Process(const std::string& exe, const std::string& folder, const std::string& args = std::string());
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  bool started() const { return started_; }
  DWORD pid() const { return pi_.dwProcessId; }
  HANDLE handle() const { return pi_.hProcess; }
  bool Running() const;
  // The exit code, or -1 when the process did not end within the time.
  long WaitForExit(std::chrono::milliseconds limit = std::chrono::seconds(30));
  void Kill();

 private:
  PROCESS_INFORMATION pi_ = {};
  bool started_ = false;
};

// The first visible top-level window of process `pid` with this class, or null.
HWND WindowOf(DWORD pid, const char* className);
// Every top-level window (visible or not) of process `pid` with this class.
std::vector<HWND> WindowsOf(DWORD pid, const char* className);
// The one top-level window of process `pid` with this class; null when there is none or more.
HWND OnlyWindowOf(DWORD pid, const char* className);
// The same for this process.
std::vector<HWND> WindowsOf(const char* className);
HWND OnlyWindowOf(const char* className);
// Dispatches this thread's messages until this process has exactly one such window; null when
// the time is up first.
HWND WaitWindowOf(const char* className, DWORD timeoutMs = 10000);

// A window's text (a caption, a control's contents), whatever its length, in this process or another.
std::string TextOf(HWND window);
// The text of a dialog's control.
std::string ItemText(HWND dialog, int id);

}  // namespace testwin
