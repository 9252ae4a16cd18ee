// patchprobe: watches and drives a running KAVPatch from outside its process, for the
// end-to-end tests. One command per run; prints what it saw and exits 0 on success.
//   patchprobe status TEXT SECONDS        waits until the status line contains TEXT
//   patchprobe box CAPTION BUTTON SECONDS waits for a box of the patcher, prints its text,
//                                         presses BUTTON
//   patchprobe cancel                     presses the patcher's Cancel
//   patchprobe gone SECONDS               waits until no patcher window is left
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "testing/win/boxwatch_win.h"
#include "testing/win/wait_win.h"

namespace {

BOOL CALLBACK FindPatcher(HWND w, LPARAM found) {
  char title[128] = {};
  GetWindowTextA(w, title, sizeof title);
  if (std::strncmp(title, "KAV Patcher", 11) == 0 && IsWindowVisible(w)) {
    *reinterpret_cast<HWND*>(found) = w;
    return FALSE;
  }
  return TRUE;
}

HWND Patcher() {
  HWND found = nullptr;
  EnumWindows(FindPatcher, reinterpret_cast<LPARAM>(&found));
  return found;
}

DWORD PatcherProcess() {
  DWORD pid = 0;
  if (HWND w = Patcher()) GetWindowThreadProcessId(w, &pid);
  return pid;
}

std::string Status() {
  char text[512] = {};
  if (HWND w = Patcher()) GetDlgItemTextA(w, 1001, text, sizeof text);
  return text;
}

int Ms(const char* seconds) { return static_cast<int>(std::atof(seconds) * 1000); }

}  // namespace

int main(int argc, char** argv) {
  const std::string cmd = argc > 1 ? argv[1] : "";
  auto arg = [&](int i) { return i < argc ? argv[i] : ""; };
  if (cmd == "status") {
    const std::string want = arg(2);
    const bool ok = testwin::WaitUntil([&] { return Status().find(want) != std::string::npos; }, Ms(arg(3)));
    printf("%s\n", Status().c_str());
    return ok ? 0 : 1;
  }
  if (cmd == "box") {
    HWND box = nullptr;
    const std::string caption = arg(2);
    testwin::WaitUntil(
        [&] {
          const DWORD pid = PatcherProcess();
          return pid != 0 && (box = boxwatch::FindBox(caption, std::string(), pid)) != nullptr && box != Patcher();
        },
        Ms(arg(4)));
    if (box == nullptr) {
      printf("no box (status: %s)\n", Status().c_str());
      return 1;
    }
    const boxwatch::Box b = boxwatch::ReadBox(box);
    printf("%s\n", b.text.c_str());
    return boxwatch::PressButton(box, arg(3)) ? 0 : 1;
  }
  if (cmd == "cancel") {
    HWND w = Patcher();
    if (w == nullptr) return 1;
    PostMessageA(w, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    return 0;
  }
  if (cmd == "gone") return testwin::WaitUntil([] { return Patcher() == nullptr; }, Ms(arg(2))) ? 0 : 1;
  fprintf(stderr, "usage: patchprobe status|box|cancel|gone ...\n");
  return 2;
}
