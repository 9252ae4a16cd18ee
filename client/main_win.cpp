// Program entry: one running copy per user session, then start-up, the loop and shutdown.
#include <windows.h>
#include <shellapi.h>

#include "client/app_win.h"
#include "client/kav_win.h"
#include "common/install_win.h"
#include "proto/patch/journal.h"
#include "proto/mainmsg.h"
#include "outside/panes/panes.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  HANDLE mutex = CreateMutexA(nullptr, TRUE, KAV_MAIN_CLASS);
  if (mutex == nullptr) {
    MessageBoxA(nullptr, "Error On Startup", "KAV Startup Error", MB_OK | MB_ICONSTOP);
    return 0;
  }
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    HWND running = FindWindowA(KAV_MAIN_CLASS, nullptr);
    if (running != nullptr) {
      ShowWindow(running, IsIconic(running) ? SW_RESTORE : SW_SHOW);
      SetForegroundWindow(running);
    } else {
      MessageBoxA(nullptr, "KAV is already loaded but can't find window to set active.",
                  "KAV Startup Error", MB_OK | MB_ICONSTOP);
    }
    CloseHandle(mutex);
    return 0;
  }

  // An update whose commit was cut short (a power cut, a killed patcher) is finished or rolled
  // back before anything runs. This KAV.exe may be one of the files to move, so the patcher
  // does it once this copy has ended, and starts the KAV.exe then on disk.
  if (GetFileAttributesA(patchwire::kJournalName) != INVALID_FILE_ATTRIBUTES) {
    char path[MAX_PATH + 20] = {};
    const DWORD n = GetCurrentDirectoryA(MAX_PATH, path);
    if (n > 0 && n < MAX_PATH) {
      lstrcatA(path, "\\KAVPatch.exe");
      if (reinterpret_cast<INT_PTR>(ShellExecuteA(nullptr, "open", path, "/recover", nullptr, SW_SHOWNORMAL)) > 32) {
        CloseHandle(mutex);
        return 0;
      }
    }
    // Without the patcher, what can be put back now is.
    RecoverCommit(".\\", 0);
  }

  g_instance = instance;
  int result = 0;
  {
    CApp app;
    // Without its window the client could not be reached or closed, yet would hold the mutex
    // and turn every later start away: it reports the failure and ends instead.
    if (app.Init() && app.CreateMainWindow()) {
      app.Start();
      result = DW_MSGLoop();
      app.SavePlacement();
    }
  }
  CloseHandle(mutex);
  return result;
}
