// What every in-process Windows test of rollo stands on: a hidden stand-in for the client's
// main window ("KAV1", answering what rollo asks it), a scratch current folder and the engine
// attached for each test. One definition for the whole test program, so that the window
// class is registered once.
#pragma once
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "proto/mainmsg.h"
#include "roster/rollo.h"
#include "roster/rollo_shell_win.h"
#include "testing/member_record.h"
#include "testing/win/folder_win.h"
#include "testing/win/wait_win.h"

namespace rollo_wintest {

constexpr unsigned long kOwnNumber = 4711;

struct MainWindowState {
  LRESULT status = STATUS_ONLINE;
  LRESULT serverSocket = 0;
  int newEventBroadcasts = 0;
  WPARAM lastNewEventParam = 0;
  std::vector<std::pair<GAME_INFO, LPARAM>> joins;  // MM_JOINGAME: the record and the game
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
    case MM_JOINGAME:
      g_main.joins.push_back({*reinterpret_cast<const GAME_INFO*>(wp), lp});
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

using testrec::Member;
using testwin::FileSize;
using testwin::FileText;
using testwin::PumpUntil;
using testwin::PutFile;

// Each test in a fresh scratch folder as the current directory, with the main window and
// the engine attached; both go, and the folder with them, at the end.
class ScratchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_.reset(new testwin::TempDir(true));
    dir_ = scratch_->path();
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
    scratch_.reset();
  }

  void Reattach() {
    rollo::Detach(false);
    rollo::Attach();
    DU_Init(window_);
  }

  HWND window_ = nullptr;
  std::unique_ptr<testwin::TempDir> scratch_;
  std::string dir_;
};

}  // namespace rollo_wintest
