// What every in-process Windows test of rollo stands on: a hidden stand-in for the client's
// main window ("KAV1", answering what rollo asks it), a scratch current folder, the engine
// attached for each test, and small file helpers. One definition for the whole test
// program, so that the window class is registered once.
#pragma once
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/mainmsg.h"
#include "roster/rollo.h"
#include "roster/rollo_shell_win.h"

namespace rollo_wintest {

constexpr unsigned long kOwnNumber = 4711;

struct MainWindowState {
  LRESULT status = STATUS_ONLINE;
  LRESULT serverSocket = 0;
  int newEventBroadcasts = 0;
  WPARAM lastNewEventParam = 0;
};
inline MainWindowState g_main;
inline UINT g_newEventMsg = 0;

inline LRESULT CALLBACK MainProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case MM_GETSTATUS:
      return g_main.status;
    case MM_GETMEMBERNUMBER:
      return kOwnNumber;
    case MM_GETSERVERSOCKET:
      return g_main.serverSocket;
    case MM_GETGAMEINFO:
      return 0;
  }
  if (g_newEventMsg && msg == g_newEventMsg) {
    ++g_main.newEventBroadcasts;
    g_main.lastNewEventParam = wp;
    return 0;
  }
  return DefWindowProcA(w, msg, wp, lp);
}

inline HWND MakeMainWindow() {
  static bool registered = [] {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = MainProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = KAV_MAIN_CLASS;
    return RegisterClassA(&wc) != 0;
  }();
  (void)registered;
  g_newEventMsg = RegisterWindowMessageA("KAVNewEvent");
  // Top-level (hidden), so that broadcasts reach it.
  return CreateWindowExA(0, KAV_MAIN_CLASS, "KAV", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                         GetModuleHandleA(nullptr), nullptr);
}

template <class Pred>
bool PumpUntil(Pred pred, DWORD timeoutMs) {
  const DWORD start = GetTickCount();
  for (;;) {
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
    if (pred()) return true;
    if (GetTickCount() - start >= timeoutMs) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
  }
}

inline USER_INFO_STRUCT Member(uint32_t number, const char* nick, uint32_t address) {
  USER_INFO_STRUCT u;
  memset(&u, 0, sizeof u);
  u.number = number;
  strncpy(u.nick, nick, sizeof u.nick - 1);
  u.address = address;
  return u;
}

inline long FileSize(const char* path) {
  WIN32_FILE_ATTRIBUTE_DATA d;
  if (!GetFileAttributesExA(path, GetFileExInfoStandard, &d)) return -1;
  return static_cast<long>(d.nFileSizeLow);
}

inline void PutFile(const char* path, const std::string& bytes) {
  HANDLE h = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD put = 0;
  ::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr);
  CloseHandle(h);
}

// The whole file, or "<missing>".
inline std::string FileText(const char* path) {
  HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "<missing>";
  std::string out;
  char buf[4096];
  DWORD got = 0;
  while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) out.append(buf, got);
  CloseHandle(h);
  return out;
}

inline void RemoveTree(const std::string& dir) {
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA((dir + "\\*").c_str(), &fd);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      const std::string name = fd.cFileName;
      if (name == "." || name == "..") continue;
      const std::string path = dir + "\\" + name;
      if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        RemoveTree(path);
      else
        DeleteFileA(path.c_str());
    } while (FindNextFileA(h, &fd));
    FindClose(h);
  }
  RemoveDirectoryA(dir.c_str());
}

// Each test in a fresh scratch folder as the current directory, with the main window and
// the engine attached; both go, and the folder with them, at the end.
class ScratchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GetCurrentDirectoryA(MAX_PATH, home_);
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    dir_ = std::string(temp) + "rollo_test_" + std::to_string(GetCurrentProcessId()) + "_" +
           std::to_string(counter_++);
    CreateDirectoryA(dir_.c_str(), nullptr);
    SetCurrentDirectoryA(dir_.c_str());
    g_main = MainWindowState();
    window_ = MakeMainWindow();
    ASSERT_NE(window_, nullptr);
    rollo::Attach();
    DU_Init(window_);
  }

  void TearDown() override {
    if (rollo::Engine()) {
      DU_StopPingThread();
      PumpUntil([] { return !rollo::Engine()->PingThreadRunning(); }, 5000);
    }
    rollo::Detach(false);
    DestroyWindow(window_);
    SetCurrentDirectoryA(home_);
    RemoveTree(dir_);
  }

  void Reattach() {
    rollo::Detach(false);
    rollo::Attach();
    DU_Init(window_);
  }

  HWND window_ = nullptr;
  char home_[MAX_PATH] = {};
  std::string dir_;
  static inline int counter_ = 0;
};

}  // namespace rollo_wintest
