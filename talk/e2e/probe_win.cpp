/*
 * Finds the client's windows by class name and works their controls purely through window
 * messages, so it needs no code inside the client. Waiting is done by polling against a
 * steady-clock deadline, and messages that need an answer carry a five-second timeout so that a
 * hung client cannot stall a probe.
 */
#include "talk/e2e/probe_win.h"

#include <cstdio>
#include <vector>

#include "proto/mainmsg.h"
#include "talk/parlo_ids.h"

namespace probe {

int Fail(const std::string& why) {
  printf("%s\n", why.c_str());
  return 1;
}

Clock::time_point After(double seconds) {
  return Clock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
}

HWND Client() { return FindWindowA(KAV_MAIN_CLASS, nullptr); }

DWORD ClientProcess() {
  DWORD pid = 0;
  if (HWND w = Client()) GetWindowThreadProcessId(w, &pid);
  return pid;
}

HWND WaitClass(const char* cls, double seconds) {
  // Looks once before checking the time, so zero seconds still finds a window that is already up.
  const auto until = After(seconds);
  do {
    if (HWND w = FindWindowA(cls, nullptr))
      if (IsWindowVisible(w)) return w;
    Sleep(50);
  } while (Clock::now() < until);
  return nullptr;
}

std::string Text(HWND w) {
  // The buffer starts zeroed, so a timed-out request yields an empty string.
  std::vector<char> text(70000);
  SendMessageTimeoutA(w, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()), SMTO_ABORTIFHUNG, 5000,
                      nullptr);
  return text.data();
}

std::string ItemText(HWND dialog, int id) { return Text(GetDlgItem(dialog, id)); }

void Click(HWND dialog, int id) {
  PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

bool OpenNextEvent() {
  HWND main = Client();
  if (!main) return false;
  SendMessageTimeoutA(main, MM_TRAYNOTIFY, 10, WM_LBUTTONDBLCLK, SMTO_ABORTIFHUNG, 5000, nullptr);
  return true;
}

int PrintSettledStatus(HWND dialog, const char* prompt, double seconds) {
  const auto until = After(seconds);
  std::string status;
  do {
    if (!IsWindow(dialog)) return printf("gone\n"), 0;
    status = ItemText(dialog, IDC_STATUS);
    if (status != "Connecting to user..." && status.find(prompt) == std::string::npos) break;
    Sleep(100);
  } while (Clock::now() < until);
  // On timeout this is the last line read, which may still be the prompt.
  printf("%s\n", status.c_str());
  return 0;
}

}  // namespace probe
