// scout.dll driven through its own window against fake Quake II servers on loopback: the
// scan's rows, counts and progress, timed-out rows, stopping with Yes and No, a new scan,
// sorting, the selected server's players and rules, and the launch of a fake game that the
// client hears about through the copy-data notice.
#include <winsock2.h>
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "proto/mainmsg.h"
#include "testing/win/boxwatch_win.h"
#include "testing/win/folder_win.h"
#include "testing/win/net_win.h"
#include "testing/win/wait_win.h"
#include "proto/rollo_records.h"
#include "scanner/fakeq2/fake_q2.h"
#include "scanner/scout.h"
#include "scanner/scout_ids.h"

namespace {

using testwin::ProgramFolder;
using testwin::PumpUntil;
// Built before main runs and kept until the program exits, so the tests share this one object and
// none of them starts or ends Winsock itself.
const testwin::Winsock g_winsock;

// A fresh working folder per test: the library reads KAV.ini and q2serv.txt from there.
class Folder : public testwin::TempDir {
 public:
  // Each test declares its Folder first, so it is destroyed last, after the scanner window and the
  // fake servers that were used with it.
  Folder() : testwin::TempDir(true) {}
};

void WriteFile(const std::string& name, const std::string& text) { testwin::PutFile(name, text); }
std::string ReadFile(const std::string& name) { return testwin::FileText(name); }

// Returns "" for a missing key as well as for an empty value, so a test that expects "" accepts
// either.
std::string Ini(const char* section, const char* key) {
  char value[300] = {};
  char path[MAX_PATH];
  GetCurrentDirectoryA(MAX_PATH, path);
  // The full path matters: given a bare file name, the profile functions look in the Windows
  // folder instead of the current one.
  GetPrivateProfileStringA(section, key, "", value, sizeof value, (std::string(path) + "\\KAV.ini").c_str());
  return value;
}
// An empty value is passed on as a null pointer, which makes Windows remove the key rather than
// store an empty string.
void SetIni(const char* section, const char* key, const std::string& value) {
  char path[MAX_PATH];
  GetCurrentDirectoryA(MAX_PATH, path);
  WritePrivateProfileStringA(section, key, value.empty() ? nullptr : value.c_str(), (std::string(path) + "\\KAV.ini").c_str());
}

// Writes one line per server in farm order, so server i stands on line i + 1 and `extra` starts
// right after the last server.
std::string ListOf(const fakeq2::Farm& farm, const std::string& extra = "") {
  std::string text;
  for (size_t i = 0; i < farm.Size(); ++i) text += "127.0.0.1:" + std::to_string(farm.Port(i)) + "\r\n";
  return text + extra;
}

// The scanner window and what the test reads of it. The window procedure is wrapped to see
// the end of each scan (WM_SPY_DONE), which the window answers without showing anything.
class Scanner {
 public:
  // DG_StartSpy returns nothing, so the new window has to be found by its class. If the search
  // gives the same handle as before the call, no new window was found and window_ becomes null,
  // which tests can assert on.
  Scanner() {
    before_ = FindWindowA("KAVSpy", nullptr);
    DG_StartSpy(nullptr, kGameQuake2);
    window_ = FindWindowA("KAVSpy", nullptr);
    if (window_ == before_) window_ = nullptr;
    if (window_) {
      // Set before the procedure is swapped, because Spy is a static function and finds its object
      // through self_ alone.
      self_ = this;
      original_ = reinterpret_cast<WNDPROC>(
          SetWindowLongPtrA(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Scanner::Spy)));
    }
  }
  // A scan still running would answer IDCANCEL with a question box that nobody presses, so the
  // first scan is given up to 30 seconds to end before the window is told to close. If one has
  // already ended, the wait is satisfied at once. A window the test has closed itself fails the
  // IsWindow check and is left alone.
  ~Scanner() {
    if (IsWindow(window_)) {
      WaitDone(1, 30000);
      SendMessageA(window_, WM_COMMAND, IDCANCEL, 0);
    }
    // From here on Spy has no object and hands anything that still reaches it to DefWindowProcA.
    self_ = nullptr;
  }
  HWND window() const { return window_; }
  HWND Item(int id) const { return GetDlgItem(window_, id); }
  int Rows(int id = IDC_SPY_SERVERS) const { return ListView_GetItemCount(Item(id)); }
  int Progress() const { return static_cast<int>(SendMessageA(Item(IDC_SPY_PROGRESS), PBM_GETPOS, 0, 0)); }
  int dones() const { return dones_; }
  int refreshes() const { return refreshes_; }
  // WM_SPY_RESULT messages the window has had, and its rows once it had handled each end.
  int resultMessages() const { return resultMessages_; }
  const std::vector<int>& rowsAfterDone() const { return rowsAfterDone_; }
  // Waits until `count` scans have ended since the window opened.
  bool WaitDone(int count, DWORD ms) { return PumpUntil([&] { return dones_ >= count; }, ms); }

  // The tests read the server list by column number: 0 name, 1 ping, 2 address, 3 port, 4 map, 5
  // players and maximum, 6 game, 7 share of attempts lost. The buffer starts zeroed, so a row that
  // does not exist reads as "".
  std::string Text(int row, int column, int id = IDC_SPY_SERVERS) const {
    char text[260] = {};
    LVITEMA item = {};
    item.iSubItem = column;
    item.pszText = text;
    item.cchTextMax = sizeof text;
    SendMessageA(Item(id), LVM_GETITEMTEXTA, row, reinterpret_cast<LPARAM>(&item));
    return text;
  }
  std::vector<std::string> Column(int column, int id = IDC_SPY_SERVERS) const {
    std::vector<std::string> out;
    for (int i = 0; i < Rows(id); ++i) out.push_back(Text(i, column, id));
    return out;
  }
  // A row that does not exist leaves the zeroed 0, which is also the image of an answered server,
  // so the caller must know that the row is there.
  int Image(int row) const {
    LVITEMA item = {};
    item.mask = LVIF_IMAGE;
    item.iItem = row;
    SendMessageA(Item(IDC_SPY_SERVERS), LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&item));
    return item.iImage;
  }
  // Gives the first match, or -1 if the name is not listed. Timed-out servers on loopback all show
  // the same name, so with two or more of them a row has to be found by its port instead.
  int Row(const std::string& name) const {
    for (int i = 0; i < Rows(); ++i)
      if (Text(i, 0) == name) return i;
    return -1;
  }
  // What the list sends its window on a header click, a selection or a double-click.
  void ClickColumn(int column, int id = IDC_SPY_SERVERS) {
    // The notice is built by hand and sent straight to the window, so neither the mouse nor the
    // header control is involved.
    NMLISTVIEW n = {};
    n.hdr.hwndFrom = Item(id);
    n.hdr.idFrom = static_cast<UINT_PTR>(id);
    n.hdr.code = LVN_COLUMNCLICK;
    n.iItem = -1;
    n.iSubItem = column;
    SendMessageA(window_, WM_NOTIFY, id, reinterpret_cast<LPARAM>(&n));
  }
  void Select(int row) {
    // Unlike the two notices built by hand here, this changes the list itself, and the list then
    // tells its window about the new selection.
    ListView_SetItemState(Item(IDC_SPY_SERVERS), row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  }
  void DoubleClick() {
    // iItem stays 0, so the notice names the first row. The launch test that uses it has a single
    // row, already selected.
    NMITEMACTIVATE n = {};
    n.hdr.hwndFrom = Item(IDC_SPY_SERVERS);
    n.hdr.idFrom = IDC_SPY_SERVERS;
    n.hdr.code = NM_DBLCLK;
    SendMessageA(window_, WM_NOTIFY, IDC_SPY_SERVERS, reinterpret_cast<LPARAM>(&n));
  }
  // The text colour the window picks for a row when the list paints it.
  COLORREF RowColour(int row) {
    LVITEMA item = {};
    item.mask = LVIF_PARAM;
    item.iItem = row;
    // The row's own lParam is fetched first because a real paint notice carries it, and the window
    // may need it to tell which server it is colouring.
    SendMessageA(Item(IDC_SPY_SERVERS), LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&item));
    NMLVCUSTOMDRAW d = {};
    d.nmcd.hdr.hwndFrom = Item(IDC_SPY_SERVERS);
    d.nmcd.hdr.idFrom = IDC_SPY_SERVERS;
    d.nmcd.hdr.code = NM_CUSTOMDRAW;
    d.nmcd.dwDrawStage = CDDS_ITEMPREPAINT;
    d.nmcd.dwItemSpec = static_cast<DWORD_PTR>(row);
    d.nmcd.lItemlParam = item.lParam;
    // Green is the starting colour, so a window that leaves the colour alone gives green back.
    // That is what the tests expect for an answered server; red for a timed-out one has to come
    // from the window.
    d.clrText = RGB(0, 255, 0);
    SendMessageA(window_, WM_NOTIFY, IDC_SPY_SERVERS, reinterpret_cast<LPARAM>(&d));
    return d.clrText;
  }
  // SendMessageA returns once the window has handled the command. A command that opens a modal box
  // therefore blocks here until the box is answered, so the BoxWatcher has to be created before
  // this call.
  void Command(int id) { SendMessageA(window_, WM_COMMAND, id, 0); }
  // Opens Options and lets `member` work its dialog from another thread: the dialog is modal
  // on this one until `member` ends it.
  void InOptions(const std::function<void(HWND)>& member) {
    // Looks for the dialog up to 200 times, 50 ms apart, so for about 10 seconds. If it does not
    // turn up, `member` is not called. Otherwise `member` has to close the dialog, or Command
    // below does not return.
    std::thread other([&] {
      HWND dialog = nullptr;
      for (int i = 0; i < 200 && !dialog; ++i, Sleep(50)) dialog = FindWindowA("#32770", "(KAV) Scan Options");
      if (dialog) member(dialog);
    });
    Command(IDC_SPY_OPTIONS);
    // The thread uses `member` and the caller's variables by reference, so it must end before this
    // returns. The join also makes whatever `member` wrote ready for the test to read.
    other.join();
  }

 private:
  // Results and refreshes are counted before the window handles them, but an end is counted after.
  // When WaitDone sees its count, the window's own work for that end is finished, and the row
  // count was taken at that very moment.
  static LRESULT CALLBACK Spy(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    Scanner* self = self_;
    // Counts messages, not servers: one message carries a batch that may hold several finished
    // queries.
    if (self && message == WM_SPY_RESULT) ++self->resultMessages_;
    if (self && message == WM_SPY_REFRESHED) ++self->refreshes_;
    // With no object, or before the old procedure has been stored, the message goes to
    // DefWindowProcA instead of through a null pointer.
    WNDPROC original = self ? self->original_ : nullptr;
    const LRESULT result =
        original ? CallWindowProcA(original, window, message, wParam, lParam) : DefWindowProcA(window, message, wParam, lParam);
    if (self && message == WM_SPY_DONE) {
      self->rowsAfterDone_.push_back(self->Rows());
      ++self->dones_;
    }
    return result;
  }
  // One pointer for the whole class, so one Scanner at a time can be followed. The test that opens
  // two closes the first by ending its block before it makes the second.
  static Scanner* self_;
  int refreshes_ = 0;
  HWND before_ = nullptr;
  HWND window_ = nullptr;
  WNDPROC original_ = nullptr;
  int dones_ = 0;
  int resultMessages_ = 0;
  std::vector<int> rowsAfterDone_;
};
Scanner* Scanner::self_ = nullptr;

// Stands in for the client's main window: records the copy-data notices it is sent.
class RecordingClient {
 public:
  RecordingClient() {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = Proc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = KAV_MAIN_CLASS;
    RegisterClassA(&wc);
    // Not made visible, but a real top-level window rather than a message-only one, because
    // FindWindow does not find message-only windows.
    window_ = CreateWindowA(KAV_MAIN_CLASS, "KAV", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, wc.hInstance, nullptr);
    self_ = this;
  }
  ~RecordingClient() {
    // The window goes first, since Windows refuses to unregister a class that still has a window.
    DestroyWindow(window_);
    UnregisterClassA(KAV_MAIN_CLASS, GetModuleHandleA(nullptr));
    self_ = nullptr;
  }
  // `info` stays all zeros unless the data had exactly the size of GAME_INFO, so `size` should be
  // checked before the fields are read.
  struct Notice {
    HWND sender;
    ULONG_PTR tag;
    DWORD size;
    GAME_INFO info;
  };
  std::vector<Notice> notices;

 private:
  static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_COPYDATA && self_) {
      const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
      Notice n = {reinterpret_cast<HWND>(wParam), data->dwData, data->cbData, {}};
      // The sender's data is valid only while this message is being handled, so the record is
      // copied here and no pointer to it is kept.
      if (data->cbData == sizeof(GAME_INFO)) memcpy(&n.info, data->lpData, sizeof n.info);
      self_->notices.push_back(n);
      return TRUE;
    }
    return DefWindowProcA(window, message, wParam, lParam);
  }
  static RecordingClient* self_;
  HWND window_;
};
RecordingClient* RecordingClient::self_ = nullptr;

// The name and map given here should not show up in the list: a server that does not answer is
// listed under its address with "(TO)".
fakeq2::Server Silent() {
  fakeq2::Server s = fakeq2::Typical("never", "x", 0, 8);
  s.silent = true;
  return s;
}

TEST(Scanner, ScanListsServersCountsProgressAndTimedOutRows) {
  Folder folder;
  fakeq2::Server charlie = fakeq2::Typical("Charlie", "q2dm3", 0, 4);
  charlie.delayMs = 100;
  fakeq2::Farm farm;
  ASSERT_TRUE(farm.Start({fakeq2::Typical("Alpha Arena", "q2dm1", 2, 16), fakeq2::Typical("Bravo Base", "base1", 5, 8),
                          Silent(), charlie}));
  // A line that is not a host is skipped and named at the end; the bar counts the 4 servers.
  WriteFile("q2serv.txt", ListOf(farm, "not a host\r\n"));
  // pto is the time-out in seconds, prq the attempts per server and psc the number of workers. The
  // Options test shows which key fills which field.
  SetIni("Spy", "pto", "1");
  SetIni("Spy", "prq", "2");
  SetIni("Spy", "psc", "3");

  Scanner scanner;
  ASSERT_NE(nullptr, scanner.window());
  char title[100] = {};
  GetWindowTextA(scanner.window(), title, sizeof title);
  EXPECT_STREQ("(KAV) Quake2 Scanner", title);
  RECT r;
  GetWindowRect(scanner.window(), &r);
  EXPECT_EQ(640, r.right - r.left) << "no stored place: 640 x 480";
  EXPECT_EQ(480, r.bottom - r.top);

  {
    // Created before the wait, because the box about the skipped line comes up at the end of the
    // scan, while this thread is still inside WaitDone.
    boxwatch::BoxWatcher skipped("(KAV) Quake2 Scanner", "OK", std::chrono::seconds(20));
    ASSERT_TRUE(scanner.WaitDone(1, 20000));
    const boxwatch::Box box = skipped.Wait();
    EXPECT_TRUE(box.found);
    EXPECT_NE(std::string::npos, box.text.find("Line 5: \"not a host\" is not a server")) << box.text;
  }
  ASSERT_EQ(4, scanner.Rows());
  EXPECT_EQ(100, scanner.Progress());
  // 4 servers x 2 attempts = 8 requests. A server that answers the first attempt is asked the
  // second time all the same.
  EXPECT_EQ(8u, farm.Requests()) << "two attempts per server";
  char counts[64] = {};
  GetDlgItemTextA(scanner.window(), IDC_SPY_COUNTS, counts, sizeof counts);
  EXPECT_STREQ("3 answered, 1 timed out", counts);

  const int silent = scanner.Row("127.0.0.1 - (TO)");
  ASSERT_GE(silent, 0);
  EXPECT_EQ("9999", scanner.Text(silent, 1));
  EXPECT_EQ("127.0.0.1", scanner.Text(silent, 2));
  EXPECT_EQ(std::to_string(farm.Port(2)), scanner.Text(silent, 3));
  EXPECT_EQ("", scanner.Text(silent, 4));
  EXPECT_EQ("", scanner.Text(silent, 5));
  // Both attempts went unanswered, so the loss is 2 of 2.
  EXPECT_EQ("100%", scanner.Text(silent, 7));
  EXPECT_EQ(1, scanner.Image(silent));
  EXPECT_EQ(RGB(255, 0, 0), scanner.RowColour(silent));

  const int bravo = scanner.Row("Bravo Base");
  ASSERT_GE(bravo, 0);
  EXPECT_EQ("base1", scanner.Text(bravo, 4));
  // Five players of at most eight, each number padded to two digits.
  EXPECT_EQ("05/08", scanner.Text(bravo, 5));
  EXPECT_EQ("baseq2", scanner.Text(bravo, 6));
  EXPECT_EQ("0%", scanner.Text(bravo, 7));
  EXPECT_EQ(0, scanner.Image(bravo));
  EXPECT_EQ(RGB(0, 255, 0), scanner.RowColour(bravo));
  // Charlie waits 100 ms before it answers; asking for 90 leaves 10 ms for coarse timing.
  EXPECT_GE(std::stoi(scanner.Text(scanner.Row("Charlie"), 1)), 90) << "the delay shows in the ping";
}

// The order a member last chose holds for every scan's list, on any column (Port too).
TEST(Scanner, TheChosenOrderHoldsAfterEachScan) {
  Folder folder;
  fakeq2::Farm farm;
  ASSERT_TRUE(farm.Start({fakeq2::Typical("A", "m", 0, 8), fakeq2::Typical("B", "m", 0, 8), fakeq2::Typical("C", "m", 0, 8)}));
  WriteFile("q2serv.txt", ListOf(farm));
  SetIni("Spy", "pto", "1");
  // SortServers holds the column number, here 3 for Port. With SortServersD at 0 the ports run
  // from high to low.
  SetIni("Scanner", "SortServers", "3");
  SetIni("Scanner", "SortServersD", "0");
  Scanner scanner;
  ASSERT_TRUE(scanner.WaitDone(1, 20000));
  std::vector<int> ports;
  // Compared as numbers, because as text "10000" would come before "9999".
  for (const std::string& p : scanner.Column(3)) ports.push_back(std::stoi(p));
  ASSERT_EQ(3u, ports.size());
  EXPECT_TRUE(std::is_sorted(ports.rbegin(), ports.rend())) << "highest port first";

  scanner.ClickColumn(3);  // the next click turns the order round, and the next scan keeps it
  scanner.Command(IDC_SPY_UPDATE);
  // WaitDone counts ends since the window opened, so the second scan is 2, not 1.
  ASSERT_TRUE(scanner.WaitDone(2, 20000));
  ports.clear();
  for (const std::string& p : scanner.Column(3)) ports.push_back(std::stoi(p));
  EXPECT_TRUE(std::is_sorted(ports.begin(), ports.end()));
  EXPECT_EQ("1", Ini("Scanner", "SortServersD"));
}

// Options shows the scan settings, refuses a value out of range with the reason, keeps what
// it accepts in KAV.ini, and the next Update scans with it.
TEST(Scanner, OptionsKeepTheScanSettingsForTheNextUpdate) {
  Folder folder;
  fakeq2::Farm farm;
  ASSERT_TRUE(farm.Start({fakeq2::Typical("Alpha Arena", "q2dm1", 2, 16)}));
  WriteFile("q2serv.txt", ListOf(farm));
  SetIni("Spy", "pto", "1");
  SetIni("Spy", "prq", "2");
  SetIni("Spy", "psc", "3");
  Scanner scanner;
  ASSERT_TRUE(scanner.WaitDone(1, 20000));
  EXPECT_EQ(2u, farm.Requests());

  std::string shown, refusal;
  // This runs on the helper thread while the test's own thread is held by the modal dialog.
  scanner.InOptions([&](HWND dialog) {
    char text[16];
    for (int id : {IDC_OPT_WORKERS, IDC_OPT_TIMEOUT, IDC_OPT_ATTEMPTS}) {
      GetDlgItemTextA(dialog, id, text, sizeof text);
      shown += std::string(text) + " ";
    }
    SetDlgItemTextA(dialog, IDC_OPT_ATTEMPTS, "9");
    {
      // The refusal box holds up the OK message below until it is dismissed, so its watcher must
      // already be running.
      boxwatch::BoxWatcher box("KAV");
      SendMessageA(dialog, WM_COMMAND, IDOK, 0);
      refusal = box.Wait().text;
    }
    // The refused value leaves the dialog open, so the same dialog can now be given values it
    // accepts.
    SetDlgItemTextA(dialog, IDC_OPT_WORKERS, "4");
    SetDlgItemTextA(dialog, IDC_OPT_TIMEOUT, "2");
    SetDlgItemTextA(dialog, IDC_OPT_ATTEMPTS, "3");
    // Accepting the values closes the dialog, which lets the Options command and then InOptions
    // return.
    SendMessageA(dialog, WM_COMMAND, IDOK, 0);
  });
  // The fields are read as workers, time-out, attempts: 3 from psc, 1 from pto, 2 from prq. The
  // last space comes from the loop.
  EXPECT_EQ("3 1 2 ", shown);
  EXPECT_EQ("Attempts per server must be a whole number from 1 to 5.", refusal);
  EXPECT_EQ("4", Ini("Spy", "psc"));
  EXPECT_EQ("2", Ini("Spy", "pto"));
  EXPECT_EQ("3", Ini("Spy", "prq"));

  scanner.Command(IDC_SPY_UPDATE);
  ASSERT_TRUE(scanner.WaitDone(2, 20000));
  // 2 requests from the first scan plus 3 from the second make 5, so the new number of attempts
  // was really used.
  EXPECT_EQ(5u, farm.Requests()) << "three attempts in the second scan";
}

std::string Counts(const Scanner& scanner) {
  char text[64] = {};
  GetDlgItemTextA(scanner.window(), IDC_SPY_COUNTS, text, sizeof text);
  return text;
}

// Filters hide servers from the list (and say how many), and a change in Options applies at
// once to the servers already scanned.
TEST(Scanner, FiltersHideServersAndApplyAtOnce) {
  Folder folder;
  fakeq2::Farm farm;
  ASSERT_TRUE(farm.Start({fakeq2::Typical("Alpha Arena", "q2dm1", 2, 16), fakeq2::Typical("Bravo Base", "base1", 5, 8), Silent()}));
  WriteFile("q2serv.txt", ListOf(farm));
  SetIni("Spy", "pto", "1");
  SetIni("Spy", "HideTimedOut", "1");
  Scanner scanner;
  ASSERT_TRUE(scanner.WaitDone(1, 20000));
  EXPECT_EQ(2, scanner.Rows());
  // The first two counts still include hidden servers; the third says how many of those the list
  // leaves out.
  EXPECT_EQ("2 answered, 1 timed out, 1 hidden", Counts(scanner));

  scanner.InOptions([](HWND dialog) {
    // The text matches Bravo's map "base1" whatever the case, and not its name. Alpha Arena has no
    // match and the silent server was hidden already, which gives 2 hidden below.
    SetDlgItemTextA(dialog, IDC_OPT_MATCH, "BASE1");
    SendMessageA(dialog, WM_COMMAND, IDOK, 0);
  });
  EXPECT_EQ(std::vector<std::string>({"Bravo Base"}), scanner.Column(0));
  EXPECT_EQ("2 answered, 1 timed out, 2 hidden", Counts(scanner));
  EXPECT_EQ("BASE1", Ini("Spy", "Match"));
}

// A server made a favourite stays in the left pane across runs; one server is asked again on
// its own, its row kept.
TEST(Scanner, FavouritesStayAndOneServerRefreshes) {
  Folder folder;
  fakeq2::Farm farm;
  ASSERT_TRUE(farm.Start({fakeq2::Typical("Alpha Arena", "q2dm1", 2, 16), fakeq2::Typical("Bravo Base", "base1", 5, 8)}));
  WriteFile("q2serv.txt", ListOf(farm));
  SetIni("Spy", "pto", "1");
  // Favourites are stored as address and port, in the same form as the lines of the server list.
  const std::string bravo = "127.0.0.1:" + std::to_string(farm.Port(1));
  {
    Scanner scanner;
    ASSERT_TRUE(scanner.WaitDone(1, 20000));
    scanner.Select(scanner.Row("Bravo Base"));
    scanner.Command(IDM_SPY_FAVOURITE);
    EXPECT_EQ(bravo, Ini("Favourites", "Server1"));
    EXPECT_EQ(std::vector<std::string>({"Bravo Base"}), scanner.Column(0, IDC_SPY_LEFT));

    const size_t before = farm.Requests();
    scanner.Select(scanner.Row("Alpha Arena"));
    scanner.Command(IDM_SPY_REFRESH);
    // The answer to a refresh is posted to the window later, so messages have to be pumped until
    // it arrives.
    ASSERT_TRUE(PumpUntil([&] { return scanner.refreshes() == 1; }, 10000));
    EXPECT_EQ(before + 1, farm.Requests()) << "only the selected server is asked";
    EXPECT_EQ(2, scanner.Rows());
    EXPECT_GE(scanner.Row("Alpha Arena"), 0);
    // The refreshed server replaces its earlier result, so the counts stay at two and do not rise
    // to three.
    EXPECT_EQ("2 answered, 0 timed out", Counts(scanner));
  }
  // The first window closed with its block, so this one can know the favourite only from KAV.ini.
  // The farm still runs on the same ports, so the stored address still fits.
  Scanner again;
  ASSERT_TRUE(again.WaitDone(1, 20000));
  EXPECT_EQ(std::vector<std::string>({"Bravo Base"}), again.Column(0, IDC_SPY_LEFT));
  again.Select(again.Row("Bravo Base"));
  again.Command(IDM_SPY_UNFAVOURITE);
  EXPECT_EQ(0, again.Rows(IDC_SPY_LEFT));
  EXPECT_EQ("", Ini("Favourites", "Server1"));
}

// One worker with many quick servers finishes several queries between two looks at its
// queue; they reach the window together, and each is listed and counted on its own.
TEST(Scanner, ResultsThatArriveTogetherAreEachListedCountedAndInTheBarBeforeTheEnd) {
  Folder folder;
  std::vector<fakeq2::Server> servers;
  for (int i = 0; i < 30; ++i) servers.push_back(fakeq2::Typical("S" + std::to_string(i), "m", i % 3, 8));
  // Two silent servers placed among quick ones check that batches keep timed-out and answered
  // results apart.
  servers[7].silent = servers[19].silent = true;
  fakeq2::Farm farm;
  ASSERT_TRUE(farm.Start(servers));
  WriteFile("q2serv.txt", ListOf(farm));
  SetIni("Spy", "pto", "1");
  SetIni("Spy", "psc", "1");
  Scanner scanner;
  ASSERT_TRUE(scanner.WaitDone(1, 20000));
  // A single entry of 30 means one scan ended and no row was still missing when the window had
  // handled the end. Rows added later would make this number smaller.
  ASSERT_EQ(std::vector<int>({30}), scanner.rowsAfterDone()) << "every row is listed once the end is handled";
  EXPECT_LT(scanner.resultMessages(), 30) << "results travel together";
  EXPECT_EQ(100, scanner.Progress());
  const std::vector<std::string> ports = scanner.Column(3);
  for (int i = 0; i < 30; ++i) {
    const bool silent = i == 7 || i == 19;
    // Rows are looked up by port because the two silent servers share one name.
    const auto at = std::find(ports.begin(), ports.end(), std::to_string(farm.Port(static_cast<size_t>(i))));
    ASSERT_NE(ports.end(), at) << i;
    const int row = static_cast<int>(at - ports.begin());
    EXPECT_EQ(silent ? "127.0.0.1 - (TO)" : "S" + std::to_string(i), scanner.Text(row, 0)) << i;
    // A silent server is checked by its ping of 9999, an answered one by its loss of 0%, since its
    // ping varies.
    EXPECT_EQ(silent ? "9999" : "0%", scanner.Text(row, silent ? 1 : 7)) << i;
    EXPECT_EQ(silent ? 1 : 0, scanner.Image(row)) << i;
  }
}

TEST(Scanner, NoAttemptsListsEveryServerAsTimedOutWithoutSendingAnything) {
  Folder folder;
  fakeq2::Farm farm;
  ASSERT_TRUE(farm.Start({fakeq2::Typical("A", "m", 1, 8), fakeq2::Typical("B", "m", 1, 8)}));
  WriteFile("q2serv.txt", ListOf(farm));
  SetIni("Spy", "prq", "0");
  SetIni("Spy", "psc", "51");  // out of range: the default 10 workers
  Scanner scanner;
  ASSERT_TRUE(scanner.WaitDone(1, 20000));
  ASSERT_EQ(2, scanner.Rows());
  for (int row = 0; row < 2; ++row) {
    EXPECT_EQ("9999", scanner.Text(row, 1));
    // Nothing was sent, so nothing was lost: the loss is 0% even though the server is listed as
    // timed out.
    EXPECT_EQ("0%", scanner.Text(row, 7));
    EXPECT_EQ(1, scanner.Image(row));
  }
  EXPECT_EQ(0u, farm.Requests());
  EXPECT_EQ(100, scanner.Progress());
}

TEST(Scanner, ALateAnswerIsNotTakenForTheNextAttempt) {
  Folder folder;
  fakeq2::Server late = fakeq2::Typical("Late", "m", 1, 8);
  late.delayMs = 1500;  // after the first attempt's time-out, before the second one's
  fakeq2::Farm farm;
  ASSERT_TRUE(farm.Start({late}));
  WriteFile("q2serv.txt", ListOf(farm));
  // Attempt 1 gives up at 1 s and attempt 2 listens from about 1 s to 2 s. The answer to attempt 1
  // comes at 1.5 s, inside the second wait, and the answer to attempt 2 would come at about 2.5 s.
  // If the late answer were accepted, the server would show a ping of about 500 ms instead of
  // 9999.
  SetIni("Spy", "pto", "1");
  SetIni("Spy", "prq", "2");
  Scanner scanner;
  ASSERT_TRUE(scanner.WaitDone(1, 20000));
  ASSERT_EQ(1, scanner.Rows());
  EXPECT_EQ(2u, farm.Requests());
  EXPECT_EQ("9999", scanner.Text(0, 1)) << "each attempt listens on a socket of its own";
  EXPECT_EQ("100%", scanner.Text(0, 7));
  EXPECT_EQ("127.0.0.1 - (TO)", scanner.Text(0, 0));
}

TEST(Scanner, SortingAndTheSelectedServersPlayersAndRules) {
  Folder folder;
  fakeq2::Farm farm;
  fakeq2::Server charlie = fakeq2::Typical("Charlie", "", 0, 4);
  charlie.rules.erase(charlie.rules.begin() + 1);  // no map at all
  ASSERT_TRUE(farm.Start({fakeq2::Typical("Alpha Arena", "q2dm1", 2, 16), Silent(),
                          fakeq2::Typical("Bravo Base", "base1", 5, 8), charlie}));
  WriteFile("q2serv.txt", ListOf(farm));
  SetIni("Spy", "pto", "1");
  Scanner scanner;
  ASSERT_TRUE(scanner.WaitDone(1, 20000));
  ASSERT_EQ(4, scanner.Rows());
  EXPECT_EQ(100, scanner.Progress());

  using V = std::vector<std::string>;
  const std::string to = "127.0.0.1 - (TO)";
  scanner.ClickColumn(5);  // Players: fullest answered first, timed-out last
  EXPECT_EQ(V({"Bravo Base", "Alpha Arena", "Charlie", to}), scanner.Column(0));
  EXPECT_EQ("5", Ini("Scanner", "SortServers"));
  // The stored direction does not simply mean ascending: 1 stands for fullest first on Players,
  // but for lowest first on Port, as checked further down.
  EXPECT_EQ("1", Ini("Scanner", "SortServersD"));
  scanner.ClickColumn(5);  // and the other way round
  // The whole order is turned round, so the timed-out server moves to the top too.
  EXPECT_EQ(V({to, "Charlie", "Alpha Arena", "Bravo Base"}), scanner.Column(0));
  EXPECT_EQ("0", Ini("Scanner", "SortServersD"));
  scanner.ClickColumn(0);
  EXPECT_EQ(V({"Alpha Arena", "Bravo Base", "Charlie", to}), scanner.Column(0));
  scanner.ClickColumn(4);  // Map: servers with a map first, then by map, then by name
  // "base1" comes before "q2dm1". The silent server and Charlie have no map and follow by name,
  // and here the timed-out one is not moved to the end: "127..." sorts before "Charlie".
  EXPECT_EQ(V({"Bravo Base", "Alpha Arena", to, "Charlie"}), scanner.Column(0));
  scanner.ClickColumn(3);  // Port sorts by number, in the direction it stores
  std::vector<int> ports;
  for (const std::string& p : scanner.Column(3)) ports.push_back(std::stoi(p));
  EXPECT_EQ("3", Ini("Scanner", "SortServers"));
  // The test does not assume which direction a first click on Port gives; it checks that the rows
  // agree with the direction that was stored.
  if (Ini("Scanner", "SortServersD") == "1")
    EXPECT_TRUE(std::is_sorted(ports.begin(), ports.end()));
  else
    EXPECT_TRUE(std::is_sorted(ports.rbegin(), ports.rend()));
  scanner.ClickColumn(5);  // Players again, fullest first, for the selection below
  ASSERT_EQ(V({"Bravo Base", "Alpha Arena", "Charlie", to}), scanner.Column(0));

  scanner.Select(0);  // Bravo Base
  ASSERT_EQ(5, scanner.Rows(IDC_SPY_PLAYERS));
  EXPECT_EQ(V({"player0", "player1", "player2", "player3", "player4"}), scanner.Column(0, IDC_SPY_PLAYERS));
  EXPECT_EQ(6 + 19, scanner.Rows(IDC_SPY_RULES)) << "six rules and the dmflags rows";
  int widest = 0;
  for (const std::string& name : scanner.Column(0, IDC_SPY_RULES))
    widest = std::max(widest, ListView_GetStringWidth(scanner.Item(IDC_SPY_RULES), name.c_str()));
  // The widest name is measured as bare text, so the column has to be wider than that to leave
  // room for the cell's margins.
  EXPECT_GT(ListView_GetColumnWidth(scanner.Item(IDC_SPY_RULES), 0), widest) << "no rule name is cut";
  scanner.ClickColumn(1, IDC_SPY_RULES);  // by value
  scanner.ClickColumn(1, IDC_SPY_PLAYERS);  // frags, smallest first
  EXPECT_EQ("player0", scanner.Text(0, 0, IDC_SPY_PLAYERS));
  scanner.ClickColumn(1, IDC_SPY_PLAYERS);  // then largest first
  EXPECT_EQ(V({"40", "30", "20", "10", "0"}), scanner.Column(1, IDC_SPY_PLAYERS));
  // The players list keeps its own column and direction, apart from those of the server list. Here
  // 0 means most frags first.
  EXPECT_EQ("1", Ini("Scanner", "SortUsers"));
  EXPECT_EQ("0", Ini("Scanner", "SortUsersD"));

  scanner.Select(1);  // Alpha Arena: sorted again by the last player column and direction
  // Selecting another server refills the list and sorts it without a new click: Alpha Arena's two
  // players have 10 and 0 frags.
  EXPECT_EQ(V({"10", "0"}), scanner.Column(1, IDC_SPY_PLAYERS));
  EXPECT_EQ(V({"player1", "player0"}), scanner.Column(0, IDC_SPY_PLAYERS));
  EXPECT_EQ("16", scanner.Text(0, 1, IDC_SPY_RULES)) << "rules still by value, ascending";
}

TEST(Scanner, UpdateAndDoneDuringAScanAskBeforeStopping) {
  Folder folder;
  fakeq2::Farm farm;
  // Every answer comes late, so each scan is still running when it is asked to stop.
  std::vector<fakeq2::Server> servers = {Silent(), fakeq2::Typical("A", "m", 1, 8), fakeq2::Typical("B", "m", 1, 8),
                                         fakeq2::Typical("C", "m", 1, 8)};
  for (auto& s : servers) s.delayMs = 1000;
  ASSERT_TRUE(farm.Start(servers));
  WriteFile("q2serv.txt", ListOf(farm));
  // A delay of 1 s inside a time-out of 2 s, with one worker and one attempt, keeps each scan
  // running long enough to be interrupted while the three servers that answer still count as
  // answered.
  SetIni("Spy", "pto", "2");
  SetIni("Spy", "prq", "1");
  SetIni("Spy", "psc", "1");
  Scanner scanner;
  ASSERT_NE(nullptr, scanner.window());

  {
    boxwatch::BoxWatcher ask("Scan In Progress", "No");
    scanner.Command(IDC_SPY_UPDATE);
    const boxwatch::Box box = ask.Wait();
    EXPECT_TRUE(box.found);
    EXPECT_EQ("Scan still in progress.. Stop scan?", box.text);
  }
  ASSERT_TRUE(scanner.WaitDone(1, 20000)) << "No leaves the scan running to its end";
  EXPECT_EQ(4, scanner.Rows());
  EXPECT_EQ(100, scanner.Progress());

  scanner.Command(IDC_SPY_UPDATE);  // a new scan: empty lists, counts from 0
  // Read straight after the command, with no messages pumped by the test in between, so it shows
  // that Update itself empties the list.
  EXPECT_EQ(0, scanner.Rows());
  {
    boxwatch::BoxWatcher ask("Scan In Progress", "Yes");
    scanner.Command(IDCANCEL);
    const boxwatch::Box box = ask.Wait();
    EXPECT_TRUE(box.found);
    EXPECT_NE(std::string::npos, box.text.find("You need to stop the scan before you can exit."));
  }
  // A stopped scan also finishes with WM_SPY_DONE, so it counts as the second end.
  ASSERT_TRUE(scanner.WaitDone(2, 20000)) << "Yes ends the scan";
  EXPECT_TRUE(IsWindow(scanner.window())) << "the window stays open";
  EXPECT_EQ(0, scanner.Rows()) << "the queries that were running when stopped are not listed";

  // The third scan shows that the earlier stop does not carry over: all four servers are listed
  // again.
  scanner.Command(IDC_SPY_UPDATE);
  ASSERT_TRUE(scanner.WaitDone(3, 20000));
  EXPECT_EQ(4, scanner.Rows());
  EXPECT_EQ(100, scanner.Progress());

  HWND window = scanner.window();
  // The place is read before the window closes, because afterwards there is no window left to ask.
  RECT r;
  GetWindowRect(window, &r);
  scanner.Command(IDCANCEL);
  EXPECT_FALSE(IsWindow(window)) << "Done closes the window once no scan runs";
  EXPECT_EQ(std::to_string(r.left), Ini("Scanner", "x"));
  EXPECT_EQ(std::to_string(r.right - r.left), Ini("Scanner", "w"));
}

TEST(Scanner, DoubleClickLaunchesTheGameAndTellsTheClient) {
  Folder folder;
  fakeq2::Farm farm;
  ASSERT_TRUE(farm.Start({fakeq2::Typical("Bravo Base", "base1", 5, 8)}));
  WriteFile("q2serv.txt", ListOf(farm));
  SetIni("Spy", "pto", "1");
  SetIni("Scanner", "x", "10");
  SetIni("Scanner", "y", "20");
  SetIni("Scanner", "w", "19");  // too narrow: treated as missing
  SetIni("Scanner", "h", "300");
  // Declared before the scanner, so it is still there to receive notices until the scanner window
  // has been closed.
  RecordingClient client;
  Scanner scanner;
  ASSERT_TRUE(scanner.WaitDone(1, 20000));
  RECT r;
  GetWindowRect(scanner.window(), &r);
  EXPECT_EQ(640, r.right - r.left);
  ASSERT_EQ(1, scanner.Rows());

  {  // Launch with no game set asks for it, saying why; declined, nothing starts or is sent.
    // The question has to be answered by the watcher, because the Launch command below does not
    // return while it is open.
    boxwatch::BoxWatcher ask("(KAV) Quake2 Scanner", "No");
    scanner.Select(0);
    scanner.Command(IDC_SPY_LAUNCH);
    const boxwatch::Box box = ask.Wait();
    EXPECT_TRUE(box.found);
    EXPECT_NE(std::string::npos, box.text.find("To join a server, KAV needs to know where Quake II is")) << box.text;
    EXPECT_TRUE(client.notices.empty());
    EXPECT_EQ("", Ini("Quake II", "file"));
  }

  // Written while the scanner window is already open, so the launch has to look up the game in
  // KAV.ini at that moment and not when the window opens.
  SetIni("Quake II", "dir", folder.path());
  SetIni("Quake II", "file", ProgramFolder() + "\\fakeq2game.exe");
  scanner.DoubleClick();
  ASSERT_TRUE(PumpUntil([] { return GetFileAttributesA("fakegame.log") != INVALID_FILE_ATTRIBUTES; }, 20000));
  HWND game = nullptr;
  // The log can appear before the game has its window, so the window gets a wait of its own; its
  // handle is needed to close the game at the end.
  ASSERT_TRUE(PumpUntil([&] { return (game = FindWindowA("Quake 2", nullptr)) != nullptr; }, 20000));
  EXPECT_NE(std::string::npos, ReadFile("fakegame.log").find("+connect 127.0.0.1:" + std::to_string(farm.Port(0))))
      << ReadFile("fakegame.log");

  ASSERT_EQ(1u, client.notices.size());
  const auto& n = client.notices[0];
  EXPECT_EQ(scanner.window(), n.sender);
  // The tag and the size are written as plain numbers, so a change to the constant or to the
  // record's layout makes the test fail instead of passing along with it.
  EXPECT_EQ(1000u, n.tag);
  EXPECT_EQ(320u, n.size);
  // The address is in network byte order, while the port below is compared as an ordinary number.
  EXPECT_EQ(htonl(INADDR_LOOPBACK), n.info.address);
  EXPECT_EQ(farm.Port(0), n.info.port);
  EXPECT_STREQ("Bravo Base", n.info.serverName);
  EXPECT_STREQ("base1", n.info.mapName);
  EXPECT_STREQ("baseq2", n.info.gameName);
  EXPECT_EQ(8u, n.info.maxPlayers);
  EXPECT_EQ(5u, n.info.players);
  // 9999 is the ping shown for a timed-out server, so a smaller value means that a measured one
  // was sent.
  EXPECT_LT(n.info.ping, 9999u);

  PostMessageA(game, WM_CLOSE, 0, 0);
  // Waits for the game's window to go, so that the game is not left open when the test's folder
  // and servers are taken down.
  EXPECT_TRUE(PumpUntil([] { return FindWindowA("Quake 2", nullptr) == nullptr; }, 20000));
}

}  // namespace

int main(int argc, char** argv) {
  // Registers the list view and progress bar classes before any test opens a scanner window, which
  // uses both.
  INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_LISTVIEW_CLASSES | ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&controls);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
