// Log window benchmark: how long a communication log of N messages (50,000 unless given)
// takes to open, to paint its first screen, to take in a new message and to rewrite after
// a Delete. Prints the figures; it is not a test.
//
//     logwnd_bench.exe [messages]
#include <winsock2.h>
#include <windows.h>
#include <commctrl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "proto/mainmsg.h"
#include "roster/contact_windows_win.h"
#include "roster/logfile.h"
#include "roster/rollo.h"
#include "roster/rollo_res.h"
#include "roster/rollo_shell_win.h"
#include "testing/member_record.h"
#include "testing/win/boxwatch_win.h"
#include "testing/win/folder_win.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point since) {
  return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

// Handles what is waiting in the queue and returns once it is empty; it does not wait for more.
void Pump() {
  MSG m;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&m);
    DispatchMessageA(&m);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 50000;
  // The list view and tab classes have to be registered before a window that uses such controls is
  // created.
  INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_LISTVIEW_CLASSES | ICC_TAB_CLASSES};
  InitCommonControlsEx(&icc);
  testwin::TempDir folder(true);
  rollo::Attach();
  const USER_INFO_STRUCT bob = testrec::Member(5, "bob");
  DU_AddUser(bob, true);

  std::vector<uint8_t> bytes;
  uint64_t time = 0x01DA000000000000ull;
  for (int i = 0; i < count; ++i) {
    const std::string text = "message number " + std::to_string(i) + ", a line of ordinary chat text";
    // The length counts the closing NUL. Even numbers are outgoing and odd ones incoming, and the
    // rising time keeps the records in order.
    const auto r = rollo::BuildLogRecord(text.c_str(), static_cast<long>(text.size() + 1), i % 2 == 0, time += 10000000);
    bytes.insert(bytes.end(), r.begin(), r.end());
  }
  CreateDirectoryA("data", nullptr);
  // The whole log is on disk before the clock starts, so only the window's own reading is
  // measured.
  testwin::PutFile(rollo::LogFilePath(5), std::string(bytes.begin(), bytes.end()));
  printf("log: %d messages, %zu bytes\n", count, bytes.size());

  auto start = Clock::now();
  HWND w = rollo::OpenLogWindow(bob);
  const double open = Ms(start);
  start = Clock::now();
  UpdateWindow(w);
  // Paints the window and its children at once; left to the queue, that work could fall into a
  // later figure.
  RedrawWindow(w, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  Pump();
  const double paint = Ms(start);
  const int rows = ListView_GetItemCount(GetDlgItem(w, IDC_LOG_DIALOG));

  start = Clock::now();
  char text[] = "one more";
  // The window is still open, so the time covers both the write to the log and the update of the
  // lists.
  DU_LogMsg(bob, text, sizeof text, true);
  Pump();
  const double append = Ms(start);

  HWND list = GetDlgItem(w, IDC_LOG_INCOMING);
  // Row 0 is the newest incoming message: number 49999 in a run of 50,000.
  ListView_SetItemState(list, 0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  double rewrite = 0;
  {
    boxwatch::BoxWatcher yes("KAV Comm Log", "Yes");  // Delete asks first: the time includes the answer
    start = Clock::now();
    // SendMessageA returns only when the handler is done, question included, so the watcher that
    // answers has to exist beforehand.
    SendMessageA(w, WM_COMMAND, MAKEWPARAM(IDC_LOG_DELETE, BN_CLICKED), 0);
    rewrite = Ms(start);
    yes.Wait();
  }

  printf("open (read, parse, fill three lists): %.1f ms; rows in Dialog: %d\n", open, rows);
  printf("first paint: %.1f ms\n", paint);
  printf("a new message joins the lists: %.1f ms\n", append);
  printf("delete one (answering the question) and rewrite the log: %.1f ms\n", rewrite);
  DestroyWindow(w);
  rollo::Detach(false);
  return 0;
}
