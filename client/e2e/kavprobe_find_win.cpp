// kavprobe's commands for finding members and knowing them: the search wizard, a contact's
// information window and its communication log, driven in the running client from outside.
//   kavprobe find METHOD TEXT [add|keep]  command 16, a search by email|nick|number, prints
//                                     one row per result "number|email|nick|first|last"; with
//                                     "add" every row is added; then Finish, unless "keep"
//   kavprobe wizard-cancel            cancels the open wizard
//   kavprobe rect CLASS               "x y width height" of the client's window of that class
//   kavprobe contact-window ROW ID    opens the contact menu on row ROW of the pane, then
//                                     command ID (61 Info, 62 Comm Log); waits for the window
//   kavprobe info [update]            the open information window: with "update" presses Update
//                                     and waits for the reply; prints "number|nick|first|last|
//                                     email|status" and closes the window
//   kavprobe log TAB                  the open log window's rows of tab TAB (0 Incoming,
//                                     1 Outgoing, 2 Dialog), top first, one text a line
//   kavprobe log-delete TAB ROW       selects that row of the tab and presses Delete
//   kavprobe log-clear TAB            presses Clear on that tab (each asks: answer with "box")
//   kavprobe log-tab TAB              shows that tab
//   kavprobe log-close                presses Done
#include <windows.h>
#include <commctrl.h>
#include <prsht.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "proto/mainmsg.h"
#include "talk/e2e/probe_win.h"
#include "testing/win/process_win.h"
#include "testing/win/wait_win.h"

namespace {

using probe::Client;
using probe::ClientProcess;

int Fail(const char* what) {
  fprintf(stderr, "kavprobe: %s\n", what);
  return 1;
}

bool Wait(const std::function<bool()>& done, double seconds) {
  return testwin::WaitUntil(done, std::chrono::milliseconds(static_cast<long long>(seconds * 1000)));
}

// Memory in the client's process, for the list and tab messages whose records travel by
// pointer and are not carried across processes.
class Remote {
 public:
  Remote(DWORD pid, size_t size) : size_(size) {
    process_ = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE | PROCESS_QUERY_INFORMATION,
                           FALSE, pid);
    if (process_) memory_ = static_cast<char*>(VirtualAllocEx(process_, nullptr, size, MEM_COMMIT, PAGE_READWRITE));
  }
  ~Remote() {
    if (memory_) VirtualFreeEx(process_, memory_, 0, MEM_RELEASE);
    if (process_) CloseHandle(process_);
  }
  Remote(const Remote&) = delete;
  Remote& operator=(const Remote&) = delete;
  bool ok() const { return memory_ != nullptr; }
  char* at(size_t offset) const { return memory_ + offset; }
  bool Put(size_t offset, const void* data, size_t n) {
    SIZE_T done = 0;
    return offset + n <= size_ && WriteProcessMemory(process_, memory_ + offset, data, n, &done) && done == n;
  }
  bool Get(size_t offset, void* data, size_t n) {
    SIZE_T done = 0;
    return offset + n <= size_ && ReadProcessMemory(process_, memory_ + offset, data, n, &done) && done == n;
  }

 private:
  HANDLE process_ = nullptr;
  char* memory_ = nullptr;
  size_t size_;
};

std::string RemoteItemText(HWND list, int row, int column) {
  DWORD pid = 0;
  GetWindowThreadProcessId(list, &pid);
  Remote r(pid, sizeof(LVITEMA) + 1024);
  if (!r.ok()) return std::string();
  LVITEMA item = {};
  item.iSubItem = column;
  item.pszText = r.at(sizeof(LVITEMA));
  item.cchTextMax = 1024;
  r.Put(0, &item, sizeof item);
  SendMessageA(list, LVM_GETITEMTEXTA, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(r.at(0)));
  char text[1024] = {};
  r.Get(sizeof(LVITEMA), text, sizeof text - 1);
  return text;
}

void RemoteSelect(HWND list, int row) {
  DWORD pid = 0;
  GetWindowThreadProcessId(list, &pid);
  Remote r(pid, sizeof(LVITEMA));
  if (!r.ok()) return;
  LVITEMA item = {};
  item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  item.state = row < 0 ? LVIS_SELECTED : LVIS_SELECTED | LVIS_FOCUSED;
  r.Put(0, &item, sizeof item);
  SendMessageA(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(r.at(0)));
}

void Click(HWND dialog, int id) {
  PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

HWND Page(HWND sheet) { return reinterpret_cast<HWND>(SendMessageA(sheet, PSM_GETCURRENTPAGEHWND, 0, 0)); }

HWND Wizard(double seconds) {
  HWND found = nullptr;
  Wait(
      [&] {
        for (HWND w : testwin::WindowsOf(ClientProcess(), "#32770"))
          if (IsWindowVisible(w) && Page(w) != nullptr) return (found = w) != nullptr;
        return false;
      },
      seconds);
  return found;
}

int Find(const std::string& method, const char* text, bool add, bool keep) {
  HWND main = Client();
  if (!main) return Fail("no client window");
  PostMessageA(main, WM_COMMAND, 16, 0);
  HWND sheet = Wizard(20);
  if (!sheet) return Fail("no search wizard");
  if (!Wait([&] { return GetDlgItem(Page(sheet), 1021) != nullptr; }, 10)) return Fail("no criteria page");
  HWND page = Page(sheet);
  const int radio = method == "email" ? 1021 : method == "nick" ? 1022 : 1023;
  const int box = method == "email" ? 1001 : method == "nick" ? 1005 : 1004;
  SendMessageA(GetDlgItem(page, radio), BM_CLICK, 0, 0);
  SetDlgItemTextA(page, box, text);
  SendMessageA(sheet, PSM_PRESSBUTTON, PSBTN_NEXT, 0);
  std::string status;
  Wait(
      [&] {
        HWND p = Page(sheet);
        status = p && GetDlgItem(p, 1019) ? testwin::ItemText(p, 1016) : std::string();
        return status == "Status: Done searching!" || status == "Status: No members matched your search.";
      },
      30);
  if (status != "Status: Done searching!" && status != "Status: No members matched your search.")
    return Fail(("the search did not end: " + status).c_str());
  HWND results = Page(sheet);
  HWND list = GetDlgItem(results, 1019);
  const int rows = static_cast<int>(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
  for (int i = 0; i < rows; ++i) {
    std::string line;
    for (int c = 0; c < 5; ++c) line += (c ? "|" : "") + RemoteItemText(list, i, c);
    printf("%s\n", line.c_str());
  }
  if (add && rows > 0) {
    RemoteSelect(list, -1);
    SendMessageA(GetDlgItem(results, 1001), BM_CLICK, 0, 0);
  }
  if (keep) return 0;
  SendMessageA(sheet, PSM_PRESSBUTTON, PSBTN_FINISH, 0);
  Wait([&] { return !IsWindow(sheet) || !IsWindowVisible(sheet); }, 10);
  return 0;
}

int ContactWindow(int row, int command) {
  HWND main = Client();
  if (!main) return Fail("no client window");
  const char* cls = command == 61 ? "KAVUInfo" : "KAVUHist";
  const size_t before = testwin::WindowsOf(ClientProcess(), cls).size();
  const LPARAM at = MAKELPARAM(80, 124 + 21 * row + 10);
  PostMessageA(main, WM_MOUSEMOVE, 0, at);
  PostMessageA(main, WM_RBUTTONDOWN, MK_RBUTTON, at);
  PostMessageA(main, WM_RBUTTONUP, 0, at);
  // The contact menu opens; it is closed unchosen and the command sent as the menu would.
  HWND menu = nullptr;
  Wait([&] { return (menu = testwin::WindowOf(ClientProcess(), "#32768")) != nullptr; }, 10);
  if (!menu) return Fail("no contact menu");
  PostMessageA(menu, WM_KEYDOWN, VK_ESCAPE, 0);
  if (!Wait([&] { return testwin::WindowOf(ClientProcess(), "#32768") == nullptr; }, 5)) {
    PostMessageA(main, WM_CANCELMODE, 0, 0);
    Wait([&] { return testwin::WindowOf(ClientProcess(), "#32768") == nullptr; }, 5);
  }
  PostMessageA(main, WM_COMMAND, static_cast<WPARAM>(command), 0);
  if (!Wait([&] { return testwin::WindowsOf(ClientProcess(), cls).size() > before; }, 10)) return Fail("no window opened");
  return 0;
}

int Info(bool update) {
  HWND w = testwin::WindowOf(ClientProcess(), "KAVUInfo");
  if (!w) return Fail("no information window");
  if (update) {
    Click(w, 1001);
    if (!Wait([&] { return testwin::ItemText(w, 1008) == "Information Updated!"; }, 20))
      fprintf(stderr, "kavprobe: no reply, status %s\n", testwin::ItemText(w, 1008).c_str());
  }
  printf("%s|%s|%s|%s|%s|%s\n", testwin::ItemText(w, 1018).c_str(), testwin::ItemText(w, 1025).c_str(),
         testwin::ItemText(w, 1016).c_str(), testwin::ItemText(w, 1017).c_str(), testwin::ItemText(w, 1020).c_str(),
         testwin::ItemText(w, 1008).c_str());
  Click(w, IDCANCEL);
  Wait([&] { return !IsWindow(w); }, 5);
  return 0;
}

constexpr int kLists[3] = {1023, 1022, 1024};

HWND LogWindow() { return testwin::WindowOf(ClientProcess(), "KAVUHist"); }

// Makes `tab` the current one as the arrow keys on the tab control do (a notification sent
// from here would not cross into the client's process).
void SelectTab(HWND w, int tab) {
  HWND tabs = GetDlgItem(w, 1050);
  for (int i = 0; i < 6; ++i) {
    const int now = static_cast<int>(SendMessageA(tabs, TCM_GETCURSEL, 0, 0));
    if (now == tab) return;
    SendMessageA(tabs, WM_KEYDOWN, now < tab ? VK_RIGHT : VK_LEFT, 0);
  }
}

int Log(int tab) {
  HWND w = LogWindow();
  if (!w) return Fail("no log window");
  HWND list = GetDlgItem(w, kLists[tab]);
  const int rows = static_cast<int>(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
  for (int i = 0; i < rows; ++i) printf("%s\n", RemoteItemText(list, i, 2).c_str());
  return 0;
}

int LogButton(int tab, int row, int button) {
  HWND w = LogWindow();
  if (!w) return Fail("no log window");
  SelectTab(w, tab);
  if (row >= 0) RemoteSelect(GetDlgItem(w, kLists[tab]), row);
  // Posted: the window asks first, and the box is answered with "box".
  PostMessageA(w, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(w, button)));
  return 0;
}

}  // namespace

// -1 when the command is not one of these.
int FindCommand(const std::string& cmd, int argc, char** argv) {
  auto arg = [&](int i) -> const char* { return i < argc ? argv[i] : ""; };
  if (cmd == "find") return Find(arg(2), arg(3), std::string(arg(4)) == "add", std::string(arg(4)) == "keep");
  if (cmd == "wizard-cancel") {
    HWND sheet = Wizard(5);
    if (!sheet) return Fail("no wizard");
    PostMessageA(sheet, PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
    return 0;
  }
  if (cmd == "rect") {
    HWND w = testwin::WindowOf(ClientProcess(), arg(2));
    if (!w) return Fail("no such window");
    RECT r = {};
    GetWindowRect(w, &r);
    printf("%ld %ld %ld %ld\n", r.left, r.top, r.right - r.left, r.bottom - r.top);
    return 0;
  }
  if (cmd == "contact-window") return ContactWindow(std::atoi(arg(2)), std::atoi(arg(3)));
  if (cmd == "info") return Info(std::string(arg(2)) == "update");
  if (cmd == "log") return Log(std::atoi(arg(2)) % 3);
  if (cmd == "log-delete") return LogButton(std::atoi(arg(2)) % 3, std::atoi(arg(3)), 5);
  if (cmd == "log-clear") return LogButton(std::atoi(arg(2)) % 3, -1, 3);
  if (cmd == "log-tab") {
    HWND w = LogWindow();
    if (!w) return Fail("no log window");
    SelectTab(w, std::atoi(arg(2)) % 3);
    return 0;
  }
  if (cmd == "log-close") {
    HWND w = LogWindow();
    if (!w) return Fail("no log window");
    Click(w, IDCANCEL);
    return 0;
  }
  return -1;
}
