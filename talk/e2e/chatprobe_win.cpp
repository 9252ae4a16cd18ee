// chatprobe: looks at and drives the chat windows of a running KAV client from outside its
// process, for the chat end-to-end test. One command per run; prints what it saw and exits 0
// on success, 1 with a reason otherwise.
//   chatprobe row-icon ROW NAME SECONDS   waits until row ROW of the contact pane shows the
//                                          named icon (it blinks), e.g. "Chat"
//   chatprobe contact-command ROW ID       points at row ROW, right-clicks it (closing the menu
//                                          it opens) and sends the contact command ID
//   chatprobe invite SUBJECT SECONDS       types SUBJECT into the inviting dialog, presses
//                                          Invite, prints the status line it settles on
//                                          ("gone" when the dialog closed)
//   chatprobe show-invite SECONDS          opens the next event (tray double-click); prints the
//                                          answering dialog's title, nick, KAV#, date, time,
//                                          subject, one per line
//   chatprobe answer accept|decline        presses Accept or Decline
//   chatprobe wait-chat SECONDS            waits for the chat window, prints its title
//   chatprobe type KEY...                  keys into the typing pane: letters, BACK, RETURN
//   chatprobe display SECONDS TEXT         waits until the display pane shows TEXT ("\n" for a
//                                          line break); prints what it shows
//   chatprobe status SECONDS TEXT          the same for the status line
//   chatprobe away                         activates the main window, leaving the chat
//   chatprobe place X Y                    moves the chat window there
//   chatprobe close-chat                   closes the chat window with its frame button
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "talk/e2e/probe_win.h"
#include "talk/parlo_ids.h"

namespace {

using probe::After;
using probe::Click;
using probe::Client;
using probe::Clock;
using probe::Fail;
using probe::ItemText;
using probe::Text;
using probe::WaitClass;

// Line breaks as "\n", so one line of output holds the pane.
std::string OneLine(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r') continue;
    if (s[i] == '\n')
      out += "\\n";
    else
      out += s[i];
  }
  return out;
}

// Compares the screen's pixels under row `row`'s icon with the named icon where it is opaque.
bool RowShows(HWND main, int row, HICON icon) {
  ICONINFO info = {};
  if (!GetIconInfo(icon, &info)) return false;
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  HBITMAP drawn = CreateCompatibleBitmap(screen, 16, 16);
  HGDIOBJ old = SelectObject(mem, drawn);
  RECT all = {0, 0, 16, 16};
  HBRUSH magenta = CreateSolidBrush(RGB(255, 0, 255));
  FillRect(mem, &all, magenta);
  DeleteObject(magenta);
  DrawIconEx(mem, 0, 0, icon, 16, 16, 0, nullptr, DI_NORMAL);
  POINT origin = {12 + 4, 124 + 21 * row + 2};
  ClientToScreen(main, &origin);
  int same = 0, opaque = 0;
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      const COLORREF want = GetPixel(mem, x, y);
      if (want == RGB(255, 0, 255)) continue;
      ++opaque;
      if (GetPixel(screen, origin.x + x, origin.y + y) == want) ++same;
    }
  }
  SelectObject(mem, old);
  DeleteObject(drawn);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
  if (info.hbmColor) DeleteObject(info.hbmColor);
  if (info.hbmMask) DeleteObject(info.hbmMask);
  return opaque > 20 && same * 10 >= opaque * 9;
}

int RowIcon(int row, const char* name, double seconds) {
  HWND main = Client();
  if (!main) return Fail("no client window");
  HMODULE iconry = LoadLibraryA("iconry.dll");
  using IconFn = void* (*)(char*);
  auto icon = iconry ? reinterpret_cast<IconFn>(reinterpret_cast<void*>(GetProcAddress(iconry, "DR_Icon"))) : nullptr;
  HICON h = icon ? static_cast<HICON>(icon(const_cast<char*>(name))) : nullptr;
  if (!h) return Fail(std::string("no icon ") + name);
  const auto until = After(seconds);
  do {
    if (RowShows(main, row, h)) {
      printf("%s\n", name);
      return 0;
    }
    Sleep(100);
  } while (Clock::now() < until);
  return Fail(std::string("row does not show ") + name);
}

struct MenuSearch {
  DWORD pid;
  HWND menu;
};

BOOL CALLBACK FindMenu(HWND w, LPARAM l) {
  auto* f = reinterpret_cast<MenuSearch*>(l);
  DWORD owner = 0;
  GetWindowThreadProcessId(w, &owner);
  char cls[16] = {};
  GetClassNameA(w, cls, sizeof cls);
  if (owner == f->pid && strcmp(cls, "#32768") == 0 && IsWindowVisible(w)) {
    f->menu = w;
    return FALSE;
  }
  return TRUE;
}

// True when the client shows a popup menu; asks it to close (Esc).
bool MenuOpen(DWORD pid) {
  MenuSearch find = {pid, nullptr};
  EnumWindows(FindMenu, reinterpret_cast<LPARAM>(&find));
  if (find.menu) PostMessageA(find.menu, WM_KEYDOWN, VK_ESCAPE, 0);
  return find.menu != nullptr;
}

int ContactCommand(int row, int command) {
  HWND main = Client();
  if (!main) return Fail("no client window");
  DWORD pid = 0;
  GetWindowThreadProcessId(main, &pid);
  const int x = 80, y = 124 + 21 * row + 10;
  // The pane shows hover only while the window has the focus.
  SetForegroundWindow(main);
  PostMessageA(main, WM_SETFOCUS, 0, 0);
  PostMessageA(main, WM_MOUSEMOVE, 0, MAKELPARAM(x, y));
  PostMessageA(main, WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(x, y));
  PostMessageA(main, WM_RBUTTONUP, 0, MAKELPARAM(x, y));
  // The contact menu opens; closing it leaves the row as the command's target.
  const auto until = After(5);
  bool closed = false;
  while (Clock::now() < until) {
    if (MenuOpen(pid)) {
      closed = true;
      Sleep(200);
      if (!MenuOpen(pid)) break;
    } else if (closed) {
      break;
    }
    Sleep(50);
  }
  if (!closed) return Fail("no contact menu");
  PostMessageA(main, WM_COMMAND, static_cast<WPARAM>(command), 0);
  return 0;
}

int Invite(const char* subject, double seconds) {
  HWND w = WaitClass("KAVSendChat", 10);
  if (!w) return Fail("no inviting dialog");
  SendMessageTimeoutA(GetDlgItem(w, IDC_SUBJECT), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(subject), SMTO_ABORTIFHUNG,
                      5000, nullptr);
  Click(w, IDC_INVITE);
  return probe::PrintSettledStatus(w, "Enter a subject", seconds);
}

int ShowInvite(double seconds) {
  if (!probe::OpenNextEvent()) return Fail("no client window");
  HWND w = WaitClass("KAVGotChat", seconds);
  if (!w) return Fail("no answering dialog");
  printf("%s\n%s\n%s\n%s\n%s\n%s\n", Text(w).c_str(), ItemText(w, IDC_NICK_GOT).c_str(), ItemText(w, IDC_NUMBER).c_str(),
         ItemText(w, IDC_DATE).c_str(), ItemText(w, IDC_TIME).c_str(), OneLine(ItemText(w, IDC_SUBJECT)).c_str());
  return 0;
}

int Answer(const std::string& how) {
  HWND w = WaitClass("KAVGotChat", 5);
  if (!w) return Fail("no answering dialog");
  Click(w, how == "accept" ? IDC_ACCEPT : IDCANCEL);
  return 0;
}

WPARAM KeyOf(const std::string& token) {
  if (token == "BACK") return VK_BACK;
  if (token == "RETURN") return VK_RETURN;
  if (token.size() == 1 && isalnum(static_cast<unsigned char>(token[0])))
    return static_cast<WPARAM>(toupper(static_cast<unsigned char>(token[0])));
  return 0;
}

int Type(int argc, char** argv) {
  HWND chat = WaitClass("KAVChat", 5);
  if (!chat) return Fail("no chat window");
  HWND pane = GetDlgItem(chat, IDC_CHAT_TYPING);
  for (int i = 2; i < argc; ++i) {
    const WPARAM vk = KeyOf(argv[i]);
    if (!vk) return Fail(std::string("unknown key ") + argv[i]);
    const UINT scan = MapVirtualKeyA(static_cast<UINT>(vk), 0);
    PostMessageA(pane, WM_KEYDOWN, vk, 1 | (scan << 16));
    PostMessageA(pane, WM_KEYUP, vk, 1 | (scan << 16) | 0xC0000000u);
    Sleep(150);
  }
  return 0;
}

int WaitText(int id, double seconds, const std::string& want) {
  HWND chat = WaitClass("KAVChat", 5);
  if (!chat) return Fail("no chat window");
  const auto until = After(seconds);
  std::string seen;
  do {
    seen = OneLine(ItemText(chat, id));
    if (seen == want) break;
    Sleep(100);
  } while (Clock::now() < until);
  printf("%s\n", seen.c_str());
  return seen == want ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Fail("usage: chatprobe COMMAND ...");
  const std::string cmd = argv[1];
  auto arg = [&](int i) -> const char* { return i < argc ? argv[i] : ""; };
  if (cmd == "row-icon") return RowIcon(std::atoi(arg(2)), arg(3), std::atof(arg(4)));
  if (cmd == "contact-command") return ContactCommand(std::atoi(arg(2)), std::atoi(arg(3)));
  if (cmd == "invite") return Invite(arg(2), std::atof(arg(3)));
  if (cmd == "show-invite") return ShowInvite(std::atof(arg(2)));
  if (cmd == "answer") return Answer(arg(2));
  if (cmd == "wait-chat") {
    HWND chat = WaitClass("KAVChat", std::atof(arg(2)));
    if (!chat) return Fail("no chat window");
    printf("%s\n", Text(chat).c_str());
    return 0;
  }
  if (cmd == "type") return Type(argc, argv);
  if (cmd == "display") return WaitText(IDC_CHAT_DISPLAY, std::atof(arg(2)), arg(3));
  if (cmd == "status") return WaitText(IDC_CHAT_STATUS, std::atof(arg(2)), arg(3));
  if (cmd == "away") {
    HWND main = Client();
    if (!main) return Fail("no client window");
    SetForegroundWindow(main);
    return 0;
  }
  if (cmd == "place") {
    HWND chat = WaitClass("KAVChat", 5);
    if (!chat) return Fail("no chat window");
    SetWindowPos(chat, nullptr, std::atoi(arg(2)), std::atoi(arg(3)), 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    return 0;
  }
  if (cmd == "close-chat") {
    HWND chat = WaitClass("KAVChat", 5);
    if (!chat) return Fail("no chat window");
    PostMessageA(chat, WM_CLOSE, 0, 0);
    return 0;
  }
  return Fail("unknown command " + cmd);
}
