// fileprobe: looks at and drives the file windows of a running KAV client from outside its
// process, for the file end-to-end test and the transfer benchmark. One command per run;
// prints what it saw and exits 0 on success, 1 with a reason otherwise.
//   fileprobe offer ROWS DESCRIPTION SECONDS  waits until the send-files dialog shows ROWS
//                                             queued files, writes the description, presses
//                                             Send; prints the status line it settles on
//   fileprobe show-offer SECONDS              opens the next event (tray double-click); prints
//                                             the offer dialog's title, nick, file count, total,
//                                             description and save folder, one per line
//   fileprobe request-list ROWS SECONDS       presses Request Files List, waits for ROWS rows
//                                             and "Ready."; prints the row count
//   fileprobe answer accept|decline           presses Accept or Decline
//   fileprobe wait-xfer SECONDS               waits for the transfer window; prints its title
//   fileprobe progress                        prints the transfer window's file index, done of
//                                             all, total and rate, one per line
//   fileprobe wait-leave SECONDS              waits for the transfer window and then until its
//                                             button reads "Leave"; prints the seconds from the
//                                             window's appearance to "Leave"
//   fileprobe wait-done SECONDS               waits for the finished dialog; prints its folder
//   fileprobe place X Y                       moves the transfer window there
//   fileprobe close-all                       closes the transfer and finished windows
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "talk/e2e/probe_win.h"
#include "talk/parlo_ids.h"

namespace {

using probe::After;
using probe::Click;
using probe::Clock;
using probe::Fail;
using probe::ItemText;
using probe::Text;
using probe::WaitClass;

int Rows(HWND dialog) {
  DWORD_PTR n = 0;
  // LVM_GETITEMCOUNT
  SendMessageTimeoutA(GetDlgItem(dialog, IDC_FILE_LIST), 0x1004, 0, 0, SMTO_ABORTIFHUNG, 5000, &n);
  return static_cast<int>(n);
}

int Offer(int rows, const char* description, double seconds) {
  HWND w = WaitClass("KAVSendFile", 10);
  if (!w) return Fail("no send-files dialog");
  auto until = After(10);
  while (Rows(w) != rows && Clock::now() < until) Sleep(50);
  if (Rows(w) != rows) return Fail("queue holds " + std::to_string(Rows(w)) + " files");
  SendMessageTimeoutA(GetDlgItem(w, IDC_FILE_DESCRIPTION), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(description),
                      SMTO_ABORTIFHUNG, 5000, nullptr);
  Click(w, IDC_FILE_SEND);
  return probe::PrintSettledStatus(w, "Choose files", seconds);
}

int ShowOffer(double seconds) {
  if (!probe::OpenNextEvent()) return Fail("no client window");
  HWND w = WaitClass("KAVGotFile", seconds);
  if (!w) return Fail("no offer dialog");
  printf("%s\n%s\n%s\n%s\n%s\n%s\n", Text(w).c_str(), ItemText(w, IDC_NICK_GOT).c_str(),
         ItemText(w, IDC_FILE_COUNT).c_str(), ItemText(w, IDC_FILE_TOTAL).c_str(),
         ItemText(w, IDC_FILE_DESCRIPTION).c_str(), ItemText(w, IDC_FILE_FOLDER).c_str());
  return 0;
}

int RequestList(int rows, double seconds) {
  HWND w = WaitClass("KAVGotFile", 5);
  if (!w) return Fail("no offer dialog");
  Click(w, IDC_FILE_REQUEST);
  const auto until = After(seconds);
  do {
    if (Rows(w) == rows && ItemText(w, IDC_STATUS) == "Ready.") return printf("%d\n", rows), 0;
    Sleep(100);
  } while (Clock::now() < until);
  return Fail("list holds " + std::to_string(Rows(w)) + ", status " + ItemText(w, IDC_STATUS));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Fail("usage: fileprobe COMMAND ...");
  const std::string cmd = argv[1];
  auto arg = [&](int i) -> const char* { return i < argc ? argv[i] : ""; };
  if (cmd == "offer") return Offer(std::atoi(arg(2)), arg(3), std::atof(arg(4)));
  if (cmd == "show-offer") return ShowOffer(std::atof(arg(2)));
  if (cmd == "request-list") return RequestList(std::atoi(arg(2)), std::atof(arg(3)));
  if (cmd == "answer") {
    HWND w = WaitClass("KAVGotFile", 5);
    if (!w) return Fail("no offer dialog");
    Click(w, std::string(arg(2)) == "accept" ? IDC_ACCEPT : IDCANCEL);
    return 0;
  }
  if (cmd == "wait-xfer") {
    HWND w = WaitClass("KAVFile", std::atof(arg(2)));
    if (!w) return Fail("no transfer window");
    printf("%s\n", Text(w).c_str());
    return 0;
  }
  if (cmd == "progress") {
    HWND w = WaitClass("KAVFile", 5);
    if (!w) return Fail("no transfer window");
    printf("%s\n%s\n%s\n%s\n", ItemText(w, IDC_XFER_INDEX).c_str(), ItemText(w, IDC_XFER_ALL_DONE).c_str(),
           ItemText(w, IDC_XFER_TOTAL).c_str(), ItemText(w, IDC_XFER_RATE).c_str());
    return 0;
  }
  if (cmd == "wait-leave") {
    // Timed from the moment the transfer window appears (the offer was accepted).
    HWND w = nullptr;
    const auto appear = After(std::atof(arg(2)));
    while (!(w = FindWindowA("KAVFile", nullptr)) && Clock::now() < appear) Sleep(5);
    if (!w) return Fail("no transfer window");
    const auto start = Clock::now();
    const auto until = After(std::atof(arg(2)));
    while (ItemText(w, IDCANCEL) != "Leave") {
      if (Clock::now() > until) return Fail("still " + ItemText(w, IDCANCEL));
      Sleep(20);
    }
    printf("%.3f\n", std::chrono::duration<double>(Clock::now() - start).count());
    return 0;
  }
  if (cmd == "wait-done") {
    HWND w = WaitClass("KAVFileDone", std::atof(arg(2)));
    if (!w) return Fail("no finished dialog");
    printf("%s\n", ItemText(w, IDC_DONE_FOLDER).c_str());
    return 0;
  }
  if (cmd == "place") {
    HWND w = WaitClass("KAVFile", 5);
    if (!w) return Fail("no transfer window");
    SetWindowPos(w, nullptr, std::atoi(arg(2)), std::atoi(arg(3)), 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    return 0;
  }
  if (cmd == "close-all") {
    for (const char* cls : {"KAVFileDone", "KAVFile"})
      while (HWND w = FindWindowA(cls, nullptr)) {
        PostMessageA(w, WM_CLOSE, 0, 0);
        const auto until = After(5);
        while (IsWindow(w) && Clock::now() < until) Sleep(50);
        if (IsWindow(w)) return Fail(std::string("cannot close ") + cls);
      }
    return 0;
  }
  return Fail("unknown command " + cmd);
}
