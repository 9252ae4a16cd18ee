// KAVSP.EXE: the patcher's self-update step. KAVPatch staged the new patcher files and started
// this program; once KAVPatch has ended, the staged files move into place (the old ones kept
// until every move succeeded) and KAVPatch starts again, now the new one.
#include <windows.h>
#include <shellapi.h>

#include <string>

#include "common/install_win.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  // KAVPatch holds this mutex for its whole run; an abandoned one means it has ended too.
  HANDLE running = OpenMutexA(SYNCHRONIZE, FALSE, "KAVPatchRunning");
  if (running) {
    const DWORD r = WaitForSingleObject(running, 60000);
    if (r == WAIT_OBJECT_0 || r == WAIT_ABANDONED) ReleaseMutex(running);
    CloseHandle(running);
  }
  // A commit of KAVPatch's or of an earlier KAVSP that was cut short comes first.
  RecoverCommit(".\\", kRecoverWaitMs);
  std::string failed;
  const bool staged = GetFileAttributesA("patcher.stage") != INVALID_FILE_ATTRIBUTES;
  if (staged && !CommitStaging(".\\", "patcher.stage", &failed)) {
    const std::string text = "The new patcher could not be installed (" + failed + "). The old one is kept.";
    MessageBoxA(nullptr, text.c_str(), "KAVSP", MB_OK | MB_ICONERROR);
    RemoveFolder("patcher.stage");
  }
  char folder[MAX_PATH] = {};
  GetCurrentDirectoryA(MAX_PATH, folder);
  const std::string patcher = std::string(folder) + "\\KAVPatch.exe";
  ShellExecuteA(nullptr, "open", patcher.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  return 0;
}
