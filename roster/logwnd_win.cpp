// The communication log window: a contact's logged messages in three tabs (incoming,
// outgoing, the whole dialogue), newest first, incoming ones in yellow; a double-click opens
// a message again, Delete and Clear rewrite the log. The lists are virtual: the window keeps
// the rows (LogView) and the controls ask for what they show, so a long log opens at once.
// A rewrite takes out of the file as it is now what the member deleted, and the contact's
// other log windows read it again; a log that could not be read is never written.
#include <winsock2.h>
#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/listview_win.h"
#include "proto/mainmsg.h"
#include "icons/iconry.h"
#include "outside/panes/dialog_win.h"
#include "outside/panes/panes.h"
#include "roster/contact_windows_win.h"
#include "roster/logview.h"
#include "roster/rollo_res.h"
#include "roster/rollo_shell_win.h"

namespace rollo {

namespace {

// TellOtherWindows finds the other log windows by this name, so registering and searching must use
// the same one.
constexpr const char* kLogClass = "KAVUHist";
// Indexed by LogTab, so the order must follow that enum. TabOf searches the same array to get from
// a control back to its tab.
constexpr int kListIds[kLogTabs] = {IDC_LOG_INCOMING, IDC_LOG_OUTGOING, IDC_LOG_DIALOG};
// Positions in the image list of each list view. They depend on OnInit adding "MsgOut" before
// "MsgIn".
constexpr int kImageOut = 0, kImageIn = 1;

// Windows gives the same number to every program that registers this string, but the number is
// known only at run time. It therefore cannot be a case label, and WindowMessage compares it
// before its switch.
UINT NewEventMessage() {
  static const UINT message = RegisterWindowMessageA("KAVNewEvent");
  return message;
}

// Sent to the log windows of this process when one of them has rewritten a contact's log;
// wParam: the contact's number.
constexpr UINT kLogRewritten = WM_APP + 41;

// kMissing counts as a log that was read and is empty; kFailed does not, and it turns deleting
// off. kShorter also covers a start position that could not be set.
enum class LogRead { kRead, kMissing, kFailed, kShorter };  // kShorter: shorter than where reading was to start

// The file on disk is the authority and view_ a copy of it. Reload fills the copy, CatchUp extends
// it, and Remove changes the file and then reloads. The list controls hold no texts, just a row
// count and the selection, and they ask FillItem for the rest. Row numbers therefore mean
// something only until view_ changes next.
class CLogWindow : public panes::CDialog {
 public:
  // The contact is copied, so the window does not depend on the caller's structure afterwards.
  explicit CLogWindow(const USER_INFO_STRUCT& contact) : contact_(contact) {}

 protected:
  // The three lists and the Delete, Clear and close buttons already exist when this runs and are
  // looked up by id; the tab control, the text box and the search field are created here. Filling
  // and placing come last, as they need all of these.
  void OnInit() override {
    HWND window = Window();
    // The icon is set on the window class, so all log windows of this process share it.
    if (HICON icon = static_cast<HICON>(DR_Icon("Log")))
      SetClassLongPtrA(window, GCLP_HICON, reinterpret_cast<LONG_PTR>(icon));
    SetForegroundWindow(window);
    DW_Center(window, TRUE);

    RECT client;
    GetClientRect(window, &client);
    // The tab control covers the whole client area and is a sibling of the lists, not their
    // parent. WS_CLIPSIBLINGS keeps it from painting over the controls that lie on top of it.
    tabs_ = CreateWindowExA(0, WC_TABCONTROLA, "", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | TCS_BOTTOM | TCS_HOTTRACK,
                            0, 0, client.right, client.bottom, window,
                            reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDC_LOG_TABS)), ThisModule(), nullptr);
    HFONT font = PaneFont();
    static const char* const kTabNames[kLogTabs] = {"Incoming", "Outgoing", "Dialog"};
    for (int t = 0; t < kLogTabs; ++t) {
      TCITEMA item = {};
      item.mask = TCIF_TEXT;
      item.pszText = const_cast<char*>(kTabNames[t]);
      TabCtrl_InsertItem(tabs_, t, &item);
    }
    for (int t = 0; t < kLogTabs; ++t) {
      HWND list = Item(kListIds[t]);
      lists_[t] = std::make_unique<CListView>(list, true);
      lists_[t]->InsertColumn("Type", 80, LVCFMT_LEFT);
      lists_[t]->InsertColumn("Date/Time", 135, LVCFMT_LEFT);
      lists_[t]->InsertColumn("Description", 300, LVCFMT_LEFT);
      lists_[t]->AddIcon("MsgOut");
      lists_[t]->AddIcon("MsgIn");
      ListView_SetExtendedListViewStyle(list, LVS_EX_FULLROWSELECT);
      // Raises the list above the tab control, which fills the same area. The remaining controls
      // are raised the same way further down.
      SetWindowPos(list, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    }
    // Position and size are placeholders here; Layout sets the real ones at the end of OnInit.
    const auto child = [&](const char* cls, const char* text, DWORD style, int id) {
      CreateWindowExA(0, cls, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 10, 10, window,
                      reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), ThisModule(), nullptr);
    };
    child(WC_EDITA, "", WS_BORDER | WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL, IDC_LOG_TEXT);
    child(WC_STATICA, "Find:", 0, IDC_LOG_FIND_LABEL);
    child(WC_EDITA, "", WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, IDC_LOG_FIND);
    // The time column as wide as a time is, in this font and the member's date format.
    char sample[128] = {};
    FILETIME december = {0x5DF3F000, 0x01DB4E8B};
    DW_FormatFT(december, sample);
    for (int t = 0; t < kLogTabs; ++t) {
      HWND list = Item(kListIds[t]);
      if (font) SendMessageA(list, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
      // The font must be set before this, because the width is measured in the list's current
      // font. The 16 pixels leave room for the cell's margins, and 135 is the least width.
      ListView_SetColumnWidth(list, 1, std::max(135, ListView_GetStringWidth(list, sample) + 16));
    }
    for (int id : {kListIds[0], kListIds[1], kListIds[2], IDC_LOG_DELETE, IDC_LOG_CLEAR, static_cast<int>(IDCANCEL),
                   IDC_LOG_TEXT, IDC_LOG_FIND, IDC_LOG_FIND_LABEL})
      if (font) SendMessageA(Item(id), WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    if (font) SendMessageA(tabs_, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    for (int id : {IDC_LOG_DELETE, IDC_LOG_CLEAR, static_cast<int>(IDCANCEL), IDC_LOG_TEXT, IDC_LOG_FIND,
                   IDC_LOG_FIND_LABEL})
      SetWindowPos(Item(id), HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);

    // Needed here because Reload sets the caption only when readable_ changes. It starts out true,
    // so with a readable log Reload would leave the caption alone.
    SetCaption();
    Reload();
    ShowTab(kTabIncoming);
    Layout();
  }

  LRESULT WindowMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == NewEventMessage()) {
      // The contact is not checked, so a message from anybody leads here. If this log has not
      // grown, CatchUp reads no new bytes and the lists stay as they are.
      if (wParam == PK_MESSAGE) CatchUp();
      return 0;
    }
    switch (message) {
      case kLogRewritten:
        // The sender tells every log window in the process; those of other contacts drop the
        // message here.
        if (static_cast<uint32_t>(wParam) == contact_.number) {
          const LogTab tab = Current();
          Reload();
          ShowTab(tab);
        }
        return 0;
      case WM_SIZE:
        Layout();
        break;
      case WM_CLOSE:
        DestroyWindow(Window());
        return 0;
      case WM_GETMINMAXINFO: {
        auto* mm = reinterpret_cast<MINMAXINFO*>(lParam);
        mm->ptMinTrackSize.x = 260;
        mm->ptMinTrackSize.y = 120;
        return 0;
      }
      default:
        break;
    }
    return CDialog::WindowMessage(message, wParam, lParam);
  }

  bool OnCommand(int id, int code) override {
    if (id == IDC_LOG_FIND && code == EN_CHANGE) {
      // Runs at each change of the search field. The rows now stand for other messages, so Refill
      // drops the selection and ShowText empties the box below.
      view_.SetSearch(TextOf(IDC_LOG_FIND));
      Refill();
      ShowText();
      return true;
    }
    if (code != BN_CLICKED) return false;
    switch (id) {
      case IDCANCEL:
        DestroyWindow(Window());
        return true;
      case IDC_LOG_DELETE:
        DeleteSelected();
        return true;
      case IDC_LOG_CLEAR: {
        const LogTab tab = Current();
        // Rows leaves out what the search hides, so the number in the question is the number of
        // rows the member sees.
        const size_t shown = view_.Rows(tab).size();
        if (shown == 0) return true;
        // The first two end in a space so that the sentence reads right with all three: "3
        // incoming messages" and "3 messages".
        static const char* const kWhat[kLogTabs] = {"incoming ", "outgoing ", ""};
        char question[160];
        snprintf(question, sizeof question, "Delete all %zu %smessage%s shown on this tab from the log? This cannot be undone.",
                 shown, kWhat[tab], shown == 1 ? "" : "s");
        if (!Ask(question)) return true;
        std::vector<LogEntry> removed;
        // The view drops the entries and reports them; Remove then takes the same ones out of the
        // file and reloads.
        view_.Clear(tab, &removed);
        Remove(removed);
        return true;
      }
      default:
        return false;
    }
  }

  bool OnNotify(const NMHDR& header, LRESULT* result) override {
    if (header.idFrom == IDC_LOG_TABS) {
      // Sent when the member picks a tab. TabCtrl_SetCurSel does not send it, so the call in
      // ShowTab does not lead back here.
      if (header.code == TCN_SELCHANGE) {
        ShowTab(Current());
        ShowText();
      }
      return false;
    }
    const int tab = TabOf(static_cast<int>(header.idFrom));
    if (tab < 0) return false;
    switch (header.code) {
      // The header is the first member of the larger structure, hence the cast. The const has to
      // go because the answer is written into the same structure.
      case LVN_GETDISPINFOA:
        FillItem(static_cast<LogTab>(tab), reinterpret_cast<NMLVDISPINFOA*>(const_cast<NMHDR*>(&header))->item);
        return true;
      // The list reads the drawing answer from the message result, so it goes out through result
      // and not through the bool.
      case NM_CUSTOMDRAW:
        *result = CustomDraw(static_cast<LogTab>(tab), *reinterpret_cast<NMLVCUSTOMDRAW*>(const_cast<NMHDR*>(&header)));
        return true;
      case NM_DBLCLK:
        if (tab == Current()) Reopen(static_cast<LogTab>(tab));
        return true;
      // Hidden lists report changes too, for instance when Refill clears their selection. Those
      // must not touch the text box, which belongs to the shown tab.
      case LVN_ITEMCHANGED:
        if (tab == Current()) ShowText();
        return false;
      default:
        return false;
    }
  }

  void OnDestroy() override {
    for (auto& l : lists_) l.reset();
  }

 private:
  static int TabOf(int id) {
    for (int t = 0; t < kLogTabs; ++t)
      if (kListIds[t] == id) return t;
    return -1;
  }
  // Falls back to the incoming tab before the tab control exists or when none is selected, so the
  // result can always be used as an index.
  LogTab Current() const {
    const int t = tabs_ ? TabCtrl_GetCurSel(tabs_) : 0;
    return t >= 0 && t < kLogTabs ? static_cast<LogTab>(t) : kTabIncoming;
  }
  HWND List(LogTab tab) const { return Item(kListIds[tab]); }

  // Leaves one list visible. No notification follows, so a caller that changes the tab has to call
  // ShowText itself.
  void ShowTab(LogTab tab) {
    if (tabs_) TabCtrl_SetCurSel(tabs_, tab);
    for (int t = 0; t < kLogTabs; ++t) ShowWindow(List(static_cast<LogTab>(t)), t == tab ? SW_SHOW : SW_HIDE);
  }

  // The whole log read again; every list shows it from the top. A log that exists but could
  // not be read shows empty, says so, and offers nothing that would rewrite it.
  void Reload() {
    std::vector<uint8_t> bytes;
    // A missing log counts as read: the lists are empty and the buttons stay on. After a failure
    // bytes is empty as well, so nothing of the earlier content stays in view.
    const bool read = ReadLog(LogFilePath(contact_.number), &bytes) != LogRead::kFailed;
    // Counts the bytes the view took, not the size of the file. A record that was half written at
    // this moment is read from its start next time.
    loaded_ = view_.Load(bytes.data(), bytes.size());
    Refill();
    ShowText();
    if (read != readable_) {
      readable_ = read;
      EnableWindow(Item(IDC_LOG_DELETE), read);
      EnableWindow(Item(IDC_LOG_CLEAR), read);
      SetCaption();
    }
  }
  void Refill() {
    for (int t = 0; t < kLogTabs; ++t) {
      HWND list = List(static_cast<LogTab>(t));
      // Index -1 means all items. A virtual list keeps its selection by row number, so without
      // this the marks would pass to whatever messages now stand in those rows.
      ListView_SetItemState(list, -1, 0, LVIS_SELECTED | LVIS_FOCUSED);
      ListView_SetItemCountEx(list, static_cast<int>(view_.Rows(static_cast<LogTab>(t)).size()), 0);
      // The count may be the same while the messages differ, so the repaint is asked for
      // explicitly.
      InvalidateRect(list, nullptr, TRUE);
    }
  }
  void SetCaption() {
    char caption[160];
    // The number is shown as signed: 4294967295 appears as -1. snprintf cuts a caption that would
    // not fit.
    snprintf(caption, sizeof caption, "(KAV) Comm Log: %s (%ld)%s", contact_.nick,
             static_cast<long>(static_cast<int32_t>(contact_.number)),
             readable_ ? "" : " - the log could not be read; nothing can be deleted");
    SetWindowTextA(Window(), caption);
  }
  // Reads from byte from to the end; 0 reads the whole file. out is emptied first and holds
  // nothing unless the result is kRead.
  static LogRead ReadLog(const std::string& path, std::vector<uint8_t>* out, uint64_t from = 0);

  // Messages logged since the lists were read join them as the newest, without reading the
  // whole log again; the selection stays on the messages it was on.
  void CatchUp() {
    std::vector<uint8_t> bytes;
    // Any result but kRead falls back to a full reload. A file shorter than loaded_ has been
    // rewritten, so the old offset no longer fits it.
    if (!readable_ || ReadLog(LogFilePath(contact_.number), &bytes, loaded_) != LogRead::kRead) {
      const LogTab tab = Current();
      Reload();
      ShowTab(tab);
      return;
    }
    size_t before[kLogTabs];
    for (int t = 0; t < kLogTabs; ++t) before[t] = view_.Rows(static_cast<LogTab>(t)).size();
    // Moves on by whole records only, so an unfinished one is read again with the next message.
    loaded_ += view_.Append(bytes.data(), bytes.size());
    for (int t = 0; t < kLogTabs; ++t) {
      const auto tab = static_cast<LogTab>(t);
      // Counted under the current search, so a new message that does not match adds no row. New
      // rows come in at the top, and each older one moves down by this much: with 2 added, a
      // selection on row 2 belongs on row 4.
      const size_t added = view_.Rows(tab).size() - before[t];
      if (added == 0) continue;
      HWND list = List(tab);
      // Must be taken before the next line clears the selection.
      const std::vector<size_t> selected = Selected(tab);
      ListView_SetItemState(list, -1, 0, LVIS_SELECTED | LVIS_FOCUSED);
      // LVSICF_NOSCROLL leaves the scroll position alone while the member is reading.
      ListView_SetItemCountEx(list, static_cast<int>(view_.Rows(tab).size()), LVSICF_NOSCROLL);
      for (size_t row : selected) ListView_SetItemState(list, static_cast<int>(row + added), LVIS_SELECTED, LVIS_SELECTED);
      InvalidateRect(list, nullptr, TRUE);
    }
  }

  // The whole text of the message selected on the shown tab, below the list.
  void ShowText() {
    const LogTab tab = Current();
    // With several rows selected the topmost one is shown; with none the box is emptied.
    const int row = ListView_GetNextItem(List(tab), -1, LVNI_SELECTED);
    const LogEntry* e = row >= 0 ? view_.Entry(view_.KeyAt(tab, static_cast<size_t>(row))) : nullptr;
    std::string shown;
    if (e != nullptr) {
      for (const char* c = e->text.c_str(); *c; ++c) {
        // An edit control breaks lines at CR LF only. "a\nb" becomes "a\r\nb", and a "\r\n"
        // already there is not given a second CR.
        if (*c == '\n' && (shown.empty() || shown.back() != '\r')) shown += '\r';
        shown += *c;
      }
    }
    SetWindowTextA(Item(IDC_LOG_TEXT), shown.c_str());
  }

  // What the member deleted, taken out of the log as it is on disk now; nothing is written
  // when none of it is there any more or the log cannot be read.
  void Remove(const std::vector<LogEntry>& removed) {
    const LogTab tab = Current();
    const std::string path = LogFilePath(contact_.number);
    std::vector<uint8_t> disk, rewritten;
    // The conditions run in order and the first that fails ends the chain, so the file is replaced
    // only after it was read and something was found to take out. The two-argument ReplaceFile is
    // not the Win32 function of that name, which takes six.
    if (readable_ && !removed.empty() && ReadLog(path, &disk) == LogRead::kRead &&
        RemoveFromLog(disk.data(), disk.size(), removed, &rewritten) && ReplaceFile(path.c_str(), rewritten))
      TellOtherWindows();
    // Done whatever the outcome. The view has already dropped the entries, and if the file was not
    // changed this brings them back into the lists.
    Reload();
    ShowTab(tab);
  }
  void TellOtherWindows() {
    for (HWND w = FindWindowExA(nullptr, nullptr, kLogClass, nullptr); w != nullptr;
         w = FindWindowExA(nullptr, w, kLogClass, nullptr)) {
      DWORD pid = 0;
      GetWindowThreadProcessId(w, &pid);
      // The search also finds log windows of other processes, which are passed over. This window
      // is skipped because Remove reloads it anyway. SendMessageA returns only after the other
      // window has handled the message.
      if (w != Window() && pid == GetCurrentProcessId()) SendMessageA(w, kLogRewritten, contact_.number, 0);
    }
  }

  // A Yes/No box over the window. The window stays ours while it is open: nothing but the member
  // closes a log window, and the member is answering the box.
  bool Ask(const char* question) {
    return MessageBoxA(Window(), question, "KAV Comm Log", MB_YESNO | MB_ICONQUESTION) == IDYES;
  }

  // Rows from top to bottom, each search starting behind the last hit.
  std::vector<size_t> Selected(LogTab tab) {
    HWND list = List(tab);
    std::vector<size_t> rows;
    for (int i = ListView_GetNextItem(list, -1, LVNI_SELECTED); i >= 0; i = ListView_GetNextItem(list, i, LVNI_SELECTED))
      rows.push_back(static_cast<size_t>(i));
    return rows;
  }

  void DeleteSelected() {
    const LogTab tab = Current();
    const size_t selected = Selected(tab).size();
    if (selected == 0) return;
    if (!Ask(selected == 1 ? "Delete the selected message from the log?" : "Delete the selected messages from the log?"))
      return;
    // Read again: another window's rewrite while the box was open reloads the lists.
    const std::vector<size_t> rows = Selected(tab);
    std::vector<LogEntry> removed;
    // If the selection was lost while the box was open, rows is empty, nothing is reported as
    // removed, and Remove writes nothing.
    view_.DeleteRows(tab, rows, &removed);
    Remove(removed);
  }

  void Reopen(LogTab tab) {
    // The row must be both selected and focused, which picks the double-clicked one when several
    // are selected.
    const int row = ListView_GetNextItem(List(tab), -1, LVNI_SELECTED | LVNI_FOCUSED);
    const LogEntry* e = row >= 0 ? view_.Entry(view_.KeyAt(tab, static_cast<size_t>(row))) : nullptr;
    if (e == nullptr || Engine() == nullptr) return;
    Engine()->ReopenLogged(contact_.number, e->time, e->text);
  }

  // Answers for one cell. The mask says what is wanted, and image and text may be asked for
  // separately. A row without an entry leaves the item as it came.
  void FillItem(LogTab tab, LVITEMA& item) {
    const int key = view_.KeyAt(tab, static_cast<size_t>(item.iItem));
    const LogEntry* e = view_.Entry(key);
    if (e == nullptr) return;
    if (item.mask & LVIF_IMAGE) item.iImage = e->outgoing ? kImageOut : kImageIn;
    if (!(item.mask & LVIF_TEXT) || item.pszText == nullptr || item.cchTextMax <= 0) return;
    std::string text;
    if (item.iSubItem == 0) {
      text = "Message";
    } else if (item.iSubItem == 1) {
      char when[128] = {};
      FILETIME ft;
      // The 64-bit time is split into its halves: the cast keeps the low 32 bits, the shift brings
      // down the high ones.
      ft.dwLowDateTime = static_cast<DWORD>(e->time);
      ft.dwHighDateTime = static_cast<DWORD>(e->time >> 32);
      DW_FormatFT(ft, when);
      text = when;
    } else {
      text = view_.Description(key, static_cast<size_t>(item.cchTextMax));
    }
    // cchTextMax counts the NUL; lstrcpynA cuts the text to fit and always ends it.
    lstrcpynA(item.pszText, text.c_str(), item.cchTextMax);
  }

  LRESULT CustomDraw(LogTab tab, NMLVCUSTOMDRAW& draw) {
    switch (draw.nmcd.dwDrawStage) {
      case CDDS_PREPAINT:
        // Without this answer the list would not ask again for the single rows, and the colour
        // below would never be set.
        return CDRF_NOTIFYITEMDRAW;
      case CDDS_ITEMPREPAINT: {
        const LogEntry* e = view_.Entry(view_.KeyAt(tab, static_cast<size_t>(draw.nmcd.dwItemSpec)));
        // Only the colour is changed; the list still draws the row itself.
        if (e != nullptr && !e->outgoing) draw.clrText = RGB(255, 255, 0);
        return CDRF_DODEFAULT;
      }
      default:
        return CDRF_DODEFAULT;
    }
  }

  void Layout() {
    HWND window = Window();
    DW_ReRound(window);
    // A WM_SIZE can come before OnInit has made the tab control; there is nothing to place then.
    if (tabs_ == nullptr) return;
    RECT r;
    GetClientRect(window, &r);
    MoveWindow(tabs_, 0, 0, r.right, r.bottom, TRUE);
    GetClientRect(tabs_, &r);
    const int w = r.right, h = r.bottom;
    constexpr int kTextHeight = 60;
    for (int t = 0; t < kLogTabs; ++t) {
      HWND list = List(static_cast<LogTab>(t));
      // From top to bottom with h = 300: the list is 209 high and ends at 211, the text box runs
      // from 213 to 273, and the buttons from 279 to 299.
      MoveWindow(list, 2, 2, w - 4, h - 31 - kTextHeight, TRUE);
      // The description takes the rest (measured, not autosized: that would ask every row).
      RECT inside;
      GetClientRect(list, &inside);
      // The client width leaves out the scroll bar. With 580 inside and columns of 80 and 135, 365
      // remain; when less than 300 would remain, the column keeps 300 and the list scrolls
      // sideways.
      const int rest = inside.right - ListView_GetColumnWidth(list, 0) - ListView_GetColumnWidth(list, 1);
      ListView_SetColumnWidth(list, 2, std::max(300, rest));
    }
    MoveWindow(Item(IDC_LOG_TEXT), 2, h - 27 - kTextHeight, w - 4, kTextHeight, TRUE);
    MoveWindow(Item(IDC_LOG_FIND_LABEL), 2, h - 18, 28, 16, TRUE);
    // With w = 600 the field is 355 wide and ends at 387, short of Clear at 395. In a narrow
    // window it keeps 40.
    MoveWindow(Item(IDC_LOG_FIND), 32, h - 21, std::max(40, w - 245), 20, TRUE);
    MoveWindow(Item(IDC_LOG_CLEAR), w - 205, h - 21, 65, 20, TRUE);
    MoveWindow(Item(IDC_LOG_DELETE), w - 135, h - 21, 65, 20, TRUE);
    MoveWindow(Item(IDCANCEL), w - 65, h - 21, 65, 20, TRUE);
  }

  USER_INFO_STRUCT contact_;
  LogView view_;
  uint64_t loaded_ = 0;  // bytes of the log file the lists hold
  // Stays true for a log that does not exist yet. While false, Remove writes nothing and CatchUp
  // reloads everything.
  bool readable_ = true;
  HWND tabs_ = nullptr;
  std::unique_ptr<CListView> lists_[kLogTabs];
};

LogRead CLogWindow::ReadLog(const std::string& path, std::vector<uint8_t>* out, uint64_t from) {
  out->clear();
  // Sharing all three kinds of access lets others append to, replace or delete the log while it is
  // being read here.
  HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // No log yet: three empty lists, and nothing to lose.
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? LogRead::kMissing : LogRead::kFailed;
  }
  LARGE_INTEGER size = {}, start = {};
  start.QuadPart = static_cast<LONGLONG>(from);
  // The size has to be compared because a file position beyond the end is no error in itself: the
  // read would return no bytes and look like "nothing new". A size equal to from passes and gives
  // kRead with no bytes.
  if (from > 0 && (!GetFileSizeEx(f, &size) || static_cast<uint64_t>(size.QuadPart) < from ||
                   !SetFilePointerEx(f, start, nullptr, FILE_BEGIN))) {
    CloseHandle(f);
    return LogRead::kShorter;
  }
  uint8_t chunk[65536];
  DWORD got = 0;
  bool ok = true;
  for (;;) {
    ok = ReadFile(f, chunk, sizeof chunk, &got, nullptr) != FALSE;
    // A successful read of 0 bytes is the end of the file; ok tells that apart from a failure.
    if (!ok || got == 0) break;
    out->insert(out->end(), chunk, chunk + got);
  }
  CloseHandle(f);
  if (ok) return LogRead::kRead;
  // What was read before the failure is thrown away, so a part of the log is never taken for the
  // whole.
  out->clear();
  return LogRead::kFailed;
}

}  // namespace

bool RegisterLogWindowClass() {
  return panes::CDialog::RegisterClasses(ThisModule(), {{kLogClass, &panes::CDialog::ProcOf<CLogWindow>}});
}

HWND OpenLogWindow(const USER_INFO_STRUCT& contact) {
  HWND window = panes::CDialog::Open(ThisModule(), IDD_COMM_LOG, new CLogWindow(contact));
  if (!window) return nullptr;
  ShowWindow(window, SW_SHOW);
  return window;
}

bool RegisterContactWindowClasses() {
  const bool info = RegisterInfoWindowClass();
  const bool log = RegisterLogWindowClass();
  // Both results are taken before they are combined; a direct && between the calls would skip the
  // second class when the first failed.
  return info && log;
}

}  // namespace rollo
