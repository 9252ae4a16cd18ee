// The scanner window: the servers of the running scan, the players and rules of the selected
// one, sorting by any column, and the launch of Quake II into the selected server.
#include <winsock2.h>
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "common/ini.h"
#include "common/program_win.h"
#include "common/error.h"
#include "proto/mainmsg.h"
#include "proto/text.h"
#include "icons/iconry.h"
#include "outside/panes/panes.h"
#include "proto/rollo_records.h"
#include "scanner/q2list.h"
#include "scanner/scout.h"
#include "scanner/scout_ids.h"
#include "scanner/spy_win.h"

namespace scout {

namespace {

// Runs the scanner window on the thread that opens it. DG_StartSpy registers the class and opens
// the window, OnInit builds the four lists and starts a scan through Update, and the scan's
// answers come back as messages that OnResult turns into entries of slots_. A list row carries an
// index as its key, and its texts, colour and order are looked up through that key when the
// control asks. So the lists must be emptied or rebuilt whenever the vector behind them is cleared
// or renumbered. Settings, filters, favourites, sort choices and the window's place are kept in
// KAV.ini.
HINSTANCE g_module = nullptr;
HFONT g_font = nullptr;
// Sort direction flags of every window of the library: server, player and rule columns.
int g_sortServers[8] = {1, 1, 1, 1, 1, 1, 1, 1};
// A flag holds the direction the next click on its column will use: a sort takes it and then flips
// it. The index is the column number, so the length must match kPlayerColumns.
int g_sortPlayers[3] = {1, 1, 1};
// Indexed by the columns of kRuleColumns, with the same flip after a sort.
int g_sortRules[2] = {1, 1};

// The demo program finds the window by this same text, so the two must change together.
constexpr char kClass[] = "KAVSpy";

// One heading of a list: its text, its width in pixels and its LVCFMT alignment.
struct Column {
  const char* text;
  int width;
  int format;
};
// The position here is the column number used everywhere else: iSubItem in the notifications, the
// index into g_sortServers and the number saved as SortServers. Reordering the table changes what
// a saved sort means.
const Column kServerColumns[] = {{"Server Name", 150, LVCFMT_LEFT}, {"Ping", 40, LVCFMT_CENTER},
                                 {"Address", 90, LVCFMT_LEFT},      {"Port", 50, LVCFMT_CENTER},
                                 {"Map", 50, LVCFMT_LEFT},          {"Players", 55, LVCFMT_CENTER},
                                 {"Game", 100, LVCFMT_LEFT},        {"PLoss", 50, LVCFMT_RIGHT}};
// DetailText relies on this order: 0 is the name, 1 the frags, and what remains is the ping.
const Column kPlayerColumns[] = {{"Player Name", 150, LVCFMT_LEFT}, {"Frags", 45, LVCFMT_CENTER}, {"Ping", 45, LVCFMT_CENTER}};
const Column kRuleColumns[] = {{"Rule", 75, LVCFMT_LEFT}, {"Value", 140, LVCFMT_LEFT}};

// Fills the text buffer a list control hands over. The size test comes before the cast, since a
// negative int would become a huge size_t.
void CopyOut(char* buffer, int size, const std::string& text) {
  if (buffer == nullptr || size <= 0) return;
  kav::CopyText(buffer, static_cast<size_t>(size), text.c_str());
}

// Lets the caller tell a missing key from a stored zero by choosing the value for "missing", as
// OnInit does with -1.
int IniInt(const char* section, const char* key, int missing) {
  CIni ini("KAV");
  char text[32];
  if (!ini.GetString(section, key, text, sizeof text)) return missing;
  return kav::ParseDecimal(text);
}

// The longest match text in characters. The dialog's edit field is limited to it, and LoadFilter's
// buffer adds one for the terminator.
constexpr int kMaxMatch = 31;
// Far more than a member keeps; bounds what is read from KAV.ini.
constexpr int kMaxFavourites = 100;

// Reads the filters back from where OptionsDialog stores them. A flag counts as set when its
// number is above zero; a missing Match leaves the filter's default text.
ServerFilter LoadFilter() {
  CIni ini("KAV");
  ServerFilter f;
  f.hideEmpty = ini.GetInt("Spy", "HideEmpty") > 0;
  f.hideFull = ini.GetInt("Spy", "HideFull") > 0;
  f.hideTimedOut = ini.GetInt("Spy", "HideTimedOut") > 0;
  char text[kMaxMatch + 1];
  if (ini.GetString("Spy", "Match", text, sizeof text)) f.match = text;
  return f;
}

// Keys count from 1, so the favourite at index 0 is kept under Server1.
std::string FavouriteKey(int i) { return "Server" + std::to_string(i); }

// Reads Server1, Server2 and so on up to the first missing number. A line that does not parse is
// passed over without ending the loop, so the result can be shorter than the stored run.
std::vector<ListEntry> LoadFavourites() {
  CIni ini("KAV");
  std::vector<ListEntry> out;
  for (int i = 1; i <= kMaxFavourites; ++i) {
    char text[128];
    if (!ini.GetString("Favourites", FavouriteKey(i).c_str(), text, sizeof text)) break;
    ListEntry e;
    if (ParseListLine(text, &e)) out.push_back(e);
  }
  return out;
}

// Writes the favourites without gaps, because LoadFavourites stops at the first one. Then it
// clears the numbers left from a longer list. With two favourites where three were stored, Server1
// and Server2 are rewritten, Server3 is cleared, and the missing Server4 ends the loop.
void SaveFavourites(const std::vector<ListEntry>& favourites) {
  CIni ini("KAV");
  for (int i = 1; i <= kMaxFavourites; ++i) {
    const std::string key = FavouriteKey(i);
    if (static_cast<size_t>(i) <= favourites.size()) {
      const ListEntry& e = favourites[static_cast<size_t>(i) - 1];
      ini.SetString("Favourites", key.c_str(), (e.host + ":" + std::to_string(e.port)).c_str());
    } else {
      // Only the key's presence matters here, so the buffer need not hold the whole entry.
      char text[8];
      if (!ini.GetString("Favourites", key.c_str(), text, sizeof text)) break;
      ini.SetString("Favourites", key.c_str(), nullptr);
    }
  }
}

// The scan settings, kept in KAV.ini [Spy] where the scan reads them, and the filters of the
// list, which apply at once.
class OptionsDialog : public panes::CDialog {
 protected:
  void OnInit() override {
    DW_Center(Window(), TRUE);
    CIni ini("KAV");
    // The arguments go in as timeout, attempts, workers, matching what OnCommand stores under pto,
    // prq and psc. Update makes the same call, so the dialog shows the values a scan would use.
    const ScanSettings s = ScanSettingsFrom(ini.GetInt("Spy", "pto"), ini.GetInt("Spy", "prq"), ini.GetInt("Spy", "psc"));
    SetDlgItemInt(Window(), IDC_OPT_WORKERS, static_cast<UINT>(s.workers), FALSE);
    SetDlgItemInt(Window(), IDC_OPT_TIMEOUT, static_cast<UINT>(s.timeoutSeconds), FALSE);
    SetDlgItemInt(Window(), IDC_OPT_ATTEMPTS, static_cast<UINT>(s.attempts), FALSE);
    const ServerFilter f = LoadFilter();
    Check(IDC_OPT_HIDE_EMPTY, f.hideEmpty);
    Check(IDC_OPT_HIDE_FULL, f.hideFull);
    Check(IDC_OPT_HIDE_TIMEDOUT, f.hideTimedOut);
    SendMessageA(Item(IDC_OPT_MATCH), EM_LIMITTEXT, kMaxMatch, 0);
    SetText(IDC_OPT_MATCH, f.match.c_str());
  }
  bool OnCommand(int id, int) override {
    if (id == IDCANCEL) {
      End(IDCANCEL);
    } else if (id == IDOK) {
      ScanSettings s{};
      std::string why;
      // All three numbers are checked before anything is written. On a bad one the member sees the
      // reason and the dialog stays open with KAV.ini unchanged.
      if (!ParseScanOptions(TextOf(IDC_OPT_WORKERS), TextOf(IDC_OPT_TIMEOUT),
                            TextOf(IDC_OPT_ATTEMPTS), &s, &why)) {
        MessageBoxA(Window(), why.c_str(), "KAV", MB_OK | MB_ICONWARNING);
        return true;
      }
      CIni ini("KAV");
      ini.SetInt("Spy", "psc", s.workers);
      ini.SetInt("Spy", "pto", s.timeoutSeconds);
      ini.SetInt("Spy", "prq", s.attempts);
      ini.SetInt("Spy", "HideEmpty", Checked(IDC_OPT_HIDE_EMPTY));
      ini.SetInt("Spy", "HideFull", Checked(IDC_OPT_HIDE_FULL));
      ini.SetInt("Spy", "HideTimedOut", Checked(IDC_OPT_HIDE_TIMEDOUT));
      ini.SetString("Spy", "Match", TextOf(IDC_OPT_MATCH).c_str());
      End(IDOK);
    }
    return true;
  }
};

// Asks where Quake II is, the first time a server is joined, and keeps the answer where the
// client's game menu keeps it. False when the member declines.
bool LocateQuake2(HWND owner) {
  if (MessageBoxA(owner,
                  "To join a server, KAV needs to know where Quake II is installed.\n\n"
                  "Choose its program (quake2.exe) now?",
                  "(KAV) Quake2 Scanner", MB_YESNO | MB_ICONQUESTION) != IDYES)
    return false;
  // The path is split at its last separator of either kind: C:\Quake2\quake2.exe gives Dir
  // C:\Quake2 and File quake2.exe. A path with no separator, or with nothing after it, is treated
  // like a refusal.
  const std::string path = AskForProgram(owner, "Choose Quake II Location", nullptr, nullptr);
  const size_t slash = path.find_last_of("\\/");
  if (slash == std::string::npos || slash + 1 >= path.size()) return false;
  CIni ini("KAV");
  return ini.SetString("Quake II", "Dir", path.substr(0, slash).c_str()) &&
         ini.SetString("Quake II", "File", path.c_str() + slash + 1);
}

}  // namespace

// Null until DllMain has stored the library's instance at process attach.
HINSTANCE Module() { return g_module; }

// The new filters are applied to the entries already held. Workers, timeout and attempts are read
// again by the next Update, so a running scan keeps the ones it started with.
void SpyWindow::ShowOptions() {
  OptionsDialog options;
  if (options.RunModal(g_module, IDD_SPY_OPTIONS, Window()) != IDOK) return;
  filter_ = LoadFilter();
  RefillServers();
}

// The list again from the scan's entries, through the filters, in the chosen order.
void SpyWindow::RefillServers() {
  // Entries stay in slots_ whether or not they pass the filter; only rows are dropped. The key
  // given to InsertItem is the slot index, so it still finds the entry after any sort.
  servers_->DeleteAll();
  for (size_t i = 0; i < slots_.size(); ++i)
    if (slots_[i] && PassesFilter(*slots_[i], filter_))
      servers_->InsertItem(static_cast<int>(i), slots_[i]->TimedOut() ? 1 : 0);
  // Rows went in by slot order, so the saved sort has to be applied again. The counts follow last
  // because the hidden figure is worked out from the rows now present.
  ApplySavedSort();
  ShowCounts();
}

// Gives the first slot whose address text and port both match exactly, or -1. Slots still holding
// null are skipped.
int SpyWindow::SlotOf(const std::string& host, int port) const {
  for (size_t i = 0; i < slots_.size(); ++i)
    if (slots_[i] && slots_[i]->address == host && slots_[i]->port == port) return static_cast<int>(i);
  return -1;
}

// The server a menu command is about: the selected favourite when the menu came from the
// favourites, else the selected server.
bool SpyWindow::Target(ListEntry* out) const {
  // The two lists use different keys: a favourite's key indexes favourites_, a server's key
  // indexes slots_. When nothing valid is selected the result is false and out is left as it was.
  if (menuFromLeft_) {
    const int key = left_->SelectedKey();
    if (key < 0 || key >= static_cast<int>(favourites_.size())) return false;
    *out = favourites_[static_cast<size_t>(key)];
    return true;
  }
  const int key = servers_->SelectedKey();
  if (key < 0 || key >= static_cast<int>(slots_.size()) || !slots_[key]) return false;
  out->host = slots_[key]->address;
  out->port = slots_[key]->port;
  return true;
}

void SpyWindow::MenuCommand(int id) {
  ListEntry target;
  // The target is resolved before menuFromLeft_ is cleared, since Target reads that flag to choose
  // the list.
  const bool found = Target(&target);
  menuFromLeft_ = false;
  if (!found) return;
  if (id == IDM_SPY_REFRESH) {
    StartRefresh(Window(), target.host, target.port);
    return;
  }
  // Host and port together identify a favourite. Adding needs it absent and the list below
  // kMaxFavourites, removing needs it present; otherwise the function returns without touching
  // KAV.ini.
  const auto at = std::find_if(favourites_.begin(), favourites_.end(), [&](const ListEntry& e) {
    return e.host == target.host && e.port == target.port;
  });
  if (id == IDM_SPY_FAVOURITE && at == favourites_.end() && favourites_.size() < static_cast<size_t>(kMaxFavourites)) {
    favourites_.push_back(target);
  } else if (id == IDM_SPY_UNFAVOURITE && at != favourites_.end()) {
    favourites_.erase(at);
  } else {
    return;
  }
  SaveFavourites(favourites_);
  ShowFavourites();
}

// Rebuilds the whole pane, because erasing one favourite shifts the indexes of those after it and
// the rows use these indexes as keys.
void SpyWindow::ShowFavourites() {
  left_->DeleteAll();
  for (size_t i = 0; i < favourites_.size(); ++i) left_->InsertItem(static_cast<int>(i), 0);
}

void SpyWindow::FavouriteText(NMLVDISPINFOA& info) {
  const auto key = static_cast<size_t>(info.item.lParam);
  if (key >= favourites_.size()) return;
  const ListEntry& f = favourites_[key];
  // A favourite shows its server's name once the current entries hold an answer from it. If it is
  // not listed, or timed out, host:port is shown instead.
  const int slot = SlotOf(f.host, f.port);
  CopyOut(info.item.pszText, info.item.cchTextMax,
          slot >= 0 && !slots_[slot]->TimedOut() ? slots_[slot]->name : f.host + ":" + std::to_string(f.port));
}

void SpyWindow::ShowMenu(bool fromLeft) {
  // Set before Target runs and left set while the menu is open, so MenuCommand resolves the same
  // list when the chosen command arrives as WM_COMMAND.
  menuFromLeft_ = fromLeft;
  ListEntry target;
  if (!Target(&target)) return;
  const bool favourite = std::any_of(favourites_.begin(), favourites_.end(), [&](const ListEntry& e) {
    return e.host == target.host && e.port == target.port;
  });
  HMENU menu = CreatePopupMenu();
  AppendMenuA(menu, MF_STRING, IDM_SPY_REFRESH, "Refresh This Server");
  // The second item depends on whether the target is already a favourite, so the menu offers just
  // the change MenuCommand would carry out.
  AppendMenuA(menu, MF_STRING, favourite ? IDM_SPY_UNFAVOURITE : IDM_SPY_FAVOURITE,
              favourite ? "Remove from Favourites" : "Add to Favourites");
  POINT at;
  GetCursorPos(&at);
  // The call returns after the menu has closed, so the menu can be destroyed on the next line.
  TrackPopupMenu(menu, TPM_LEFTALIGN | TPM_RIGHTBUTTON, at.x, at.y, 0, Window(), nullptr);
  DestroyMenu(menu);
}

// A server queried again: its row shows the new answer (added when the scan had not listed it).
void SpyWindow::OnRefreshed(CServerQuery* query) {
  if (!query) return;
  // Takes ownership at once, so the query is freed on every return below.
  std::unique_ptr<CServerQuery> owned(query);
  std::unique_ptr<CServerEntry> entry = ListedEntry(*query, &budget_);
  if (!entry) return;
  int slot = SlotOf(entry->address, entry->port);
  if (slot < 0) {
    try {
      // An empty place is added first. If memory runs out here, the function returns with the
      // counters and rows still in agreement.
      slots_.push_back(nullptr);
    } catch (const std::bad_alloc&) {
      return;
    }
    slot = static_cast<int>(slots_.size()) - 1;
  } else {
    (slots_[slot]->TimedOut() ? timedOut_ : answered_) -= 1;
  }
  (entry->TimedOut() ? timedOut_ : answered_) += 1;
  // The old entry had to stay in place until now, because its outcome decides which counter is
  // lowered. With 10 answered and 2 timed out, a timed-out server that now answers gives 11 and 1.
  slots_[slot] = std::move(entry);
  const int row = servers_->FindItem(slot);
  // The row is removed and put in again rather than repainted, since the new answer may change its
  // icon or whether it passes the filter.
  if (row >= 0) servers_->DeleteItem(row);
  if (PassesFilter(*slots_[slot], filter_)) servers_->InsertItem(slot, slots_[slot]->TimedOut() ? 1 : 0);
  ApplySavedSort();
  // The player and rule rows were made from the replaced entry, so they are built again. Selecting
  // the server would not do it, as OnListNotify ignores the slot already shown.
  if (detailSlot_ == slot) ShowDetails(slot);
  ShowCounts();
  // A favourite's caption may change from host:port to the server's name, or back.
  ShowFavourites();
}

SpyWindow::~SpyWindow() = default;

// The window's own procedure, so values returned here go straight to the sender. Cases that break
// still reach DefDlgProcA for the normal dialog handling.
LRESULT SpyWindow::WindowMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  HWND window = Window();
  switch (message) {
    case WM_SIZE:
      Layout();
      break;
    case WM_NOTIFY: {
      const auto* header = reinterpret_cast<const NMHDR*>(lParam);
      if (header && (header->idFrom == IDC_SPY_SERVERS || header->idFrom == IDC_SPY_PLAYERS ||
                     header->idFrom == IDC_SPY_RULES || header->idFrom == IDC_SPY_LEFT))
        return OnListNotify(*header);
      break;
    }
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDCANCEL:
          Done();
          return 0;
        case IDC_SPY_LAUNCH:
          Launch();
          break;
        case IDC_SPY_UPDATE:
          Update();
          break;
        case IDC_SPY_OPTIONS:
          ShowOptions();
          break;
        case IDM_SPY_REFRESH:
        case IDM_SPY_FAVOURITE:
        case IDM_SPY_UNFAVOURITE:
          MenuCommand(LOWORD(wParam));
          break;
      }
      break;
    // Answers a sender's question whether a stop has been asked for: 1 for yes, 0 for no.
    case WM_SPY_STOPPING:
      return scan_.stop ? 1 : 0;
    case WM_SPY_RESULT:
      TakeResults(lParam, [this](CServerQuery* query) { OnResult(query); });
      break;
    case WM_SPY_REFRESHED:
      TakeResults(lParam, [this](CServerQuery* query) { OnRefreshed(query); });
      break;
    case WM_SPY_DONE:
      // Results still waiting in the queue are taken in first, so the counts and the sort below
      // cover the whole scan.
      TakeQueuedResults(window, [this](CServerQuery* query) { OnResult(query); });
      scanning_ = false;
      ShowCounts();
      ApplySavedSort();
      // A stopped scan leaves the bar where it was and gives no report of skipped list lines.
      if (!scan_.stop) {
        SendMessageA(Item(IDC_SPY_PROGRESS), PBM_SETPOS, 100, 0);
        const std::string skipped = DescribeSkipped(survey_);
        if (!skipped.empty()) MessageBoxA(window, skipped.c_str(), "(KAV) Quake2 Scanner", MB_OK | MB_ICONWARNING);
      }
      break;
  }
  return DefDlgProcA(window, message, wParam, lParam);
}

void SpyWindow::OnInit() {
  HWND window = Window();
  // Missing values become -1. A negative left or top, or a width or height under 20, selects the
  // centred 640 by 480 window instead.
  const int x = IniInt("Scanner", "x", -1), y = IniInt("Scanner", "y", -1);
  const int w = IniInt("Scanner", "w", -1), h = IniInt("Scanner", "h", -1);
  if (x < 0 || y < 0 || w < 20 || h < 20) {
    SetWindowPos(window, nullptr, 0, 0, 640, 480, SWP_NOZORDER | SWP_NOACTIVATE);
    DW_Center(window, TRUE);
  } else {
    SetWindowPos(window, nullptr, x, y, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
  }

  // Layout and OnListNotify take a null servers_ as the sign that the lists are not ready, so it
  // is filled after the window has been sized.
  servers_.reset(new CListView(Item(IDC_SPY_SERVERS)));
  players_.reset(new CListView(Item(IDC_SPY_PLAYERS)));
  rules_.reset(new CListView(Item(IDC_SPY_RULES)));
  left_.reset(new CListView(Item(IDC_SPY_LEFT)));
  for (const auto& c : kServerColumns) servers_->InsertColumn(c.text, c.width, c.format);
  for (const auto& c : kPlayerColumns) players_->InsertColumn(c.text, c.width, c.format);
  for (const auto& c : kRuleColumns) rules_->InsertColumn(c.text, c.width, c.format);
  left_->InsertColumn("Favourites", 150, LVCFMT_LEFT);
  filter_ = LoadFilter();
  favourites_ = LoadFavourites();
  ShowFavourites();
  // The order matters: rows are inserted with image 0 for a server that answered and 1 for one
  // that timed out.
  servers_->AddIcon("Quake2");
  servers_->AddIcon("Del");

  if (auto icon = reinterpret_cast<LONG_PTR>(DR_Icon("Spy"))) {
    SetClassLongPtrA(window, GCLP_HICON, icon);
    SendMessageA(window, WM_SETICON, ICON_BIG, icon);
    SendMessageA(window, WM_SETICON, ICON_SMALL, icon);
  }
  for (int id : {IDC_SPY_SERVERS, IDC_SPY_PLAYERS, IDC_SPY_RULES, IDC_SPY_LEFT, IDC_SPY_LAUNCH, IDC_SPY_OPTIONS,
                 IDC_SPY_UPDATE, IDCANCEL, IDC_SPY_COUNTS})
    SendMessageA(Item(id), WM_SETFONT, reinterpret_cast<WPARAM>(g_font), FALSE);
  // OnResult sets the position as a percentage, so the range must stay 0 to 100.
  SendMessageA(Item(IDC_SPY_PROGRESS), PBM_SETRANGE, 0, MAKELPARAM(0, 100));

  if (game_ == kGameQuake2) SetWindowTextA(window, "(KAV) Quake2 Scanner");
  // Size messages that came before the list wrappers existed were ignored, so the controls are
  // placed here once by hand.
  Layout();
  // Comes last because it empties the lists and starts the first scan, which needs the wrappers,
  // columns and filter set up above.
  Update();
}

// The left quarter holds the favourites, the lower two fifths of the rest the players and rules,
// and a 25-pixel strip the buttons. For a client area of 640 by 480: h is 455, x is 160, half is
// 240 and h2 is 182, so the servers get 480 by 271 and players and rules 239 by 182 each.
void SpyWindow::Layout() {
  RECT client;
  if (!servers_ || !GetClientRect(Window(), &client)) return;
  const int W = client.right, H = client.bottom;
  const int h = H - 25, x = static_cast<int>(W * 0.25), rest = W - x, half = static_cast<int>(rest * 0.5);
  const int h2 = static_cast<int>(h * 0.4);
  auto place = [&](int id, int px, int py, int pw, int ph) { MoveWindow(Item(id), px, py, pw, ph, TRUE); };
  place(IDC_SPY_SERVERS, x, 0, rest, h - h2 - 2);
  place(IDC_SPY_PLAYERS, x, h - h2, half - 1, h2);
  place(IDC_SPY_RULES, W - half + 1, h - h2, half - 1, h2);
  place(IDC_SPY_LEFT, 0, 0, x - 2, h);
  place(IDC_SPY_LAUNCH, 0, H - 23, 75, 22);
  place(IDC_SPY_OPTIONS, 80, H - 23, 75, 22);
  place(IDC_SPY_UPDATE, 160, H - 23, 75, 22);
  place(IDCANCEL, 240, H - 23, 75, 22);
  place(IDC_SPY_COUNTS, 320, H - 19, 150, 18);
  place(IDC_SPY_PROGRESS, 475, H - 23, W - 475, 22);
  DW_ReRound(Window());
}

// Rows go before the entries they point to, and detailSlot_ is reset before slots_ is emptied, as
// the comparators index slots_ with it. The counters are left to the caller. Needs the list
// wrappers, so Done calls it before releasing them.
void SpyWindow::ClearAll() {
  players_->DeleteAll();
  rules_->DeleteAll();
  servers_->DeleteAll();
  detailSlot_ = -1;
  slots_.clear();
  budget_ = ScanBudget();
}

void SpyWindow::Update() {
  // During a scan the button offers to stop it instead. Saying yes does not start a new scan:
  // scanning_ stays true until WM_SPY_DONE arrives.
  if (scanning_) {
    if (MessageBoxA(Window(), "Scan still in progress.. Stop scan?", "Scan In Progress", MB_YESNO | MB_ICONQUESTION) == IDYES)
      StopRequest();
    return;
  }
  CIni ini("KAV");
  const ScanSettings s = ScanSettingsFrom(ini.GetInt("Spy", "pto"), ini.GetInt("Spy", "prq"), ini.GetInt("Spy", "psc"));
  ClearAll();
  answered_ = timedOut_ = 0;
  ShowCounts();
  // Surveyed at each scan, as the member may have mended the file since the last one.
  FILE* list = std::fopen("q2serv.txt", "rb");
  // Without the file the survey is an empty one, and its entry count becomes the total for the
  // progress bar.
  survey_ = list ? SurveyList([list]() { return std::fgetc(list); }) : ListSurvey();
  if (list) std::fclose(list);
  total_ = survey_.entries;
  SendMessageA(Item(IDC_SPY_PROGRESS), PBM_SETPOS, 0, 0);
  // The limits are shared with the query code and ServerText, so they are set before the scan
  // starts.
  Limits().attempts = s.attempts;
  Limits().timeoutSeconds = s.timeoutSeconds;
  scan_.window = Window();
  scan_.workers = s.workers;
  scanning_ = true;
  // If the scan cannot start, no WM_SPY_DONE can be counted on to clear the flag, and a flag left
  // set would block both Update and Done.
  if (!StartScan(&scan_)) scanning_ = false;
}

// Only asks. The scan is over for this window when WM_SPY_DONE has been handled.
void SpyWindow::StopRequest() { RequestStop(&scan_); }

void SpyWindow::Done() {
  HWND window = Window();
  // The scan threads post to this window, so it stays open until they have finished. After
  // agreeing to stop, the member has to close it again.
  if (scanning_) {
    if (MessageBoxA(window, "Scan still in progress! You need to stop the scan before you can exit.\n\nStop scan?",
                    "Scan In Progress", MB_YESNO | MB_ICONQUESTION) == IDYES)
      StopRequest();
    return;
  }
  // The place is saved while the window still exists, in the same four values OnInit reads.
  RECT r;
  if (GetWindowRect(window, &r)) {
    CIni ini("KAV");
    ini.SetInt("Scanner", "x", r.left);
    ini.SetInt("Scanner", "y", r.top);
    ini.SetInt("Scanner", "w", r.right - r.left);
    ini.SetInt("Scanner", "h", r.bottom - r.top);
  }
  ClearAll();
  servers_.reset();
  players_.reset();
  rules_.reset();
  left_.reset();
  DW_CloseDlg(window);
  DestroyWindow(window);  // the object goes with the window (WM_NCDESTROY)
}

void SpyWindow::OnResult(CServerQuery* query) {
  if (!query) return;
  std::unique_ptr<CServerQuery> owned(query);
  std::unique_ptr<CServerEntry> entry = ListedEntry(*query, &budget_);
  if (!entry) return;  // not even a failure could be listed
  // The entry's future index, taken before the push. It becomes the row's key.
  const int slot = static_cast<int>(slots_.size());
  try {
    slots_.push_back(std::move(entry));
  } catch (const std::bad_alloc&) {
    return;
  }
  // Read through slots_, since entry was emptied by the move.
  const bool timedOut = slots_.back()->TimedOut();
  (timedOut ? timedOut_ : answered_) += 1;
  if (PassesFilter(*slots_.back(), filter_)) servers_->InsertItem(slot, timedOut ? 1 : 0);
  // Guards the division. For 37 results of 200 the position is 37 * 100 / 200 = 18. The cap at 100
  // matters because a refreshed favourite outside the scan is counted too.
  if (total_ > 0) {
    const size_t done = static_cast<size_t>(answered_ + timedOut_);
    const auto position = static_cast<WPARAM>(std::min<size_t>(100, done * 100 / total_));
    // Repainting the bar for a position it already shows costs the scan dearly on a long list.
    HWND bar = Item(IDC_SPY_PROGRESS);
    if (static_cast<WPARAM>(SendMessageA(bar, PBM_GETPOS, 0, 0)) != position) {
      SendMessageA(bar, PBM_SETPOS, position, 0);
      // The text moves with the bar: with 1000 servers, about once in ten results. WM_SPY_DONE
      // brings it up to date at the end.
      ShowCounts();
    }
  }
}

void SpyWindow::ShowCounts() {
  char text[64];
  // Hidden servers are not counted separately but worked out: 40 answered and 10 timed out with 35
  // rows gives 15 hidden. Rows and counters must therefore agree before this is called.
  const int hidden = answered_ + timedOut_ - servers_->Count();
  if (hidden > 0)
    std::snprintf(text, sizeof text, "%d answered, %d timed out, %d hidden", answered_, timedOut_, hidden);
  else
    std::snprintf(text, sizeof text, "%d answered, %d timed out", answered_, timedOut_);
  SetDlgItemTextA(Window(), IDC_SPY_COUNTS, text);
}

void SpyWindow::ApplySavedSort() {
  const int column = IniInt("Scanner", "SortServers", -1), direction = IniInt("Scanner", "SortServersD", 1) ? 1 : 0;
  // Checked before the number from KAV.ini is used as an index into g_sortServers.
  if (!ServerColumnSorts(column)) return;
  sortColumn_ = column;
  sortDirection_ = direction;
  servers_->Sort(CompareServerKeys, reinterpret_cast<LPARAM>(this));
  // After a saved sort in direction 1 the flag is 0, so the first click on that column reverses
  // the order.
  g_sortServers[column] = !direction;
}

// Handles the notifications of the server, player and rule lists and passes those of the left pane
// on. Returning 0 ends a notification here; codes not handled go to the default dialog procedure.
LRESULT SpyWindow::OnListNotify(const NMHDR& header) {
  // The lists still talk while Done takes the window down, after the wrappers are gone.
  if (!servers_) return DefDlgProcA(Window(), WM_NOTIFY, header.idFrom, reinterpret_cast<LPARAM>(&header));
  const bool isServers = header.idFrom == IDC_SPY_SERVERS;
  if (header.idFrom == IDC_SPY_LEFT) return OnFavouritesNotify(header);
  switch (header.code) {
    case NM_RCLICK:
      if (isServers) ShowMenu(false);
      return 0;
    case LVN_GETDISPINFOA: {
      auto& info = *reinterpret_cast<NMLVDISPINFOA*>(const_cast<NMHDR*>(&header));
      if (info.item.mask & LVIF_TEXT) {
        // Blanked first, so a key with no entry behind it shows as an empty cell.
        if (info.item.pszText && info.item.cchTextMax > 0) info.item.pszText[0] = '\0';
        isServers ? ServerText(info) : DetailText(info);
      }
      return 0;
    }
    case LVN_COLUMNCLICK: {
      const auto& view = reinterpret_cast<const NMLISTVIEW&>(header);
      CIni ini("KAV");
      if (isServers) {
        ServerColumnClick(view.iSubItem);
      } else if (header.idFrom == IDC_SPY_PLAYERS && view.iSubItem >= 0 && view.iSubItem < 3) {
        // Copied before the sort, which flips the flag. What is saved is the direction just used,
        // not the next one.
        const int dir = g_sortPlayers[view.iSubItem];
        SortPlayers(view.iSubItem, dir);
        ini.SetInt("Scanner", "SortUsers", view.iSubItem);
        ini.SetInt("Scanner", "SortUsersD", dir);
      } else if (header.idFrom == IDC_SPY_RULES && view.iSubItem >= 0 && view.iSubItem < 2) {
        const int dir = g_sortRules[view.iSubItem];
        SortRules(view.iSubItem, dir);
        ini.SetInt("Scanner", "SortRules", view.iSubItem);
        ini.SetInt("Scanner", "SortRulesD", dir);
      }
      return 0;
    }
    case LVN_ITEMCHANGED:
      if (isServers) {
        const auto& view = reinterpret_cast<const NMLISTVIEW&>(header);
        // Losing the selection sends this notification too; only a row that is now selected
        // matters.
        if (!(view.uNewState & LVIS_SELECTED)) return 0;
        const int key = servers_->KeyAt(view.iItem);
        if (key >= 0 && key < static_cast<int>(slots_.size()) && slots_[key] && key != detailSlot_) ShowDetails(key);
      }
      return 0;
    case NM_DBLCLK:
      if (isServers) Launch();
      return 0;
    case NM_CUSTOMDRAW: {
      if (!isServers) return CDRF_DODEFAULT;
      auto& draw = *reinterpret_cast<NMLVCUSTOMDRAW*>(const_cast<NMHDR*>(&header));
      // Custom drawing comes in stages: the list asks once for the whole control, and this answer
      // makes it ask again for each row, where timed-out servers are coloured red.
      if (draw.nmcd.dwDrawStage == CDDS_PREPAINT) return CDRF_NOTIFYITEMDRAW;
      if (draw.nmcd.dwDrawStage == CDDS_ITEMPREPAINT) {
        const auto key = static_cast<size_t>(draw.nmcd.lItemlParam);
        if (key < slots_.size() && slots_[key] && slots_[key]->TimedOut()) draw.clrText = RGB(255, 0, 0);
        // Tells the control to draw with the values changed in the structure.
        return CDRF_NEWFONT;
      }
      return CDRF_DODEFAULT;
    }
  }
  return DefDlgProcA(Window(), WM_NOTIFY, header.idFrom, reinterpret_cast<LPARAM>(&header));
}

LRESULT SpyWindow::OnFavouritesNotify(const NMHDR& header) {
  switch (header.code) {
    case LVN_GETDISPINFOA: {
      auto& info = *reinterpret_cast<NMLVDISPINFOA*>(const_cast<NMHDR*>(&header));
      if ((info.item.mask & LVIF_TEXT) && info.item.pszText && info.item.cchTextMax > 0) {
        info.item.pszText[0] = '\0';
        FavouriteText(info);
      }
      return 0;
    }
    case LVN_ITEMCHANGED: {  // a chosen favourite is shown in the list when the scan has it
      const auto& view = reinterpret_cast<const NMLISTVIEW&>(header);
      const int key = left_->KeyAt(view.iItem);
      if (!(view.uNewState & LVIS_SELECTED) || key < 0 || key >= static_cast<int>(favourites_.size())) return 0;
      const ListEntry& f = favourites_[static_cast<size_t>(key)];
      // No row is found when the favourite has no entry or the filters hide it; the server list
      // then keeps its selection.
      const int row = servers_->FindItem(SlotOf(f.host, f.port));
      if (row >= 0) {
        // Selecting the row makes the server list send its own LVN_ITEMCHANGED, and that is what
        // fills the players and rules.
        ListView_SetItemState(servers_->Handle(), row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
        ListView_EnsureVisible(servers_->Handle(), row, FALSE);
      }
      return 0;
    }
    case NM_DBLCLK:
      // Marks the favourite as the target, as ShowMenu would, so a double-click refreshes it
      // without a menu.
      menuFromLeft_ = true;
      MenuCommand(IDM_SPY_REFRESH);
      return 0;
    case NM_RCLICK:
      ShowMenu(true);
      return 0;
  }
  return DefDlgProcA(Window(), WM_NOTIFY, header.idFrom, reinterpret_cast<LPARAM>(&header));
}

void SpyWindow::ServerText(NMLVDISPINFOA& info) {
  const auto key = static_cast<size_t>(info.item.lParam);
  // The key comes back from the control, so it is checked against the present entries before use.
  if (key >= slots_.size() || !slots_[key]) return;
  CopyOut(info.item.pszText, info.item.cchTextMax, ServerColumnText(*slots_[key], info.item.iSubItem, Limits().attempts));
}

// Serves both lower lists. A row's key indexes the players or rules of the entry at detailSlot_,
// so those rows are meaningful only together with that slot.
void SpyWindow::DetailText(NMLVDISPINFOA& info) {
  if (detailSlot_ < 0 || detailSlot_ >= static_cast<int>(slots_.size()) || !slots_[detailSlot_]) return;
  const CServerEntry& e = *slots_[detailSlot_];
  const auto row = static_cast<size_t>(info.item.lParam);
  char text[32];
  if (info.hdr.idFrom == IDC_SPY_PLAYERS) {
    if (row >= e.players.size()) return;
    const PLAYER_STRUCT& p = e.players[row];
    if (info.item.iSubItem == 0) return CopyOut(info.item.pszText, info.item.cchTextMax, p.name);
    std::snprintf(text, sizeof text, "%ld", static_cast<long>(info.item.iSubItem == 1 ? p.frags : p.ping));
    CopyOut(info.item.pszText, info.item.cchTextMax, text);
  } else {
    if (row >= e.rules.size()) return;
    const RULE_STRUCT& r = e.rules[row];
    CopyOut(info.item.pszText, info.item.cchTextMax, info.item.iSubItem == 0 ? r.name : r.value);
  }
}

// The caller must pass a slot that holds an entry. detailSlot_ is set first, because the texts and
// comparators of the new rows find their data through it.
void SpyWindow::ShowDetails(int slot) {
  detailSlot_ = slot;
  players_->DeleteAll();
  rules_->DeleteAll();
  const CServerEntry& e = *slots_[slot];
  for (size_t i = 0; i < e.players.size(); ++i) players_->InsertItem(static_cast<int>(i), 0);
  for (size_t i = 0; i < e.rules.size(); ++i) rules_->InsertItem(static_cast<int>(i), 0);
  SendMessageA(Item(IDC_SPY_RULES), LVM_SETCOLUMNWIDTH, 0, LVSCW_AUTOSIZE_USEHEADER);
  const int playerColumn = IniInt("Scanner", "SortUsers", 0), playerDir = IniInt("Scanner", "SortUsersD", 1);
  const int ruleColumn = IniInt("Scanner", "SortRules", 0), ruleDir = IniInt("Scanner", "SortRulesD", 1);
  // Numbers from KAV.ini are range-checked, as they index the flag arrays.
  if (playerColumn >= 0 && playerColumn < 3) {
    // All flags start from the saved direction, then the sort flips its own. A saved column 1 with
    // direction 1 gives 1, 1, 1 and after the sort 1, 0, 1.
    for (int& f : g_sortPlayers) f = playerDir ? 1 : 0;
    SortPlayers(playerColumn, playerDir ? 1 : 0);
  }
  if (ruleColumn >= 0 && ruleColumn < 2) {
    for (int& f : g_sortRules) f = ruleDir ? 1 : 0;
    SortRules(ruleColumn, ruleDir ? 1 : 0);
  }
}

// The comparator reads the column and direction from the window, which all three lists share, so
// both are set just before the sort. The column must be 0 to 2.
void SpyWindow::SortPlayers(int column, int direction) {
  sortColumn_ = column;
  sortDirection_ = direction;
  players_->Sort(ComparePlayerKeys, reinterpret_cast<LPARAM>(this));
  g_sortPlayers[column] = !direction;
}

// Works as SortPlayers does, for columns 0 and 1.
void SpyWindow::SortRules(int column, int direction) {
  sortColumn_ = column;
  sortDirection_ = direction;
  rules_->Sort(CompareRuleKeys, reinterpret_cast<LPARAM>(this));
  g_sortRules[column] = !direction;
}

void SpyWindow::ServerColumnClick(int column) {
  // kColLoss is the last server column, so this keeps the index within g_sortServers.
  if (column < 0 || column > kColLoss) return;
  CIni ini("KAV");
  if (ServerColumnSorts(column)) {
    const int dir = g_sortServers[column];
    sortColumn_ = column;
    sortDirection_ = dir;
    servers_->Sort(CompareServerKeys, reinterpret_cast<LPARAM>(this));
    g_sortServers[column] = !dir;
  }
  // The column is saved even when it does not sort; ApplySavedSort then leaves the rows in the
  // order they were inserted.
  ini.SetInt("Scanner", "SortServers", column);
  ini.SetInt("Scanner", "SortServersD", sortDirection_);
}

// The control passes the keys of two rows and the window given to Sort as context. A key without
// an entry compares as equal, so it is never followed.
int CALLBACK SpyWindow::CompareServerKeys(LPARAM a, LPARAM b, LPARAM context) {
  auto* self = reinterpret_cast<SpyWindow*>(context);
  const auto& slots = self->slots_;
  const auto ka = static_cast<size_t>(a), kb = static_cast<size_t>(b);
  if (ka >= slots.size() || kb >= slots.size() || !slots[ka] || !slots[kb]) return 0;
  return CompareServers(*slots[ka], *slots[kb], self->sortColumn_, self->sortDirection_);
}

int CALLBACK SpyWindow::ComparePlayerKeys(LPARAM a, LPARAM b, LPARAM context) {
  auto* self = reinterpret_cast<SpyWindow*>(context);
  // -1 means no details are shown. Any other value must be a filled slot, which ClearAll ensures
  // by resetting it before the entries go.
  if (self->detailSlot_ < 0) return 0;
  const auto& players = self->slots_[self->detailSlot_]->players;
  const auto ka = static_cast<size_t>(a), kb = static_cast<size_t>(b);
  if (ka >= players.size() || kb >= players.size()) return 0;
  return ComparePlayers(players[ka], players[kb], self->sortColumn_, self->sortDirection_);
}

// Same scheme as ComparePlayerKeys, over the rules of the entry shown.
int CALLBACK SpyWindow::CompareRuleKeys(LPARAM a, LPARAM b, LPARAM context) {
  auto* self = reinterpret_cast<SpyWindow*>(context);
  if (self->detailSlot_ < 0) return 0;
  const auto& rules = self->slots_[self->detailSlot_]->rules;
  const auto ka = static_cast<size_t>(a), kb = static_cast<size_t>(b);
  if (ka >= rules.size() || kb >= rules.size()) return 0;
  return CompareRules(rules[ka], rules[kb], self->sortColumn_, self->sortDirection_);
}

void SpyWindow::Launch() {
  const int key = servers_->SelectedKey();
  if (key < 0 || key >= static_cast<int>(slots_.size()) || !slots_[key]) return;
  const CServerEntry& e = *slots_[key];
  CIni ini("KAV");
  char dir[300], file[300];
  // The member is asked for the program just when none is stored, and a refusal ends the launch.
  // The file is read again below, because LocateQuake2 may have stored it a moment ago.
  if (!ini.GetString("Quake II", "file", file, sizeof file) && !LocateQuake2(Window())) return;
  if (!ini.GetString("Quake II", "dir", dir, sizeof dir)) kav::CopyText(dir, sizeof dir, "NONE");
  if (!ini.GetString("Quake II", "file", file, sizeof file)) kav::CopyText(file, sizeof file, "NONE");
  // The address text passed the server list's host check, so only a host and a port reach
  // the game's command line.
  char params[160];
  // For port 27910 this gives "+connect host:27910", with the entry's address text as the host.
  std::snprintf(params, sizeof params, "+connect %s:%d", e.address.c_str(), e.port);
  const auto result = reinterpret_cast<INT_PTR>(ShellExecuteA(Window(), "open", file, params, dir, SW_SHOWNORMAL));
  // ShellExecute reports success with a value above 32; anything up to that is an error code.
  if (result <= 32) {
    CErrorReporter().ShowInfo("Error executing %s", file);
    return;
  }
  GAME_INFO info = {};
  info.address = e.ip;
  info.port = e.port;
  kav::CopyText(info.serverName, sizeof info.serverName, e.name.c_str());
  kav::CopyText(info.mapName, sizeof info.mapName, e.map.c_str());
  kav::CopyText(info.gameName, sizeof info.gameName, e.game.c_str());
  info.ping = static_cast<uint32_t>(e.ping);
  info.maxPlayers = static_cast<uint32_t>(e.maxPlayers);
  info.players = static_cast<uint32_t>(e.playerCount);
  // Telling the client is optional: without its window the game simply runs on.
  HWND client = FindWindowA(KAV_MAIN_CLASS, nullptr);
  if (!client) return;
  COPYDATASTRUCT data = {};
  data.dwData = kCopyDataGameStarted;
  data.cbData = sizeof info;
  data.lpData = &info;
  // Sent rather than posted, because info lives on this stack and must last until the client has
  // read it.
  SendMessageA(client, WM_COPYDATA, reinterpret_cast<WPARAM>(Window()), reinterpret_cast<LPARAM>(&data));
}

}  // namespace scout

// Opens the window and returns at once. The caller's thread must run a message loop, as the window
// gets its scan results and input through it.
extern "C" SCOUT_API void DG_StartSpy(void* parent, int game) {
  // The queries need the socket library whoever loaded us; its start-up is counted.
  static const bool sockets = [] {
    WSADATA wsa;
    return WSAStartup(MAKEWORD(1, 1), &wsa) == 0;
  }();
  (void)sockets;
  INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_LISTVIEW_CLASSES | ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&controls);
  using scout::SpyWindow;
  const WNDPROC proc = &SpyWindow::ProcOf<SpyWindow, WM_SPY_INIT>;
  if (!SpyWindow::RegisterClasses(scout::g_module, {{scout::kClass, proc}})) return;
  // The object is handed to the window and is released with it, so nothing here keeps a pointer
  // for later.
  auto* state = new SpyWindow(static_cast<HWND>(parent), game);
  HWND window = SpyWindow::Open(scout::g_module, IDD_SPY, state, WM_SPY_INIT);
  if (!window) return;
  ShowWindow(window, SW_SHOW);
}

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    // Stored at attach, before DG_StartSpy can be called, as the class and the dialog template are
    // looked up through it.
    scout::g_module = instance;
    DisableThreadLibraryCalls(instance);
    // One font serves all windows of the library, so it is deleted at detach and not when a window
    // closes.
    scout::g_font = CreateFontA(14, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                                CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, "Arial");
  } else if (reason == DLL_PROCESS_DETACH) {
    if (scout::g_font) DeleteObject(scout::g_font);
  }
  return TRUE;
}
