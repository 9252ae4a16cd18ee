// The send-files dialog (KAVSendFile): the member builds a queue of files, writes a
// description and offers them; the other side may ask for the list of files, and declines or
// accepts, on which the record goes to the transfer window.
#include <winsock2.h>
#include <windows.h>
#include <commdlg.h>
#include <windowsx.h>
#include <richedit.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/connection_win.h"
#include "common/listview_win.h"
#include "outside/panes/panes.h"
#include "outside/tether/tether.h"
#include "talk/call_win.h"
#include "talk/files_win.h"
#include "talk/parlo_win.h"

namespace parlo {

namespace {

constexpr UINT_PTR kStartupTimer = 10;
// Size in characters of the buffer for a multiple selection, which must hold the folder and every
// chosen name at once.
constexpr DWORD kOpenBoxBuffer = 1040000;

void SetNumberText(HWND dialog, int id, uint32_t n) {
  char text[32];
  snprintf(text, sizeof text, "%ld", static_cast<long>(n));
  SetDlgItemTextA(dialog, id, text);
}

// The dialog moves through three stages: the queue is edited, Send locks it and calls, and
// OnCalled makes the offer. From then on the other side's packets drive it, until a decline closes
// it or Accepted hands the record over.
class CSendFile : public CallingWindow<FILE_XFER_STRUCT> {
 public:
  explicit CSendFile(Record* record) : CallingWindow(record, "(KAV) File Xfer", "File", "the files were not offered.") {}
  // After Accepted record_ is null, because the record then belongs to the transfer window.
  // Otherwise the record's list pointer is cleared, as it came from the view just deleted.
  ~CSendFile() override {
    delete view_;
    if (record_) record_->listView = nullptr;
  }

 protected:
  void OnInit() override {
    HWND description = Item(IDC_FILE_DESCRIPTION);
    SetFocus(description);
    SetIcon(Window(), "File");
    StylePane(description, 9);
    // Without ENM_KEYEVENTS the rich edit sends no EN_MSGFILTER for keys, and OnNotify could not
    // catch the submit key.
    SendMessageA(description, EM_SETEVENTMASK, 0, ENM_KEYEVENTS);
    SendMessageA(description, EM_EXLIMITTEXT, 0, talk::kMaxDescription);
    SetForegroundWindow(Window());
    DW_Center(Window(), TRUE);
    record_->connection = nullptr;
    view_ = new QueueView(Item(IDC_FILE_LIST), record_, true);
    record_->listView = view_->List();
    nick_ = NickOf(record_->member);
    char title[128];
    snprintf(title, sizeof title, "(KAV) Send File(s) To: %s (%ld)", nick_.c_str(),
             static_cast<long>(record_->member.number));
    SetWindowTextA(Window(), title);
    SetNumberText(Window(), IDC_NUMBER, record_->member.number);
    SetDlgItemTextA(Window(), IDC_NICK_SEND, nick_.c_str());
    SetDlgItemTextA(Window(), IDC_STATUS, "Choose files and hit 'Send'...");
    Totals();
    // Startup may open a modal file box, so it waits for a timer message instead of running inside
    // OnInit. view_ is already set by then.
    SetTimer(Window(), kStartupTimer, 1, nullptr);
  }

  bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override {
    if (OnCallMessage(message, wParam, lParam)) return true;
    switch (message) {
      case WM_TIMER:
        if (wParam == kStartupTimer) {
          // The timer repeats until killed, and the file box in Startup runs its own message loop.
          // Killed any later, it would fire there and start Startup again.
          KillTimer(Window(), kStartupTimer);
          Startup();
        }
        return true;
      case MSG_SUBMIT:
        if (wParam == 10) Send();
        return true;
      case MSG_XFER_PACKET:
        // The packet lives on the stack of PumpPeerPackets and is valid only while this message is
        // handled, so no pointer to it may be kept.
        if (lParam) Packet(*reinterpret_cast<const PACKET_DATA*>(lParam));
        return true;
      case WM_CONTEXTMENU:
        if (reinterpret_cast<HWND>(wParam) == Item(IDC_FILE_LIST) && IsWindowEnabled(Item(IDC_FILE_LIST))) {
          ContextMenu(lParam);
          return true;
        }
        return false;
    }
    return false;
  }

  bool OnNotify(const NMHDR& header, LRESULT* result) override {
    // The header is the first member of a MSGFILTER, so its address serves for the whole
    // structure. A result of 1 makes the rich edit ignore the key.
    if (header.idFrom == IDC_FILE_DESCRIPTION && header.code == EN_MSGFILTER) {
      *result = FilterSubmitKey(Window(), reinterpret_cast<MSGFILTER*>(const_cast<NMHDR*>(&header)), IDC_FILE_SEND) ? 1 : 0;
      return true;
    }
    if (header.idFrom == IDC_FILE_LIST && view_) return view_->OnNotify(header);
    return false;
  }

  LRESULT OnCommandResult(int id, int code, LPARAM) override {
    switch (id) {
      case IDC_FILE_ADD:
        AddFromBox();
        return 0;
      case IDC_FILE_DELETE:
        DeleteSelected();
        return 0;
      case IDC_FILE_SAVE:
        SaveList(Window(), record_);
        return 0;
      case IDC_FILE_LOAD:
        LoadList(Window(), record_, view_, false);
        Totals();
        return 0;
      case IDC_FILE_OPTIONS:
        ShowOptions(Window());
        return 0;
      case IDC_FILE_SEND:
        Send();
        return 0;
      case IDCANCEL:
        CloseWindow();
        return 1;
      // Both answers arrive as commands with the packet type as id. The 1 returned travels through
      // RoutePeerPacket to PumpPeerPackets, which then leaves the connection alone, as it may be
      // gone or handed over.
      case PK_FILE_DECLINED:
        InfoBox("(KAV) File Xfer", "Your file transfer was declined.", "File");
        CloseWindow();
        return 1;
      case PK_FILE_ACCEPTED:
        Accepted();
        return 1;
    }
    return 0;
  }

  void OnCloseRequest() override {
    if (view_) view_->List()->DeleteAll();
    CloseWindow();
  }

 private:
  void Startup() {
    if (XferNumber("SLoad") > 0) {
      LoadList(Window(), record_, view_, true);
      Totals();
    }
    // The box comes last because the dialog may be closed while it is open, so no member may be
    // used after this call.
    if (XferNumber("SAdd") <= 0) AddFromBox();
  }

  void Totals() {
    const auto t = record_->entries.Sum();
    SetDlgItemTextA(Window(), IDC_FILE_TOTAL, talk::FormatSize(t.bytes).c_str());
    char text[32];
    snprintf(text, sizeof text, "%ld Files", static_cast<long>(t.count));
    SetDlgItemTextA(Window(), IDC_FILE_COUNT, text);
  }

  void AddFromBox() {
    // Kept on the heap because about a megabyte would nearly fill a default thread stack. The zero
    // fill also tells the box that no file name is preset.
    std::vector<char> result(kOpenBoxBuffer, '\0');
    char title[128];
    snprintf(title, sizeof title, "Choose files to send to %s", nick_.c_str());
    const std::string start = XferSetting("LastPath");
    OPENFILENAMEA box = {};
    box.lStructSize = sizeof box;
    box.hwndOwner = Window();
    box.lpstrFilter = "All Files (*.*)\0*.*\0";
    box.lpstrFile = result.data();
    box.nMaxFile = kOpenBoxBuffer;
    box.lpstrInitialDir = start.empty() ? nullptr : start.c_str();
    box.lpstrTitle = title;
    // With OFN_EXPLORER a multiple selection comes back separated by NULs, which the parsing below
    // relies on.
    box.Flags = OFN_ALLOWMULTISELECT | OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR |
                OFN_HIDEREADONLY;
    const auto alive = Alive();
    const bool chosen = GetOpenFileNameA(&box) != 0;
    if (alive.expired() || !chosen) return;  // the box's loop may have closed this dialog
    std::string folder;
    std::vector<std::string> names;
    const char* first = result.data();
    // One file gives "C:\docs\a.txt" and then an empty string; nFileOffset is 8, so the folder is
    // "C:\docs\" and the name "a.txt". Several files give "C:\docs", "a.txt", "b.txt" and then an
    // empty string.
    const char* next = first + strlen(first) + 1;
    if (*next == '\0') {  // one file: the full path
      folder.assign(first, box.nFileOffset);
      names.push_back(first + box.nFileOffset);
    } else {
      folder = first;
      // A drive root such as "C:\" already ends in a backslash; other folders need one before
      // names are appended.
      if (folder.empty() || folder.back() != '\\') folder += '\\';
      for (; *next != '\0'; next += strlen(next) + 1) names.push_back(next);
    }
    SetXferSetting("LastPath", folder);
    AddPaths(folder, names);
  }

  void AddPaths(const std::string& folder, const std::vector<std::string>& names) {
    HWND list = Item(IDC_FILE_LIST);
    ShowWindow(list, SW_HIDE);
    std::string refused;
    for (const auto& name : names) {
      size_t slot = 0;
      int icon = 0;
      std::string why;
      if (QueueFromDisk(record_, folder + name, &slot, &icon, &why)) view_->Add(slot, icon);
      // The length is tested before appending, so the text can pass 2000 by one reason and then
      // stops growing. This keeps the box readable when many files are refused.
      if (!why.empty() && refused.size() < 2000) refused += why + "\r\n";
      Totals();
    }
    ShowWindow(list, SW_SHOW);
    Totals();
    if (!refused.empty()) InfoBox("(KAV) File Xfer", refused.c_str(), "File");
  }

  void DeleteSelected() {
    CListView* list = view_->List();
    ShowWindow(list->Handle(), SW_HIDE);
    for (;;) {
      // The search restarts from the top because a deletion moves later rows up. With rows 2 and 3
      // selected, deleting 2 turns 3 into 2, and a search continuing after 2 would miss it.
      const int index = ListView_GetNextItem(list->Handle(), -1, LVNI_SELECTED);
      if (index < 0) break;
      // The row's key is its slot in the queue, which can differ from its row index. It must be
      // read before the row is deleted.
      record_->entries.Remove(static_cast<size_t>(list->KeyAt(index)));
      list->DeleteItem(index);
    }
    ShowWindow(list->Handle(), SW_SHOW);
    Totals();
  }

  void ContextMenu(LPARAM at) {
    HMENU menu = LoadMenuA(Module(), MAKEINTRESOURCEA(PARLO_MENU_QUEUE));
    if (!menu) return;
    POINT p = {GET_X_LPARAM(at), GET_Y_LPARAM(at)};
    // The menu key sends -1, -1 instead of a position, so the menu opens at the mouse pointer.
    if (p.x == -1 && p.y == -1) GetCursorPos(&p);
    HWND window = Window();
    const auto alive = Alive();
    // The menu runs its own message loop, in which the dialog may close; the handle and the alive
    // token are therefore taken beforehand.
    const int id = TrackPopupMenu(GetSubMenu(menu, 0), TPM_RETURNCMD | TPM_RIGHTBUTTON, p.x, p.y, 0, window, nullptr);
    DestroyMenu(menu);
    if (id != 0 && !alive.expired()) PostMessageA(window, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0);
  }

  void Send() {
    HWND description = Item(IDC_FILE_DESCRIPTION);
    // The disabled description marks an offer already under way, so a second submit does nothing.
    // It also keeps a late one from reaching view_, which Accepted sets to null.
    if (!IsWindowEnabled(description)) return;
    if (view_->List()->Count() == 0) {
      InfoBox("(KAV) File Xfer", "You have not selected any files to send.", "File");
      return;
    }
    SetPaneBackground(description, RGB(128, 128, 128));
    // The queue is locked from here on, so the totals offered and the list sent later describe the
    // same files. Cancel stays usable.
    for (int id : {IDC_FILE_DESCRIPTION, IDC_FILE_SEND, IDC_FILE_ADD, IDC_FILE_DELETE, IDC_FILE_LOAD, IDC_FILE_SAVE,
                   IDC_FILE_LIST, IDC_FILE_OPTIONS})
      EnableWindow(Item(id), FALSE);
    Call();
  }

  void OnCalled(SOCKET socket) override {
    Totals();
    const auto t = record_->entries.Sum();
    const std::string description = TextOf(IDC_FILE_DESCRIPTION);
    SetDlgItemTextA(Window(), IDC_STATUS, "Sent File Info. Waiting for Reply...");
    const auto payload = talk::OfferPayload(t.bytes, t.count, description);
    DS_WPacketE(socket, PK_FILE_OFFER, payload.data(), static_cast<int>(payload.size()),
                static_cast<int>(record_->ownNumber), 0);
  }

  void Packet(const PACKET_DATA& packet) {
    switch (packet.type) {
      case PK_LIST_REQUEST:
        SetDlgItemTextA(Window(), IDC_STATUS, "Sending file list to user...");
        // Each request starts the list again from the first slot.
        nextListed_ = 0;
        SendNextEntry();
        return;
      // The other side answers each entry with the same type, and only then does the next one go.
      // Two files give entry, answer, entry, answer, PK_XFER_LAST.
      case PK_XFER_ENTRY:
        if (!SendNextEntry()) SetDlgItemTextA(Window(), IDC_STATUS, "Done Sending. Waiting for reply...");
        return;
    }
  }

  // The next queued file's record, or the end of the list; false when the end went.
  bool SendNextEntry() {
    // Deleted files leave gaps that are passed over. With slots 0 and 2 filled, slot 0 goes first,
    // the search resumes at 1 and finds 2, then resumes at 3 and ends the list.
    const size_t slot = record_->entries.NextFilled(nextListed_);
    if (slot >= record_->entries.Slots()) {
      SendNow(record_->connection, PK_XFER_LAST, nullptr, 0);
      nextListed_ = slot;
      return false;
    }
    uint8_t bytes[talk::kFindRecordSize];
    talk::WriteFindRecord(record_->entries.At(slot)->find, bytes, sizeof bytes);
    SendNow(record_->connection, PK_XFER_ENTRY, bytes, sizeof bytes);
    nextListed_ = slot + 1;
    return true;
  }

  void Accepted() {
    if (!record_->connection) return;
    // The view was built on the record, so it goes before the record changes hands.
    delete view_;
    view_ = nullptr;
    record_->listView = nullptr;
    record_->receiving = false;
    record_->offer = nullptr;
    FILE_XFER_STRUCT* handed = record_;
    // Cleared before OpenTransfer, which owns the record from then on and deletes it if no window
    // opens. Closing this dialog then leaves the record and its connection untouched.
    record_ = nullptr;
    OpenTransfer(handed);
    CloseWindow();
  }

  // Null until OnInit and again after Accepted.
  QueueView* view_ = nullptr;
  std::string nick_;
  // Slot from which the search for the next entry to list begins.
  size_t nextListed_ = 0;
};

}  // namespace

WNDPROC SendFileProc() { return &ParloWindow::ProcOf<CSendFile>; }

}  // namespace parlo
