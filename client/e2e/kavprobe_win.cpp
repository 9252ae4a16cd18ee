// kavprobe: looks at and drives a running KAV client from outside its process, for the
// end-to-end tests. One command per run; prints what it saw and exits 0 on success.
//   kavprobe status | number | socket       the client's answers to its service messages
//   kavprobe wait-status CODE SECONDS      waits until the status is CODE
//   kavprobe box CAPTION BUTTON SECONDS    waits for a box, prints its text, presses BUTTON
//   kavprobe no-box SECONDS                 exits 1 if any box of the client shows up meanwhile
//   kavprobe signup PASSWORD ZIP AREA NICK  walks the registration wizard to its end
//   kavprobe existing NUMBER PASSWORD       enters an existing account in the wizard
//   kavprobe close                          asks the client to quit
//   kavprobe compose NUMBER TEXT            F5, types a message to NUMBER, sends it, prints the
//                                           compose window's status line
//   kavprobe show-next                      opens the next waiting event (tray double-click),
//                                           prints caption, sender and text, closes the window
//   kavprobe command ID                     sends the main window a menu command
//   kavprobe confirm SECONDS                presses the default button of the next dialog the
//                                           client opens
//   kavprobe row-colour K                   "green", "red" or "none": the colour of the nickname
//                                           in row K of the contact pane, read off the screen
//   kavprobe find | contact-window | info | log ...   see kavprobe_find_win.cpp
//   kavprobe spy-launch ROWS SECONDS        waits for the client's scanner window to list ROWS
//                                           servers and finish, then selects the first row and
//                                           double-clicks it; prints the rows
//   kavprobe gameinfo                       the client's own game information (MM_GETGAMEINFO):
//                                           "server|map|game|address:port|players/max" or "none"
//   kavprobe close-window CLASS             closes the top-level window of that class
//   kavprobe title CLASS SECONDS            waits for a top-level window of that class, prints
//                                           its title
//   kavprobe game-dialog CAPTION SECONDS    waits for the client's game information dialog and
//                                           its answer; prints its status line, then the texts of
//                                           nick, KAV#, server, address, game, map, users (zone
//                                           and player for SubSpace), one per line
//   kavprobe notice TAG SIZE                sends the client a copy-data notice of SIZE bytes
//                                           ("x" each) with TAG; prints its answer
//   kavprobe press CAPTION ID               presses button ID of the client's dialog CAPTION
//   kavprobe bench DIR FOLDER SECONDS       starts DIR\KAV.exe in FOLDER and prints the ms to its
//                                           visible window and to Online, and the longest stretch
//                                           it did not answer MM_GETSTATUS (asked every 20 ms, up
//                                           to SECONDS after Online); then closes it
#include <windows.h>
#include <commctrl.h>
#include <prsht.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "proto/mainmsg.h"
#include "proto/rollo_records.h"
#include "scanner/scout_ids.h"
#include "testing/win/boxwatch_win.h"
#include "talk/e2e/probe_win.h"
#include "testing/win/process_win.h"
#include "testing/win/wait_win.h"

namespace {

using probe::Client;
using probe::ClientProcess;

using Clock = std::chrono::steady_clock;

std::chrono::milliseconds Seconds(double seconds) {
  return std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
}

// A box (or dialog) of the client with this caption, any when empty.
HWND WaitBox(const std::string& caption, double seconds) {
  HWND found = nullptr;
  testwin::WaitUntil(
      [&] {
        const DWORD pid = ClientProcess();
        return pid != 0 && (found = boxwatch::FindBox(caption, std::string(), pid)) != nullptr;
      },
      Seconds(seconds));
  return found;
}

HWND Page(HWND sheet) { return reinterpret_cast<HWND>(SendMessageA(sheet, PSM_GETCURRENTPAGEHWND, 0, 0)); }

// The wizard frame: the client's dialog that answers for a current property-sheet page.
HWND Wizard(double seconds) {
  HWND found = nullptr;
  testwin::WaitUntil(
      [&] {
        const DWORD pid = ClientProcess();
        for (HWND w : testwin::WindowsOf(pid, "#32770")) {
          if (IsWindowVisible(w) && Page(w) != nullptr) return (found = w) != nullptr;
        }
        return false;
      },
      Seconds(seconds));
  return found;
}

bool WaitPage(HWND sheet, int control, double seconds) {
  return testwin::WaitUntil(
      [&] {
        HWND page = Page(sheet);
        return page != nullptr && GetDlgItem(page, control) != nullptr;
      },
      Seconds(seconds));
}

void Set(HWND sheet, int control, const char* text) { SetDlgItemTextA(Page(sheet), control, text); }

// Presses a frame button and waits until the wizard has moved on (another page, or closed).
void Press(HWND sheet, int button) {
  HWND before = Page(sheet);
  SendMessageA(sheet, PSM_PRESSBUTTON, button, 0);
  testwin::WaitUntil([&] { return !IsWindow(sheet) || Page(sheet) != before; }, 5000);
}

int Fail(const char* what) {
  fprintf(stderr, "kavprobe: %s\n", what);
  return 1;
}

int Signup(const char* password, const char* zip, const char* area, const char* nick) {
  HWND sheet = Wizard(30);
  if (!sheet) return Fail("no registration wizard");
  Press(sheet, PSBTN_NEXT);                              // welcome
  if (!WaitPage(sheet, 1005, 5)) return Fail("optional page missing");
  Set(sheet, 1005, nick);
  Press(sheet, PSBTN_NEXT);
  if (!WaitPage(sheet, 1008, 5)) return Fail("required page missing");
  Set(sheet, 1004, password);
  Set(sheet, 1006, password);
  Set(sheet, 1007, zip);
  Set(sheet, 1008, area);
  Press(sheet, PSBTN_NEXT);
  if (!WaitPage(sheet, 1015, 5)) return Fail("details page missing");
  Press(sheet, PSBTN_NEXT);
  Press(sheet, PSBTN_NEXT);                              // ready
  if (!WaitPage(sheet, 1016, 5)) return Fail("sending page missing");
  char status[256] = {};
  testwin::WaitUntil(
      [&] {
        GetDlgItemTextA(Page(sheet), 1016, status, sizeof(status));
        return std::string(status).find("Done") != std::string::npos;
      },
      30000);
  printf("%s\n", status);
  if (std::string(status).find("Done") == std::string::npos) return Fail("no member number came");
  Press(sheet, PSBTN_FINISH);
  return 0;
}

int Existing(const char* number, const char* password) {
  HWND sheet = Wizard(30);
  if (!sheet) return Fail("no registration wizard");
  HWND welcome = Page(sheet);
  SendMessageA(welcome, WM_COMMAND, MAKEWPARAM(1002, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(welcome, 1002)));
  if (!WaitPage(sheet, 1006, 5)) return Fail("existing-account page missing");
  Set(sheet, 1005, number);
  Set(sheet, 1004, password);
  Set(sheet, 1006, password);
  Press(sheet, PSBTN_FINISH);
  return 0;
}

HWND WaitClassOf(const char* className, double seconds) {
  HWND found = nullptr;
  testwin::WaitUntil([&] { return (found = testwin::WindowOf(ClientProcess(), className)) != nullptr; },
                     Seconds(seconds));
  return found;
}

std::string Text(HWND dialog, int id) { return testwin::ItemText(dialog, id); }

int Compose(const char* number, const char* text) {
  HWND main = Client();
  if (!main) return Fail("no client window");
  PostMessageA(main, WM_KEYDOWN, VK_F5, 0);
  HWND send = WaitClassOf("CourierSend", 15);
  if (!send) return Fail("no compose window");
  SetDlgItemTextA(send, 1002, number);
  SetDlgItemTextA(send, 1003, text);
  PostMessageA(send, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(send, IDOK)));
  std::string status;
  HWND box = nullptr;
  testwin::WaitUntil(
      [&] {
        if ((box = boxwatch::FindBox("KAV", std::string(), ClientProcess())) != nullptr) return true;
        status = Text(send, 1004);
        return !status.empty() && status != "Sending..." && status != "Storing...";
      },
      30000);
  if (box != nullptr) {
    boxwatch::Box b = boxwatch::ReadBox(box);
    boxwatch::PressButton(box, "OK");
    printf("box: %s\n", b.text.c_str());
    return 1;
  }
  printf("%s\n", status.c_str());
  PostMessageA(send, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  return status.empty() || status == "Sending..." || status == "Storing..." ? 1 : 0;
}

// Nicknames are drawn red for offline contacts and green for the others.
int RowColour(int row) {
  HWND main = Client();
  if (!main) return Fail("no client window");
  RECT client = {};
  GetClientRect(main, &client);
  POINT origin = {0, 0};
  ClientToScreen(main, &origin);
  const int left = 12 + 29, right = 167 - 30, top = 124 + 21 * row, bottom = top + 20;
  HDC screen = GetDC(nullptr);
  long red = 0, green = 0;
  for (int y = top; y < bottom; ++y) {
    for (int x = left; x < right; ++x) {
      COLORREF c = GetPixel(screen, origin.x + x, origin.y + y);
      if (c == RGB(255, 0, 0)) ++red;
      if (c == RGB(0, 255, 0)) ++green;
    }
  }
  ReleaseDC(nullptr, screen);
  const char* verdict = (green > red && green > 5) ? "green" : (red > green && red > 5) ? "red" : "none";
  printf("%s\n", verdict);
  return 0;
}

int ShowNext() {
  HWND main = Client();
  if (!main) return Fail("no client window");
  SendMessageA(main, MM_TRAYNOTIFY, 10, WM_LBUTTONDBLCLK);
  HWND show = WaitClassOf("CourierShow", 15);
  if (!show) return Fail("no message window");
  char caption[256] = {};
  GetWindowTextA(show, caption, sizeof(caption));
  printf("%s\n%s\n%s\n", caption, Text(show, 1101).c_str(), Text(show, 1103).c_str());
  SendMessageA(show, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  return 0;
}

double MsSince(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

HWND WindowOfProcess(DWORD pid) {
  for (HWND w = FindWindowExA(nullptr, nullptr, KAV_MAIN_CLASS, nullptr); w != nullptr;
       w = FindWindowExA(nullptr, w, KAV_MAIN_CLASS, nullptr)) {
    DWORD p = 0;
    GetWindowThreadProcessId(w, &p);
    if (p == pid && IsWindowVisible(w)) return w;
  }
  return nullptr;
}

// Figures, not a test: how soon the client shows its window and signs in, and how long its
// window went without answering while it did.
int Bench(const char* dir, const char* folder, double seconds) {
  const std::string exe = std::string(dir) + "\\KAV.exe";
  STARTUPINFOA si = {};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi = {};
  const Clock::time_point t0 = Clock::now();
  if (!CreateProcessA(exe.c_str(), nullptr, nullptr, nullptr, FALSE, 0, nullptr, folder, &si, &pi)) {
    return Fail("KAV.exe did not start");
  }
  HWND w = nullptr;
  while (w == nullptr && MsSince(t0) < 120000) {
    if (WaitForSingleObject(pi.hProcess, 5) == WAIT_OBJECT_0) break;
    w = WindowOfProcess(pi.dwProcessId);
  }
  int rc = 0;
  if (w == nullptr) {
    rc = Fail("no window");
  } else {
    const double windowMs = MsSince(t0);
    double onlineMs = -1, longestGap = 0;
    Clock::time_point lastAnswer = Clock::now(), until = Clock::now() + std::chrono::seconds(120);
    while (Clock::now() < until) {
      DWORD_PTR status = 0;
      if (SendMessageTimeoutA(w, MM_GETSTATUS, 0, 0, SMTO_NORMAL, 60000, &status) == 0) {
        rc = Fail("the window stopped answering for a minute");
        break;
      }
      const Clock::time_point now = Clock::now();
      const double gap = std::chrono::duration<double, std::milli>(now - lastAnswer).count();
      if (gap > longestGap) longestGap = gap;
      lastAnswer = now;
      if (onlineMs < 0 && status >= STATUS_ONLINE) {
        onlineMs = MsSince(t0);
        until = now + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
      }
      Sleep(20);
    }
    printf("window_ms %.0f\nonline_ms %.0f\nlongest_unanswered_ms %.0f\n", windowMs, onlineMs, longestGap);
    PostMessageA(w, WM_CLOSE, 0, 0);
  }
  if (WaitForSingleObject(pi.hProcess, 60000) != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 1);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return rc;
}

// Bytes placed in the client's process, for messages whose pointer the client's window reads.
class Remote {
 public:
  Remote(DWORD pid, const void* bytes, size_t size) : size_(size) {
    process_ = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_WRITE | PROCESS_VM_READ, FALSE, pid);
    if (process_) at_ = VirtualAllocEx(process_, nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (at_ && !WriteProcessMemory(process_, at_, bytes, size, nullptr)) at_ = nullptr;
  }
  ~Remote() {
    if (at_) VirtualFreeEx(process_, at_, 0, MEM_RELEASE);
    if (process_) CloseHandle(process_);
  }
  LPARAM address() const { return reinterpret_cast<LPARAM>(at_); }
  bool Read(void* out) const { return at_ && ReadProcessMemory(process_, at_, out, size_, nullptr); }

 private:
  HANDLE process_ = nullptr;
  void* at_ = nullptr;
  size_t size_;
};

int SpyLaunch(int rows, double seconds) {
  HWND spy = WaitClassOf("KAVSpy", seconds);
  if (!spy) return Fail("no scanner window");
  HWND list = GetDlgItem(spy, IDC_SPY_SERVERS);
  HWND progress = GetDlgItem(spy, IDC_SPY_PROGRESS);
  int have = 0;
  testwin::WaitUntil(
      [&] {
        have = static_cast<int>(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
        return have >= rows && SendMessageA(progress, PBM_GETPOS, 0, 0) >= 100;
      },
      Seconds(seconds));
  printf("%d\n", have);
  if (have < rows) return Fail("the scan did not list the servers");
  DWORD pid = 0;
  GetWindowThreadProcessId(spy, &pid);
  // Where the first row's text is: the list's answer goes to a block in the client's process.
  RECT row = {LVIR_LABEL, 0, 0, 0};
  Remote at(pid, &row, sizeof row);
  if (!at.address() || !SendMessageA(list, LVM_GETITEMRECT, 0, at.address()) || !at.Read(&row)) {
    return Fail("cannot find the first row");
  }
  POINT point = {row.left + 8, (row.top + row.bottom) / 2};
  ClientToScreen(list, &point);
  SetForegroundWindow(spy);
  SetCursorPos(point.x, point.y);
  INPUT clicks[4] = {};
  const DWORD flags[4] = {MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP, MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP};
  for (int i = 0; i < 4; ++i) {
    clicks[i].type = INPUT_MOUSE;
    clicks[i].mi.dwFlags = flags[i];
  }
  return SendInput(4, clicks, sizeof(INPUT)) == 4 ? 0 : Fail("the double-click was not sent");
}

int GameInfo() {
  HWND main = Client();
  if (!main) return Fail("no client window");
  const LRESULT at = SendMessageA(main, MM_GETGAMEINFO, 0, 0);
  if (at == 0) {
    printf("none\n");
    return 0;
  }
  HANDLE process = OpenProcess(PROCESS_VM_READ, FALSE, ClientProcess());
  GAME_INFO g = {};
  SIZE_T got = 0;
  const bool read = process && ReadProcessMemory(process, reinterpret_cast<LPCVOID>(at), &g, sizeof g, &got) &&
                    got == sizeof g;
  if (process) CloseHandle(process);
  if (!read) return Fail("cannot read the client's game information");
  g.serverName[sizeof g.serverName - 1] = g.mapName[sizeof g.mapName - 1] = g.gameName[sizeof g.gameName - 1] = 0;
  const auto* a = reinterpret_cast<const unsigned char*>(&g.address);
  printf("%s|%s|%s|%u.%u.%u.%u:%d|%u/%u\n", g.serverName, g.mapName, g.gameName, a[0], a[1], a[2], a[3],
         static_cast<int>(g.port), g.players, g.maxPlayers);
  return 0;
}

int GameDialog(const char* caption, double seconds) {
  HWND dialog = WaitBox(caption, seconds);
  if (!dialog) return Fail("no game information dialog");
  std::string status;
  testwin::WaitUntil(
      [&] {
        status = Text(dialog, 1008);
        return status == "Got Information!" || status == "No information available." ||
               status == "Could not connect!";
      },
      Seconds(seconds));
  printf("%s\n", status.c_str());
  const bool subspace = GetDlgItem(dialog, 1010) != nullptr;
  const int quake2[] = {1025, 1004, 1002, 1006, 1003, 1005, 1007};
  const int zone[] = {1025, 1004, 1010, 1011};
  if (subspace) {
    for (int id : zone) printf("%s\n", Text(dialog, id).c_str());
  } else {
    for (int id : quake2) printf("%s\n", Text(dialog, id).c_str());
  }
  return 0;
}

}  // namespace

// Searching, member information and communication logs (kavprobe_find_win.cpp).
int FindCommand(const std::string& cmd, int argc, char** argv);

int main(int argc, char** argv) {
  if (argc < 2) return Fail("usage: kavprobe COMMAND ...");
  const std::string cmd = argv[1];
  auto arg = [&](int i) -> const char* { return i < argc ? argv[i] : ""; };
  if (cmd == "status" || cmd == "number" || cmd == "socket") {
    HWND w = Client();
    if (!w) return Fail("no client window");
    UINT m = cmd == "status" ? MM_GETSTATUS : cmd == "number" ? MM_GETMEMBERNUMBER : MM_GETSERVERSOCKET;
    printf("%ld\n", static_cast<long>(SendMessageA(w, m, 0, 0)));
    return 0;
  }
  if (cmd == "wait-status") {
    const long want = std::atol(arg(2));
    long now = -1;
    testwin::WaitUntil(
        [&] {
          if (HWND w = Client()) now = static_cast<long>(SendMessageA(w, MM_GETSTATUS, 0, 0));
          return now == want;
        },
        Seconds(std::atof(arg(3))));
    printf("%ld\n", now);
    return now == want ? 0 : 1;
  }
  if (cmd == "box") {
    HWND box = WaitBox(arg(2), std::atof(arg(4)));
    if (!box) return Fail("no such box");
    boxwatch::Box b = boxwatch::ReadBox(box);
    printf("%s\n", b.text.c_str());
    fflush(stdout);
    return boxwatch::PressButton(box, arg(3)) ? 0 : Fail("no such button");
  }
  if (cmd == "no-box") {
    HWND box = WaitBox("", std::atof(arg(2)));
    if (!box) return 0;
    boxwatch::Box b = boxwatch::ReadBox(box);
    printf("%s: %s\n", b.caption.c_str(), b.text.c_str());
    return 1;
  }
  if (cmd == "list") {
    struct L {
      static BOOL CALLBACK Print(HWND w, LPARAM pid) {
        DWORD p = 0;
        GetWindowThreadProcessId(w, &p);
        if (p != static_cast<DWORD>(pid)) return TRUE;
        char cls[64] = {}, caption[256] = {};
        GetClassNameA(w, cls, sizeof(cls));
        GetWindowTextA(w, caption, sizeof(caption));
        printf("%s [%s] %s\n", cls, caption, IsWindowVisible(w) ? "visible" : "hidden");
        return TRUE;
      }
    };
    EnumWindows(L::Print, static_cast<LPARAM>(ClientProcess()));
    return 0;
  }
  if (cmd == "compose") return Compose(arg(2), arg(3));
  if (cmd == "show-next") return ShowNext();
  if (cmd == "row-colour") return RowColour(std::atoi(arg(2)));
  if (cmd == "bench") return Bench(arg(2), arg(3), std::atof(arg(4)));
  if (cmd == "spy-launch") return SpyLaunch(std::atoi(arg(2)), std::atof(arg(3)));
  if (cmd == "gameinfo") return GameInfo();
  if (cmd == "notice") {
    HWND w = Client();
    if (!w) return Fail("no client window");
    std::string data(static_cast<size_t>(std::atoi(arg(3))), 'x');
    COPYDATASTRUCT notice = {};
    notice.dwData = static_cast<ULONG_PTR>(std::atol(arg(2)));
    notice.cbData = static_cast<DWORD>(data.size());
    notice.lpData = data.empty() ? nullptr : &data[0];
    printf("%ld\n", static_cast<long>(SendMessageA(w, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&notice))));
    return 0;
  }
  if (cmd == "game-dialog") return GameDialog(arg(2), std::atof(arg(3)));
  if (cmd == "close-window") {
    HWND w = FindWindowA(arg(2), nullptr);
    if (!w) return Fail("no such window");
    PostMessageA(w, WM_CLOSE, 0, 0);
    return 0;
  }
  if (cmd == "title") {
    HWND w = nullptr;
    testwin::WaitUntil([&] { return (w = FindWindowA(arg(2), nullptr)) != nullptr; }, Seconds(std::atof(arg(3))));
    if (!w) return Fail("no such window");
    char title[256] = {};
    GetWindowTextA(w, title, sizeof title);
    printf("%s\n", title);
    return 0;
  }
  if (cmd == "press") {
    HWND box = WaitBox(arg(2), 10);
    if (!box) return Fail("no such dialog");
    const int id = std::atoi(arg(3));
    PostMessageA(box, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(box, id)));
    return 0;
  }
  if (cmd == "command") {
    HWND w = Client();
    if (!w) return Fail("no client window");
    PostMessageA(w, WM_COMMAND, static_cast<WPARAM>(std::atol(arg(2))), 0);
    return 0;
  }
  if (cmd == "confirm") {
    HWND box = WaitBox("", std::atof(arg(2)));
    if (!box) return Fail("no dialog");
    char caption[256] = {};
    GetWindowTextA(box, caption, sizeof(caption));
    printf("%s\n", caption);
    // The dialog's default button: what Enter would press.
    const LRESULT def = SendMessageA(box, DM_GETDEFID, 0, 0);
    const int id = HIWORD(def) == DC_HASDEFID ? LOWORD(def) : IDOK;
    SendMessageA(box, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(box, id)));
    return 0;
  }
  if (cmd == "signup") return Signup(arg(2), arg(3), arg(4), arg(5));
  if (cmd == "existing") return Existing(arg(2), arg(3));
  if (cmd == "close") {
    HWND w = Client();
    if (!w) return Fail("no client window");
    PostMessageA(w, WM_CLOSE, 0, 0);
    return 0;
  }
  if (const int rc = FindCommand(cmd, argc, argv); rc >= 0) return rc;
  return Fail("unknown command");
}
