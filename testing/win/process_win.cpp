/*
 * Starts a child process, waits for it or ends it, and finds top-level windows by process and
 * class name to read their texts. The window searches share one EnumWindows callback, steered by a
 * Search record that also collects the matches. Process holds its two handles until the
 * destructor, which kills before it closes them.
 */
#include "testing/win/process_win.h"

#include <cstring>

#include "testing/win/wait_win.h"

namespace testwin {

Process::Process(const std::string& exe, const std::string& folder, const std::string& args) {
  STARTUPINFOA si = {};
  si.cb = sizeof(si);
  // The quotes keep a path with spaces as one argument: C:\a b\t.exe with -x becomes "C:\a
  // b\t.exe" -x.
  std::string line = "\"" + exe + "\"" + (args.empty() ? "" : " " + args);
  started_ = CreateProcessA(exe.c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(), &si, &pi_) !=
             FALSE;
}

Process::~Process() {
  if (!started_) return;
  Kill();
  CloseHandle(pi_.hThread);
  CloseHandle(pi_.hProcess);
}

bool Process::Running() const { return started_ && WaitForSingleObject(pi_.hProcess, 0) == WAIT_TIMEOUT; }

long Process::WaitForExit(std::chrono::milliseconds limit) {
  if (!started_) return -1;
  if (WaitForSingleObject(pi_.hProcess, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) return -1;
  DWORD code = 0;
  GetExitCodeProcess(pi_.hProcess, &code);
  return static_cast<long>(code);
}

void Process::Kill() {
  if (Running()) {
    // TerminateProcess returns before the process has ended, so the wait gives it up to five
    // seconds; WaitForExit then reports 99.
    TerminateProcess(pi_.hProcess, 99);
    WaitForSingleObject(pi_.hProcess, 5000);
  }
}

namespace {

struct Search {
  DWORD pid;
  const char* className;
  bool visibleOnly;
  bool firstOnly;
  std::vector<HWND> found;
};

BOOL CALLBACK Visit(HWND w, LPARAM l) {
  auto* s = reinterpret_cast<Search*>(l);
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  if (pid != s->pid || (s->visibleOnly && !IsWindowVisible(w))) return TRUE;
  char cls[256] = {};
  GetClassNameA(w, cls, sizeof(cls));
  if (std::strcmp(cls, s->className) != 0) return TRUE;
  s->found.push_back(w);
  // FALSE ends the enumeration, so WindowOf stops at its first match.
  return s->firstOnly ? FALSE : TRUE;
}

}  // namespace

HWND WindowOf(DWORD pid, const char* className) {
  Search s{pid, className, true, true, {}};
  EnumWindows(Visit, reinterpret_cast<LPARAM>(&s));
  return s.found.empty() ? nullptr : s.found.front();
}

std::vector<HWND> WindowsOf(DWORD pid, const char* className) {
  Search s{pid, className, false, false, {}};
  EnumWindows(Visit, reinterpret_cast<LPARAM>(&s));
  return s.found;
}

std::string TextOf(HWND window) {
  // Asked of the window itself: GetWindowText would not read a control of another process.
  // The text may change between the two questions: a read that fills the room is read again.
  size_t room = static_cast<size_t>(SendMessageA(window, WM_GETTEXTLENGTH, 0, 0)) + 64;
  for (;;) {
    std::string text(room, '\0');
    const LRESULT got = SendMessageA(window, WM_GETTEXT, static_cast<WPARAM>(room), reinterpret_cast<LPARAM>(&text[0]));
    // An empty text and a failed read both come back as an empty string.
    if (got <= 0) return std::string();
    // The count excludes the terminator: with room 100, 98 characters are accepted, but 99 may be
    // a cut text and is read again with 200. Past 1 << 24 whatever came is taken, which bounds the
    // loop.
    if (static_cast<size_t>(got) + 1 < room || room > (1u << 24)) {
      text.resize(static_cast<size_t>(got));
      return text;
    }
    room *= 2;
  }
}

std::string ItemText(HWND dialog, int id) { return TextOf(GetDlgItem(dialog, id)); }

HWND OnlyWindowOf(DWORD pid, const char* className) {
  const std::vector<HWND> found = WindowsOf(pid, className);
  return found.size() == 1 ? found[0] : nullptr;
}

std::vector<HWND> WindowsOf(const char* className) { return WindowsOf(GetCurrentProcessId(), className); }

HWND OnlyWindowOf(const char* className) { return OnlyWindowOf(GetCurrentProcessId(), className); }

HWND WaitWindowOf(const char* className, DWORD timeoutMs) {
  HWND window = nullptr;
  // A search that finds none or several stores null again, so a timeout returns null.
  PumpUntil([&] { return (window = OnlyWindowOf(className)) != nullptr; }, timeoutMs);
  return window;
}

}  // namespace testwin
