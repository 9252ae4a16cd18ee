// The real KAV.exe's main window, driven from another process the way a member drives it:
// clicks on its hotspots, keys, its popup menus, the tray icon's messages, a drag with the
// real mouse. Each client runs in a folder of its own with the shipped skins, against a
// loopback listener that accepts the connection and never answers, so the status stays
// "Connecting" until the member changes it.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/e2e_support_win.h"
#include "client/layout.h"
#include "proto/mainmsg.h"
#include "proto/records.h"
#include "testing/win/boxwatch_win.h"
#include "testing/win/net_win.h"
#include "testing/win/process_win.h"
#include "testing/win/surface_win.h"
#include "testing/win/wait_win.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kBottomHeight = 58;  // the shipped skins' bottom part

using e2e::ProgramFolder;
using e2e::WindowOf;

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  return testwin::WaitUntil(done, limit);
}

// What an asserted absence waits for: the client has had this long to do the wrong thing.
constexpr auto kQuiet = 300ms;

// Accepts connections on a loopback port and holds them open without a word.
class SilentServer {
 public:
  SilentServer() {
    thread_ = std::thread([this] {
      for (;;) {
        SOCKET s = accept(listener_.socket(), nullptr, nullptr);
        if (s == INVALID_SOCKET) return;
        accepted_.push_back(s);
      }
    });
  }
  ~SilentServer() {
    listener_.Close();
    thread_.join();
    for (SOCKET s : accepted_) closesocket(s);
  }
  int port() const { return listener_.port(); }

 private:
  testwin::Winsock winsock_;
  testwin::Listener listener_;
  std::thread thread_;
  std::vector<SOCKET> accepted_;
};

// A client folder with the shipped skins and palette beside KAV.ini.
class Folder : public e2e::Folder {
 public:
  Folder() {
    CreateDirectoryA((path() + "\\skins").c_str(), nullptr);
    const std::string from = ProgramFolder();
    for (const char* skin : {"HiDef", "LoDef"}) {
      for (const char* part : {"-T.bmp", "-M.bmp", "-B.bmp"}) {
        const std::string name = std::string("\\skins\\") + skin + part;
        CopyFileA((from + name).c_str(), (path() + name).c_str(), FALSE);
      }
    }
    CopyFileA((from + "\\web.pal").c_str(), (path() + "\\web.pal").c_str(), FALSE);
  }
};

int ScreenWidth() { return GetSystemMetrics(SM_CXSCREEN); }

RECT WorkArea() {
  RECT r = {};
  SystemParametersInfoA(SPI_GETWORKAREA, 0, &r, 0);
  return r;
}

// KAV.ini of member 1234 pointed at `server`, with `extra` after it.
std::string IniFor(const SilentServer& server, const std::string& extra) {
  return "[User]\r\nID=1234\r\n[Server]\r\n1=127.0.0.1\r\nPort=" + std::to_string(server.port()) + "\r\n" + extra;
}

// One running KAV.exe in `folder`, pointed at `server`, with member number 1234.
class Client {
 public:
  Client(const Folder& folder, const SilentServer& server, const std::string& extraIni = "")
      : folder_(folder) {
    if (GetFileAttributesA(folder.Ini().c_str()) == INVALID_FILE_ATTRIBUTES) {
      folder.Write("KAV.ini", IniFor(server, extraIni));
    }
    process_.reset(new testwin::Process(ProgramFolder() + "\\KAV.exe", folder.path()));
    if (!process_->started()) return;
    WaitFor([this] { return (window_ = WindowOf(pid(), KAV_MAIN_CLASS)) != nullptr; }, 30s);
  }
  HWND window() const { return window_; }
  DWORD pid() const { return process_->pid(); }
  bool Running() const { return process_->Running(); }
  long WaitForExit(std::chrono::milliseconds limit = 30s) { return process_->WaitForExit(limit); }
  bool WaitStatus(LRESULT status, std::chrono::milliseconds limit = 10s) {
    return WaitFor([&] { return SendMessageA(window_, MM_GETSTATUS, 0, 0) == status; }, limit);
  }
  // Start-up ends with its last settings write (Window/OnTop). Start-up docking then runs from a
  // one-shot timer, which fires only once the client's queue is empty and leaves nothing to see
  // when the window starts undocked: after the write, the client gets one idle moment for it.
  void Settle() {
    WaitFor([this] { return folder_.Read("KAV.ini").find("OnTop") != std::string::npos; });
    SendMessageA(window_, WM_NULL, 0, 0);
    Sleep(300);
    SendMessageA(window_, WM_NULL, 0, 0);
  }
  void Close() {
    PostMessageA(window_, WM_CLOSE, 0, 0);
    EXPECT_EQ(WaitForExit(), 0);
  }

  int ClientHeight() const {
    RECT c = {};
    GetClientRect(window_, &c);
    return c.bottom;
  }
  // The centre of a hotspot of the layout, in client coordinates.
  POINT Centre(const kav::HotspotDef& h) const {
    const kav::Rect r = kav::AnchorAt(h.rect, h.bottom ? kBottomHeight : 0, ClientHeight());
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  }
  RECT ScreenRect(const kav::HotspotDef& h) const {
    const kav::Rect r = kav::AnchorAt(h.rect, h.bottom ? kBottomHeight : 0, ClientHeight());
    POINT a = {r.left, r.top}, b = {r.right, r.bottom};
    ClientToScreen(window_, &a);
    ClientToScreen(window_, &b);
    return {a.x, a.y, b.x, b.y};
  }
  void Press(POINT p) { PostMessageA(window_, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(p.x, p.y)); }
  void Release(POINT p) { PostMessageA(window_, WM_LBUTTONUP, 0, MAKELPARAM(p.x, p.y)); }
  void Click(POINT p) {
    Press(p);
    Release(p);
  }
  void Click(int command) { Click(Centre(Hotspot(command))); }
  void Key(WPARAM key) { PostMessageA(window_, WM_KEYDOWN, key, 0); }
  HWND WaitMenu() {
    HWND menu = nullptr;
    WaitFor([&] { return (menu = WindowOf(pid(), "#32768")) != nullptr; }, 5s);
    return menu;
  }
  bool WaitNoMenu() {
    return WaitFor([&] { return WindowOf(pid(), "#32768") == nullptr; }, 5s);
  }
  RECT Frame() const {
    RECT r = {};
    GetWindowRect(window_, &r);
    return r;
  }

  static const kav::HotspotDef& Hotspot(int command) {
    for (const auto& h : kav::kHotspots) {
      if (h.command == command) return h;
    }
    return kav::kHotspots[0];
  }

 private:
  const Folder& folder_;
  std::unique_ptr<testwin::Process> process_;
  HWND window_ = nullptr;
};


// Every test: a server that takes connections and never answers, and a client folder with the
// shipped skins; the test starts KAV.exe in it as often as it needs.
class KavWindow : public ::testing::Test {
 protected:
  void WriteIni(const std::string& extra) { folder.Write("KAV.ini", IniFor(server, extra)); }

  SilentServer server;
  Folder folder;
};
using WindowMenus = KavWindow;
using WindowPaint = KavWindow;
using WindowInput = KavWindow;
using WindowDock = KavWindow;

// --- Menus and status ---

TEST_F(WindowMenus, StatusMenuChangesTheStatus) {
  Client kav(folder, server);
  ASSERT_NE(kav.window(), nullptr);
  ASSERT_TRUE(kav.WaitStatus(STATUS_CONNECTING));
  kav.Settle();
  SetWindowPos(kav.window(), nullptr, 100, 100, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  struct Step {
    int downs;  // items from the top: 9, 11, 12, 10
    LRESULT status;
  };
  const Step steps[] = {{4, STATUS_OFFLINE}, {1, STATUS_CONNECTING}, {4, STATUS_OFFLINE}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.downs);
    kav.Click(2);
    HWND menu = kav.WaitMenu();
    ASSERT_NE(menu, nullptr);
    // Opened at the status hotspot's top-left corner, its bottom edge there.
    RECT m = {}, spot = kav.ScreenRect(Client::Hotspot(2));
    GetWindowRect(menu, &m);
    EXPECT_EQ(m.left, spot.left);
    EXPECT_EQ(m.bottom, spot.top);
    for (int i = 0; i < s.downs; ++i) kav.Key(VK_DOWN);
    kav.Key(VK_RETURN);
    ASSERT_TRUE(kav.WaitNoMenu());
    EXPECT_TRUE(kav.WaitStatus(s.status)) << SendMessageA(kav.window(), MM_GETSTATUS, 0, 0);
  }
  kav.Close();
}

TEST_F(WindowMenus, MainMenuNearTheRightEdgeHugsIt) {
  Client kav(folder, server);
  ASSERT_NE(kav.window(), nullptr);
  kav.Settle();
  struct Case {
    const char* name;
    int windowX;
    bool hugsEdge;
  };
  // The main menu hotspot's left edge is 12 pixels into the client: within 150 pixels of the
  // screen's edge only when the window stands partly off screen.
  const Case cases[] = {{"far from the edge", 100, false},
                        {"just clear of the edge", ScreenWidth() - 150 - 20, false},
                        {"within 150 of the edge", ScreenWidth() - 150, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetWindowPos(kav.window(), nullptr, c.windowX, 100, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    kav.Click(1);
    HWND menu = kav.WaitMenu();
    ASSERT_NE(menu, nullptr);
    RECT m = {}, spot = kav.ScreenRect(Client::Hotspot(1));
    GetWindowRect(menu, &m);
    EXPECT_EQ(m.bottom, spot.top) << "opened above the hotspot";
    ASSERT_EQ(spot.left + 150 > ScreenWidth(), c.hugsEdge) << "case set up on the wrong side: " << spot.left;
    if (c.hugsEdge) {
      EXPECT_EQ(m.right, ScreenWidth());
    } else {
      EXPECT_EQ(m.left, spot.left);
    }
    kav.Key(VK_ESCAPE);
    ASSERT_TRUE(kav.WaitNoMenu());
  }
  kav.Close();
}

TEST_F(WindowMenus, GameMenuScanOpensTheScannerWithoutAskingForTheGame) {
  Client kav(folder, server);
  ASSERT_NE(kav.window(), nullptr);
  kav.Settle();
  SetWindowPos(kav.window(), nullptr, 100, 100, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  kav.Click(CMD_GAME_MENU);
  HWND menu = kav.WaitMenu();
  ASSERT_NE(menu, nullptr);
  RECT m = {}, spot = kav.ScreenRect(Client::Hotspot(CMD_GAME_MENU));
  GetWindowRect(menu, &m);
  EXPECT_EQ(m.left, spot.left);
  EXPECT_EQ(m.top, spot.bottom) << "opened below the hotspot's bottom-left corner";
  // Quake II is the fourth item; its submenu opens on Preferences, then Launch, then Scan.
  for (int i = 0; i < 4; ++i) kav.Key(VK_DOWN);
  kav.Key(VK_RIGHT);
  kav.Key(VK_DOWN);
  kav.Key(VK_DOWN);
  kav.Key(VK_RETURN);
  HWND spy = nullptr;
  WaitFor([&] { return (spy = WindowOf(kav.pid(), "KAVSpy")) != nullptr; }, 15s);
  ASSERT_NE(spy, nullptr) << "no Quake II folder yet, and the scan needs none";
  ASSERT_TRUE(kav.WaitNoMenu());
  EXPECT_EQ(boxwatch::FindBox("Choose Quake II Location", std::string(), kav.pid()), nullptr);
  EXPECT_EQ(folder.Read("KAV.ini").find("[Quake II]"), std::string::npos);
  // Done while the (empty) scan still runs asks to stop it first.
  EXPECT_TRUE(WaitFor([&] {
    if (HWND ask = boxwatch::FindBox("Scan In Progress", std::string(), kav.pid())) boxwatch::PressButton(ask, "Yes");
    else if (IsWindow(spy)) PostMessageA(spy, WM_COMMAND, IDCANCEL, 0);
    return !IsWindow(spy);
  }, 10s));
  kav.Close();
}

TEST_F(WindowMenus, SystemEventsSaysWhenNoneWaits) {
  Client kav(folder, server);
  ASSERT_NE(kav.window(), nullptr);
  kav.Settle();
  kav.Click(CMD_SYSTEM_EVENTS);
  HWND box = nullptr;
  WaitFor([&] { return (box = boxwatch::FindBox("KAV", std::string(), kav.pid())) != nullptr; }, 10s);
  ASSERT_NE(box, nullptr) << "the button did nothing";
  EXPECT_EQ(boxwatch::ReadBox(box).text, "No system messages are waiting.");
  EXPECT_TRUE(boxwatch::PressButton(box, "OK"));
  kav.Close();
}

TEST_F(WindowMenus, PreferencesViewIsWrittenAndChecked) {
  Client kav(folder, server);
  ASSERT_NE(kav.window(), nullptr);
  // View > Online, then View > All: the submenu opens on its first item, 51 "Online".
  struct Step {
    int downs;
    int view;
  };
  for (const Step& s : {Step{0, 1}, Step{2, 0}, Step{1, 2}}) {
    SCOPED_TRACE(s.view);
    kav.Click(54);
    HWND menu = kav.WaitMenu();
    ASSERT_NE(menu, nullptr);
    RECT m = {}, spot = kav.ScreenRect(Client::Hotspot(54));
    GetWindowRect(menu, &m);
    EXPECT_EQ(m.top, spot.bottom) << "opened below the hotspot";
    kav.Key(VK_DOWN);
    kav.Key(VK_RIGHT);
    for (int i = 0; i < s.downs; ++i) kav.Key(VK_DOWN);
    kav.Key(VK_RETURN);
    ASSERT_TRUE(kav.WaitNoMenu());
    EXPECT_TRUE(WaitFor([&] { return folder.GetInt("KAV", "View") == s.view; }, 5s)) << folder.GetInt("KAV", "View");
  }
  kav.Close();
}

TEST_F(WindowMenus, PrivacyChoicesAreWrittenToTheSettings) {
  Client kav(folder, server);
  ASSERT_NE(kav.window(), nullptr);
  // The items below View; each choice turns its setting the other way. Signed out, the e-mail
  // choice waits in the settings for the next sign-in.
  const struct {
    int downs;
    const char* key;
  } items[] = {{2, "ContactsOnly"}, {3, "ShareEmail"}};
  for (const auto& item : items) {
    for (int want : {1, 0}) {
      SCOPED_TRACE(std::string(item.key) + " " + std::to_string(want));
      kav.Click(54);
      ASSERT_NE(kav.WaitMenu(), nullptr);
      for (int i = 0; i < item.downs; ++i) kav.Key(VK_DOWN);
      kav.Key(VK_RETURN);
      ASSERT_TRUE(kav.WaitNoMenu());
      EXPECT_TRUE(WaitFor([&] { return folder.GetInt("Privacy", item.key) == want; }, 5s))
          << folder.GetInt("Privacy", item.key);
    }
  }
  kav.Close();
}

TEST_F(WindowMenus, ChosenSkinIsKeptForTheNextStart) {
  // Skin commands are places in the skins folder as the platform lists it.
  std::vector<std::string> listed;
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA((folder.path() + "\\skins\\*.bmp").c_str(), &fd);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  do {
    std::string n = fd.cFileName;
    n = n.substr(0, n.find('-'));
    if (listed.empty() || listed.back() != n) listed.push_back(n);
  } while (FindNextFileA(h, &fd));
  FindClose(h);
  const auto place = std::find(listed.begin(), listed.end(), "LoDef") - listed.begin();
  {
    Client kav(folder, server);
    ASSERT_NE(kav.window(), nullptr);
    PostMessageA(kav.window(), WM_COMMAND, 5000 + place, 0);
    PostMessageA(kav.window(), WM_COMMAND, 5000 + 7, 0);  // no such place: nothing changes
    kav.Settle();
    kav.Close();
  }
  EXPECT_EQ(folder.GetString("Window", "SkinM"), "LoDef");
  {
    Client kav(folder, server);
    ASSERT_NE(kav.window(), nullptr);
    kav.Close();
  }
  EXPECT_EQ(folder.GetString("Window", "SkinM"), "LoDef");
}

// --- Painting ---

TEST_F(WindowPaint, SkinAndContactListAreOnScreen) {
  USER_INFO_STRUCT contact = {};
  contact.number = 777;
  std::strcpy(contact.nick, "Vortex");
  folder.Write("list.dat", std::string(reinterpret_cast<const char*>(&contact), sizeof(contact)));
  Client kav(folder, server);
  ASSERT_NE(kav.window(), nullptr);
  kav.Settle();
  SetWindowPos(kav.window(), HWND_TOPMOST, 200, 100, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
  auto toScreen = [&](const kav::Rect& r) {
    POINT a = {r.left, r.top}, b = {r.right, r.bottom};
    ClientToScreen(kav.window(), &a);
    ClientToScreen(kav.window(), &b);
    return RECT{a.x, a.y, b.x, b.y};
  };
  const RECT list = toScreen(kav::ContactListRect(kav.ClientHeight()));
  RECT frame = kav.Frame();
  auto red = [](COLORREF c) { return GetRValue(c) > 200 && GetGValue(c) < 60 && GetBValue(c) < 60; };
  // Moved on top, the window repaints on its own time: wait for the contact's name to show.
  WaitFor([&] { return testwin::Surface::OfScreen(frame).Count(list, red) > 20; }, 5s);
  const testwin::Surface shot = testwin::Surface::OfScreen(frame);
  auto green = [](COLORREF c) { return GetGValue(c) > 180 && GetRValue(c) < 120 && GetBValue(c) < 120; };
  auto dark = [](COLORREF c) { return GetRValue(c) < 60 && GetGValue(c) < 60 && GetBValue(c) < 60; };
  // The offline contact's name, painted by the contact list library into its rectangle.
  EXPECT_GT(shot.Count(list, red), 20);
  // The skin: a dark panel with the scroll buttons' green arrows.
  EXPECT_GT(shot.Count(toScreen(kav::kHotspots[5].rect), green), 10) << "scroll-up arrow";
  EXPECT_GT(shot.Count(frame, dark), (frame.right - frame.left) * (frame.bottom - frame.top) / 2);
  kav.Close();
}

// --- Keys and hotspots ---

TEST_F(WindowInput, EscAsksBeforeQuitting) {
  Client kav(folder, server);
  ASSERT_NE(kav.window(), nullptr);
  for (const char* answer : {"No", "Yes"}) {
    SCOPED_TRACE(answer);
    kav.Key(VK_ESCAPE);
    HWND box = nullptr;
    ASSERT_TRUE(WaitFor([&] { return (box = WindowOf(kav.pid(), "#32770")) != nullptr; }, 10s));
    boxwatch::Box seen = boxwatch::ReadBox(box);
    EXPECT_EQ(seen.caption, "KAV");
    EXPECT_EQ(seen.text, "Do you want to quit KAV?");
    EXPECT_TRUE(boxwatch::PressButton(box, answer));
    if (std::string(answer) == "No") {
      EXPECT_FALSE(WaitFor([&] { return !kav.Running(); }, kQuiet));
      EXPECT_EQ(SendMessageA(kav.window(), MM_GETMEMBERNUMBER, 0, 0), 1234);
    }
  }
  EXPECT_EQ(kav.WaitForExit(), 0);
  EXPECT_NE(folder.GetInt("Window", "x"), -12345) << "placement saved";
}

TEST_F(WindowInput, F5OpensAComposeWindowWithoutRecipient) {
  Client kav(folder, server);
  ASSERT_NE(kav.window(), nullptr);
  kav.Key(VK_F5);
  HWND compose = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (compose = WindowOf(kav.pid(), "CourierSend")) != nullptr; }, 10s));
  char caption[64] = {};
  GetWindowTextA(compose, caption, sizeof(caption));
  EXPECT_STREQ(caption, "New Message");
  // Other keys do nothing.
  kav.Key('A');
  kav.Key(VK_F1);
  EXPECT_FALSE(WaitFor([&] { return WindowOf(kav.pid(), "#32770") != nullptr; }, kQuiet));
  kav.Close();
}

TEST_F(WindowInput, ExitHotspotQuitsOnRelease) {
  Client kav(folder, server);
  ASSERT_NE(kav.window(), nullptr);
  const POINT exit = kav.Centre(Client::Hotspot(7));
  kav.Press(exit);
  EXPECT_FALSE(WaitFor([&] { return !kav.Running(); }, kQuiet)) << "the press alone does not quit";
  kav.Release(exit);
  EXPECT_EQ(kav.WaitForExit(), 0);
}

TEST_F(WindowInput, NoCommandHotspotsOpenNothing) {
  Client kav(folder, server);
  ASSERT_NE(kav.window(), nullptr);
  // The ad banner and the scroll buttons: nothing opens, nothing quits. (System Events acts:
  // SystemEventsSaysWhenNoneWaits.)
  for (int command : {8, 3, 4}) {
    SCOPED_TRACE(command);
    kav.Click(command);
    EXPECT_FALSE(WaitFor(
        [&] { return WindowOf(kav.pid(), "#32768") || WindowOf(kav.pid(), "#32770") || !kav.Running(); },
        kQuiet));
  }
  // A right click on the ad hotspot starts no drag and opens nothing either.
  const RECT before = kav.Frame();
  const POINT ad = kav.Centre(Client::Hotspot(8));
  PostMessageA(kav.window(), WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(ad.x, ad.y));
  PostMessageA(kav.window(), WM_RBUTTONUP, 0, MAKELPARAM(ad.x, ad.y));
  EXPECT_FALSE(WaitFor([&] { return WindowOf(kav.pid(), "#32768") != nullptr; }, kQuiet));
  const RECT after = kav.Frame();
  EXPECT_EQ(before.left, after.left);
  EXPECT_EQ(before.top, after.top);
  kav.Close();
}

TEST_F(WindowInput, BalloonNamesTheHotspotAfterARest) {
  Client kav(folder, server);
  ASSERT_NE(kav.window(), nullptr);
  kav.Settle();
  // The member clicks an empty spot (the window takes the focus), then rests the mouse on the
  // System Events button.
  kav.Click(POINT{100, 84});
  POINT at = kav.Centre(Client::Hotspot(28));
  POINT screen = at;
  ClientToScreen(kav.window(), &screen);
  SetCursorPos(screen.x, screen.y);
  PostMessageA(kav.window(), WM_MOUSEMOVE, 0, MAKELPARAM(at.x, at.y));
  HWND balloon = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (balloon = WindowOf(kav.pid(), "PanesBalloon")) != nullptr; }, 5s));
  char text[128] = {};
  GetWindowTextA(balloon, text, sizeof(text));
  EXPECT_STREQ(text, "System Events");
  // Moving the mouse takes it away.
  PostMessageA(kav.window(), WM_MOUSEMOVE, 0, MAKELPARAM(at.x + 1, at.y));
  EXPECT_TRUE(WaitFor([&] { return WindowOf(kav.pid(), "PanesBalloon") == nullptr; }, 5s));
  kav.Close();
}

// --- Hiding and docking ---

TEST_F(WindowDock, MenuDockingMovesToTheEdgeAndHidingFreesIt) {
  WriteIni("[Window]\r\nx=300\r\ny=200\r\nh=420\r\n");
  Client kav(folder, server);
  ASSERT_NE(kav.window(), nullptr);
  kav.Settle();
  const RECT work = WorkArea();
  const int width = kav.Frame().right - kav.Frame().left;
  const int docked = work.bottom - work.top + 4;
  struct Case {
    int command;
    int dock;
    int x;
  };
  for (const Case& c : {Case{19, 10, work.left - 4}, Case{20, 20, work.right - width + 5}}) {
    SCOPED_TRACE(c.command);
    SendMessageA(kav.window(), WM_COMMAND, c.command, 0);
    RECT r = kav.Frame();
    EXPECT_EQ(r.left, c.x);
    EXPECT_EQ(r.top, work.top - 4);
    EXPECT_EQ(r.bottom - r.top, docked);
    EXPECT_EQ(folder.GetInt("Window", "Dock"), c.dock);
  }
  // Minimize/Hide frees the edge; the tray icon's double-click shows and docks it again.
  kav.Click(6);
  ASSERT_TRUE(WaitFor([&] { return !IsWindowVisible(kav.window()); }, 5s));
  EXPECT_TRUE(WaitFor([&] { return folder.GetInt("Window", "Dock") == 0; }, 5s));
  PostMessageA(kav.window(), MM_TRAYNOTIFY, 10, WM_LBUTTONDBLCLK);
  ASSERT_TRUE(WaitFor([&] { return IsWindowVisible(kav.window()) != FALSE; }, 5s));
  EXPECT_TRUE(WaitFor([&] { return folder.GetInt("Window", "Dock") == 20; }, 5s));
  EXPECT_EQ(kav.Frame().left, work.right - width + 5);
  // Dock > Off: centred at the height it had before docking.
  SendMessageA(kav.window(), WM_COMMAND, 21, 0);
  RECT r = kav.Frame();
  EXPECT_EQ(r.bottom - r.top, 420);
  EXPECT_NEAR((r.left + r.right) / 2, (work.left + work.right) / 2, 1);
  EXPECT_EQ(folder.GetInt("Window", "Dock"), 0);
  kav.Close();
}

TEST_F(WindowDock, DockedPlacementSurvivesARestart) {
  WriteIni("[Window]\r\nx=300\r\ny=200\r\nh=420\r\n");
  const RECT work = WorkArea();
  {
    Client kav(folder, server);
    ASSERT_NE(kav.window(), nullptr);
    kav.Settle();
    SendMessageA(kav.window(), WM_COMMAND, 19, 0);
    kav.Close();
  }
  EXPECT_EQ(folder.GetInt("Window", "Dock"), 10);
  EXPECT_EQ(folder.GetInt("Window", "h"), 420) << "the undocked height is kept while docked";
  EXPECT_EQ(folder.GetInt("Window", "x"), work.left - 4);
  {
    Client kav(folder, server);
    ASSERT_NE(kav.window(), nullptr);
    // Start-up docking: the window goes back to the left edge at full height.
    EXPECT_TRUE(WaitFor([&] { return kav.Frame().bottom - kav.Frame().top == work.bottom - work.top + 4; }, 5s));
    EXPECT_EQ(kav.Frame().left, work.left - 4);
    SendMessageA(kav.window(), WM_COMMAND, 21, 0);
    EXPECT_EQ(kav.Frame().bottom - kav.Frame().top, 420);
    kav.Close();
  }
  EXPECT_EQ(folder.GetInt("Window", "Dock"), 0);
  EXPECT_EQ(folder.GetInt("Window", "h"), 420);
}

// The real mouse: button down on the panel, moves, button up.
void MouseButton(bool down) {
  INPUT in = {};
  in.type = INPUT_MOUSE;
  in.mi.dwFlags = down ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP;
  SendInput(1, &in, sizeof(in));
}

RECT FrameOf(HWND w) {
  RECT r = {};
  GetWindowRect(w, &r);
  return r;
}

bool operator!=(const RECT& a, const RECT& b) {
  return a.left != b.left || a.top != b.top || a.right != b.right || a.bottom != b.bottom;
}

// Presses the real button at the path's first point, moves along it and releases. The client
// follows the pointer from its own drag loop once it has the press: each step waits until the
// window has moved to hold the pointer (a step that cannot move it waits out its bound), so the
// release never overtakes the drag. A press within the double-click time of the one before
// would be a double click, not a new drag: it comes after that time.
void DragAlong(HWND window, const std::vector<POINT>& path) {
  static DWORD lastPress = GetTickCount() - GetDoubleClickTime() - 1;
  WaitFor([] { return GetTickCount() - lastPress > GetDoubleClickTime(); }, 5s);
  SetCursorPos(path.front().x, path.front().y);
  MouseButton(true);
  lastPress = GetTickCount();
  for (size_t i = 1; i < path.size(); ++i) {
    const RECT before = FrameOf(window);
    SetCursorPos(path[i].x, path[i].y);
    WaitFor(
        [&] {
          const RECT now = FrameOf(window);
          return now != before && PtInRect(&now, path[i]);
        },
        2s);
  }
  MouseButton(false);
}

TEST_F(WindowDock, DragToTheLeftEdgeDocksAndDragAwayRestores) {
  WriteIni("[Window]\r\nx=400\r\ny=200\r\nh=380\r\n");
  Client kav(folder, server);
  ASSERT_NE(kav.window(), nullptr);
  kav.Settle();
  const RECT work = WorkArea();
  // A spot of the panel that is no hotspot: between the banner and the icon buttons.
  POINT grip = {100, 84};
  ClientToScreen(kav.window(), &grip);
  DragAlong(kav.window(), {grip, {grip.x - 150, grip.y}, {work.left + 40, grip.y}, {work.left + 5, grip.y}});
  ASSERT_TRUE(WaitFor([&] { return folder.GetInt("Window", "Dock") == 10; }, 5s));
  RECT r = kav.Frame();
  EXPECT_EQ(r.left, work.left - 4);
  EXPECT_EQ(r.top, work.top - 4);
  EXPECT_EQ(r.bottom - r.top, work.bottom - work.top + 4);

  // A click without movement leaves it docked.
  grip = {100, 84};
  ClientToScreen(kav.window(), &grip);
  DragAlong(kav.window(), {grip});
  EXPECT_FALSE(WaitFor([&] { return folder.GetInt("Window", "Dock") != 10; }, kQuiet));
  EXPECT_EQ(kav.Frame().left, work.left - 4);

  // Dragged away from the edge, it comes back to its height from before docking.
  DragAlong(kav.window(), {grip, {grip.x + 200, grip.y + 100}, {grip.x + 500, grip.y + 150}});
  ASSERT_TRUE(WaitFor([&] { return folder.GetInt("Window", "Dock") == 0; }, 5s));
  r = kav.Frame();
  EXPECT_EQ(r.bottom - r.top, 380);
  EXPECT_GT(r.left, work.left + 100);
  kav.Close();
}

}  // namespace
