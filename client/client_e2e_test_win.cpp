// The real KAV.exe, started in a folder of its own and driven from outside its process
// through its main window and the files it writes.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "client/e2e_support_win.h"
#include "proto/mainmsg.h"
#include "testing/win/boxwatch_win.h"
#include "testing/win/wait_win.h"

namespace {

using namespace std::chrono_literals;

using e2e::Folder;
using e2e::ProgramFolder;
using e2e::WindowOf;

// One running KAV.exe. Boxes it shows while we wait for its window are answered with OK and
// remembered, so a start-up that reports something never hangs the test.
class Client {
 public:
  explicit Client(const Folder& folder) : process_(ProgramFolder() + "\\KAV.exe", folder.path()) {}
  bool started() const { return process_.started(); }
  HANDLE process() const { return process_.handle(); }

  // Null means that the limit passed or that the process ended without a window; callers assert on
  // it before using the handle.
  HWND WaitForWindow(std::chrono::milliseconds limit = 30s) {
    HWND w = nullptr;
    testwin::WaitUntil(
        [&] {
          AnswerBox();
          // The assignment keeps the latest lookup in w for the return. A process that has ended
          // stops the wait at once instead of using up the 30 seconds.
          return (w = WindowOf(process_.pid(), KAV_MAIN_CLASS)) != nullptr || !process_.Running();
        },
        limit);
    return w;
  }

  // Exit code, or -1 when the process did not end in time.
  long WaitForExit(std::chrono::milliseconds limit = 30s) {
    // Boxes are answered here as well, since one shown during shutdown would hold up the exit
    // until the limit.
    testwin::WaitUntil(
        [&] {
          AnswerBox();
          return !process_.Running();
        },
        limit);
    // The waiting is done by now, so a zero limit just collects the result.
    return process_.WaitForExit(0ms);
  }

  std::vector<boxwatch::Box> boxes;

 private:
  void AnswerBox() {
    // "#32770" is the window class of Windows dialogs, message boxes included. The box is read
    // before OK is pressed, because pressing closes it.
    if (HWND box = WindowOf(process_.pid(), "#32770")) {
      boxes.push_back(boxwatch::ReadBox(box));
      boxwatch::PressButton(box, "OK");
    }
  }

  testwin::Process process_;
};

TEST(ClientLifecycle, FirstStartUsesFrameworkPlacementAndAnswersItsMessages) {
  Folder folder;
  Client kav(folder);
  ASSERT_TRUE(kav.started());
  HWND w = kav.WaitForWindow();
  ASSERT_NE(w, nullptr);
  RECT r = {};
  GetWindowRect(w, &r);
  // With a frame 4 pixels wide this is 206, although CreateMainWindow asks for 199.
  EXPECT_EQ(r.right - r.left, 198 + 2 * GetSystemMetrics(SM_CXSIZEFRAME)) << "fixed by WM_GETMINMAXINFO";
  EXPECT_GT(r.bottom - r.top, 0);
  EXPECT_EQ(SendMessageA(w, MM_GETMEMBERNUMBER, 0, 0), -1) << "no member number yet";
  const LRESULT status = SendMessageA(w, MM_GETSTATUS, 0, 0);
  // Start-up runs on while the test asks, so connecting may or may not have begun; either answer
  // is right.
  EXPECT_TRUE(status == STATUS_OFFLINE || status == STATUS_CONNECTING) << status;
  EXPECT_TRUE(kav.boxes.empty());
  PostMessageA(w, WM_CLOSE, 0, 0);
  EXPECT_EQ(kav.WaitForExit(), 0);
  // Folders of the client and the placement written at shutdown.
  for (const char* sub : {"Ads", "Data", "Logs"}) {
    EXPECT_NE(GetFileAttributesA((folder.path() + "\\" + sub).c_str()), INVALID_FILE_ATTRIBUTES) << sub;
  }
  // r was measured before the close and the test has not moved the window since, so the saved
  // values must equal it.
  EXPECT_EQ(folder.GetInt("Window", "x"), r.left);
  EXPECT_EQ(folder.GetInt("Window", "y"), r.top);
  EXPECT_EQ(folder.GetInt("Window", "h"), r.bottom - r.top);
  EXPECT_EQ(folder.GetInt("Window", "Dock"), 0);
}

TEST(ClientLifecycle, PlacementWrittenAtCloseIsReadAtNextStart) {
  Folder folder;
  folder.Write("KAV.ini", "[Window]\r\nx=100\r\ny=50\r\nh=420\r\n");
  {
    Client kav(folder);
    HWND w = kav.WaitForWindow();
    ASSERT_NE(w, nullptr);
    RECT r = {};
    GetWindowRect(w, &r);
    EXPECT_EQ(r.left, 100);
    EXPECT_EQ(r.top, 50);
    EXPECT_EQ(r.bottom - r.top, 420);
    // All three values differ from those in the file, so the ones read back below must come from
    // this close. The width is not stored, which is why the second start is checked against the
    // fixed one.
    SetWindowPos(w, nullptr, 240, 90, 199, 360, SWP_NOZORDER | SWP_NOACTIVATE);
    PostMessageA(w, WM_CLOSE, 0, 0);
    EXPECT_EQ(kav.WaitForExit(), 0);
  }
  EXPECT_EQ(folder.GetInt("Window", "x"), 240);
  EXPECT_EQ(folder.GetInt("Window", "y"), 90);
  // The height is saved only while the window is undocked, as it is here.
  EXPECT_EQ(folder.GetInt("Window", "h"), 360);
  {
    Client kav(folder);
    HWND w = kav.WaitForWindow();
    ASSERT_NE(w, nullptr);
    RECT r = {};
    GetWindowRect(w, &r);
    EXPECT_EQ(r.left, 240);
    EXPECT_EQ(r.top, 90);
    EXPECT_EQ(r.bottom - r.top, 360);
    EXPECT_EQ(r.right - r.left, 198 + 2 * GetSystemMetrics(SM_CXSIZEFRAME));
    PostMessageA(w, WM_CLOSE, 0, 0);
    EXPECT_EQ(kav.WaitForExit(), 0);
  }
}

// A minimised window's own rectangle lies far off the screen. SavePlacement uses the restored
// rectangle instead, so the 100, 50 and 420 from the file must come back unchanged.
TEST(ClientPlacement, ClosedWhileMinimisedSavesTheRestoredPlacement) {
  Folder folder;
  folder.Write("KAV.ini", "[Window]\r\nx=100\r\ny=50\r\nh=420\r\n");
  Client kav(folder);
  HWND w = kav.WaitForWindow();
  ASSERT_NE(w, nullptr);
  ShowWindow(w, SW_MINIMIZE);
  // If the window had not minimised, the test would pass without having tried anything.
  ASSERT_TRUE(IsIconic(w));
  PostMessageA(w, WM_CLOSE, 0, 0);
  EXPECT_EQ(kav.WaitForExit(), 0);
  EXPECT_EQ(folder.GetInt("Window", "x"), 100);
  EXPECT_EQ(folder.GetInt("Window", "y"), 50);
  EXPECT_EQ(folder.GetInt("Window", "h"), 420);
}

TEST(ClientPlacement, PositionNoMonitorShowsIsNotRestored) {
  // The virtual screen is the rectangle around all monitors. Its left and top are negative when a
  // monitor stands left of or above the primary one, so the cases are measured from its edges
  // rather than from 0.
  const int width = GetSystemMetrics(SM_CXVIRTUALSCREEN), height = GetSystemMetrics(SM_CYVIRTUALSCREEN);
  const int left = GetSystemMetrics(SM_XVIRTUALSCREEN), top = GetSystemMetrics(SM_YVIRTUALSCREEN);
  const struct {
    const char* name;
    int x, y;
    bool kept;
  } cases[] = {
      {"where a minimised window is", -32000, -32000, false},
      {"below and right of every screen", left + width + 500, top + height + 500, false},
      {"left of every screen", left - 5000, 100, false},
      {"above every screen", 100, top - 5000, false},
      {"partly on the screen", left + width - 50, 60, true},
  };
  const RECT screen = {left, top, left + width, top + height};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Folder folder;
    folder.Write("KAV.ini", "[Window]\r\nx=" + std::to_string(c.x) + "\r\ny=" + std::to_string(c.y) +
                                "\r\nh=420\r\n");
    Client kav(folder);
    HWND w = kav.WaitForWindow();
    ASSERT_NE(w, nullptr);
    RECT r = {}, seen = {};
    GetWindowRect(w, &r);
    // Where the framework places a window is its own choice, so for a rejected position the test
    // asks only for some overlap with the screen.
    EXPECT_TRUE(IntersectRect(&seen, &r, &screen)) << r.left << "," << r.top;
    EXPECT_EQ(r.bottom - r.top, 420) << "the stored height still applies";
    // On a single screen 1920 wide the kept case has x = 1870: a strip of 50 pixels in view is
    // enough for OnSomeMonitor.
    if (c.kept) {
      EXPECT_EQ(r.left, c.x);
      EXPECT_EQ(r.top, c.y);
    }
    PostMessageA(w, WM_CLOSE, 0, 0);
    EXPECT_EQ(kav.WaitForExit(), 0);
  }
}

TEST(ClientLifecycle, MessageBoxRequestWithForeignPointersIsDropped) {
  Folder folder;
  Client kav(folder);
  HWND w = kav.WaitForWindow();
  ASSERT_NE(w, nullptr);
  // Addresses that mean nothing in the client's process: it must neither crash nor show a box.
  const struct {
    WPARAM text;
    LPARAM caption;
  } cases[] = {{0x10, 0x20}, {static_cast<WPARAM>(0xdead0000), 0}, {0, static_cast<LPARAM>(0x7ffffff00000)}};
  for (const auto& c : cases) {
    DWORD_PTR result = 0;
    // The time limit matters because a box opened by the handler would keep a plain SendMessage
    // from returning.
    SendMessageTimeoutA(w, MM_MESSAGEBOX, c.text, c.caption, SMTO_ABORTIFHUNG, 5000, &result);
  }
  // Such a box would still be open now: boxes are answered only inside the two wait methods, and
  // neither is running.
  EXPECT_EQ(WindowOf(GetProcessId(kav.process()), "#32770"), nullptr);
  DWORD_PTR status = 0;
  // Zero would mean that the call failed or timed out, so this checks that the message loop
  // survived the bad addresses.
  EXPECT_NE(SendMessageTimeoutA(w, MM_GETSTATUS, 0, 0, SMTO_ABORTIFHUNG, 5000, &status), 0) << "still answering";
  PostMessageA(w, WM_CLOSE, 0, 0);
  EXPECT_EQ(kav.WaitForExit(), 0);
}

TEST(ClientLifecycle, SecondCopyRaisesTheFirstAndLeavesSettingsAlone) {
  Folder folder;
  Client first(folder);
  HWND w = first.WaitForWindow();
  ASSERT_NE(w, nullptr);
  // Hidden first, so that its being visible at the end has to be the second copy's doing.
  ShowWindow(w, SW_HIDE);
  ASSERT_FALSE(IsWindowVisible(w));
  // The window shows before start-up ends; its last start-up write is Window/OnTop.
  testwin::WaitUntil([&] { return folder.Read("KAV.ini").find("OnTop") != std::string::npos; }, 10s);
  const std::string before = folder.Read("KAV.ini");
  // The write time is compared as well as the text, since a rewrite with identical bytes would not
  // show in the text.
  WIN32_FILE_ATTRIBUTE_DATA attrBefore = {};
  GetFileAttributesExA(folder.Ini().c_str(), GetFileExInfoStandard, &attrBefore);

  Client second(folder);
  ASSERT_TRUE(second.started());
  // The second copy has to end by itself, and waiting for it ensures that whatever it does to the
  // window or the file is done before the checks.
  EXPECT_EQ(second.WaitForExit(), 0);
  EXPECT_TRUE(IsWindowVisible(w)) << "the running copy is shown again";

  WIN32_FILE_ATTRIBUTE_DATA attrAfter = {};
  GetFileAttributesExA(folder.Ini().c_str(), GetFileExInfoStandard, &attrAfter);
  EXPECT_EQ(folder.Read("KAV.ini"), before);
  EXPECT_EQ(CompareFileTime(&attrBefore.ftLastWriteTime, &attrAfter.ftLastWriteTime), 0);

  PostMessageA(w, WM_CLOSE, 0, 0);
  EXPECT_EQ(first.WaitForExit(), 0);
}

// One damaged settings file, and whether the client is expected to report an empty value in it. A
// std::string holds the bytes because they may include NULs.
struct BadIni {
  const char* name;
  std::string bytes;
  bool reportsEmptyValue;
};

// NUL bytes inside: the length comes from the array, not from the text.
const char kBinary[] = "\x00\xff\xfe[Window]\x00\r\nx=\x01\x02\r\n\xff\xff\xff\r\n[User]\r\nPW=\x00\x00";

TEST(ClientLifecycle, DamagedSettingsFileNeverStopsStartUp) {
  // For the binary case, sizeof(kBinary) - 1 drops just the terminator that the language adds to a
  // literal; the NULs written in it reach the file.
  const BadIni cases[] = {
      {"garbage lines", "]]][[\r\nno equals here\r\n=\r\n[Window\r\nx==5\r\n[Window]\r\ny=oops\r\n", false},
      {"over-long values", "[Window]\r\nx=" + std::string(100000, '9') + "\r\nh=999999999999\r\n[Server]\r\n1=" +
                               std::string(5000, 'h') + "\r\n[User]\r\nID=" + std::string(300, '7') + "\r\n",
       false},
      {"binary bytes", std::string(kBinary, sizeof(kBinary) - 1), false},
      {"empty values", "[Window]\r\nx=\r\nh=\r\n[User]\r\nID=\r\n", true},
  };
  // Each case gets a folder and a client of its own, so settings saved at one close cannot repair
  // the next case's file.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Folder folder;
    folder.Write("KAV.ini", c.bytes);
    Client kav(folder);
    HWND w = kav.WaitForWindow();
    ASSERT_NE(w, nullptr);
    if (c.reportsEmptyValue) {
      // WaitForWindow has already pressed OK on the box and kept its contents. This is an ASSERT
      // because boxes[0] must not be read from an empty vector.
      ASSERT_FALSE(kav.boxes.empty());
      EXPECT_EQ(kav.boxes[0].caption, "KAV Error");
      // Searching backwards from position 0 can match only at the start, so a result of 0 means
      // that the text begins with this; what follows the parenthesis is left open.
      EXPECT_EQ(kav.boxes[0].text.rfind("Cannot read setting from INI file. (", 0), 0u) << kav.boxes[0].text;
    }
    PostMessageA(w, WM_CLOSE, 0, 0);
    // Surviving start-up is not enough: the client must also shut down normally, which includes
    // saving its placement over the damaged file.
    EXPECT_EQ(kav.WaitForExit(), 0);
  }
}

}  // namespace
