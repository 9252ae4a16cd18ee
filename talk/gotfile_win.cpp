// The received-offer dialog (KAVGotFile): who offers what and with which description; the
// member may ask once for the list of offered files, picks the save folder, and accepts (the
// record goes to the transfer window) or declines.
#include <winsock2.h>
#include <windows.h>
#include <commdlg.h>
#include <richedit.h>

#include <cstdio>
#include <string>

#include "common/connection_win.h"
#include "common/listview_win.h"
#include "outside/panes/panes.h"
#include "outside/tether/tether.h"
#include "proto/bytes.h"
#include "proto/event.h"
#include "talk/chatcore.h"
#include "talk/files_win.h"
#include "talk/parlo_win.h"

namespace parlo {

namespace {

// Room a save folder leaves for the names of the files in it (a short name and ".part").
constexpr size_t kRoomForName = 16;

// Runs one received offer from its display to the member's answer. OnInit takes the socket and the
// offer out of the record; from then on peer packets reach Packet through OnMessage, which fills
// the queue behind the list. Accept and Decline both end in closing the window, but after Accept
// the record belongs to the transfer window and record_ is null.
class CGotFile : public RecordWindow<FILE_XFER_STRUCT> {
 public:
  using RecordWindow::RecordWindow;
  ~CGotFile() override {
    delete view_;
    if (!record_) return;
    // view_ owned this list and has just deleted it; a pointer left here would make the record's
    // destructor delete it again.
    record_->listView = nullptr;
    KillEvent(record_->event);
    record_->event = nullptr;
  }

 protected:
  void OnInit() override {
    HWND description = Item(IDC_FILE_DESCRIPTION);
    StylePane(description, 9);
    SendMessageA(description, EM_SETEVENTMASK, 0, 0);
    SetIcon(Window(), "File");
    SetForegroundWindow(Window());
    DW_Center(Window(), TRUE);
    view_ = new QueueView(Item(IDC_FILE_LIST), record_, false);
    record_->listView = view_->List();
    SetDlgItemTextA(Window(), IDC_STATUS, "Ready.");
    auto* connection = NewPeerConnection(Window());
    connection->SetSocket(static_cast<SOCKET>(record_->socket));
    // The connection now owns the handle. Clearing this copy keeps the record's destructor from
    // closing it a second time.
    record_->socket = 0;
    record_->connection = connection;
    connection->Reattach(nullptr, 0, 0);
    // Posts one read notice by hand, shaped like those of WSAAsyncSelect, so bytes that are
    // already waiting get read once the message loop runs.
    PostMessageA(Window(), MSG_SOCKET, connection->GetSocket(), FD_READ);

    talk::Offer offer;
    uint32_t sender = 0;
    uint64_t time = 0;
    if (record_->offer) {
      talk::ReadOfferRecord(record_->offer, proto::WholeRecordSize(record_->offer), &offer, &sender, &time);
    }
    record_->offer = nullptr;
    // The promised totals are kept apart from the queue's running sum, because Accept compares the
    // two to decide whether the list came whole.
    record_->accepted.totalBytes = offer.totalBytes;
    record_->accepted.fileCount = offer.fileCount;
    char text[128];
    snprintf(text, sizeof text, "(KAV) Files offered by: (%ld)", static_cast<long>(sender));
    SetWindowTextA(Window(), text);
    snprintf(text, sizeof text, "%ld", static_cast<long>(sender));
    SetDlgItemTextA(Window(), IDC_NUMBER, text);
    ShowTotals(offer.totalBytes, offer.fileCount);
    FILETIME arrival = {static_cast<DWORD>(time), static_cast<DWORD>(time >> 32)};
    char formatted[128] = {};
    DW_FormatFT(arrival, formatted);
    std::string date, clock;
    talk::SplitDateTime(formatted, &date, &clock);
    SetDlgItemTextA(Window(), IDC_DATE, date.c_str());
    SetDlgItemTextA(Window(), IDC_TIME, clock.c_str());
    nick_ = NickOf(record_->member);
    SetDlgItemTextA(Window(), IDC_NICK_GOT, nick_.c_str());
    AppendPlain(description, offer.description, talk::kMaxDescription);
    SendMessageA(description, EM_SETSEL, 0, 0);

    char fallback[32];
    snprintf(fallback, sizeof fallback, "member %lu", static_cast<unsigned long>(record_->member.number));
    folderName_ = talk::SafeFolderName(nick_, fallback);
    // Entries of older versions, keyed by nickname in "Xfer", are not read: a nickname could
    // name one of its options.
    const std::string stored = SavedFolder(record_->member.number);
    // Browse stores folders with their trailing backslash, and file names are to follow it
    // directly. An empty entry, as the default button leaves, or one without the backslash falls
    // back to the default folder.
    if (!stored.empty() && stored.back() == '\\')
      ShowFolder(stored);
    else
      DefaultFolder();
  }

  bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override {
    switch (message) {
      case MSG_SOCKET:
        // A notice still queued for a socket the connection no longer uses does not match and is
        // dropped.
        if (record_->connection && static_cast<SOCKET>(wParam) == record_->connection->GetSocket())
          OnPeerSocket(Window(), lParam, record_->connection, false);
        return true;
      case MSG_XFER_PACKET:
        if (lParam) Packet(*reinterpret_cast<const PACKET_DATA*>(lParam));
        return true;
      case MSG_CLOSE:
        CloseWindow();
        return true;
    }
    return false;
  }

  bool OnNotify(const NMHDR& header, LRESULT* result) override {
    if (header.idFrom == IDC_FILE_LIST && view_) return view_->OnNotify(header);
    return false;
  }

  LRESULT OnCommandResult(int id, int code, LPARAM) override {
    switch (id) {
      case IDC_FILE_REQUEST:
        RequestList();
        return 0;
      case IDC_FILE_BROWSE:
        Browse();
        return 0;
      case IDC_FILE_DEFAULT:
        // Clears the stored choice too, so the next offer from this member also starts with the
        // default folder.
        SetSavedFolder(record_->member.number, "");
        DefaultFolder();
        return 0;
      case IDC_ACCEPT:
        Accept();
        return 1;
      case IDCANCEL:
        Decline();
        return 1;
    }
    return 0;
  }
  void OnCloseRequest() override { Decline(); }

 private:
  void ShowTotals(uint32_t bytes, uint32_t count) {
    SetDlgItemTextA(Window(), IDC_FILE_TOTAL, talk::FormatSize(bytes).c_str());
    char text[32];
    snprintf(text, sizeof text, "%ld Files", static_cast<long>(count));
    SetDlgItemTextA(Window(), IDC_FILE_COUNT, text);
  }

  // The save folder, or none when its path leaves no room for a file's name in it: files then
  // are not accepted, rather than land somewhere else.
  void ShowFolder(const std::string& folder) {
    // With a MAX_PATH of 260, a folder of 243 characters passes (243 + 16 = 259) and one of 244
    // does not.
    const bool fits = folder.size() + kRoomForName < sizeof record_->folder;
    // An empty record_->folder is the mark of refusal that Accept tests; the dialog still shows
    // the full path the member chose.
    snprintf(record_->folder, sizeof record_->folder, "%s", fits ? folder.c_str() : "");
    SetDlgItemTextA(Window(), IDC_FILE_FOLDER, folder.c_str());
    if (!fits) SetDlgItemTextA(Window(), IDC_STATUS, "The save folder's path is too long.");
  }

  // "<current directory>\Received Files\<nickname as one folder name>\".
  void DefaultFolder() {
    char current[MAX_PATH] = {};
    const DWORD n = GetCurrentDirectoryA(sizeof current, current);
    // When the buffer is too small, GetCurrentDirectoryA returns the size it needs, not a length,
    // so such a result counts as empty. The next line adds a backslash only where it is lacking,
    // as a root like "C:\" already ends in one.
    std::string folder(current, n < sizeof current ? n : 0);
    if (folder.empty() || folder.back() != '\\') folder += '\\';
    folder += "Received Files\\";
    // CreateDirectoryA makes one level at a time, so the parent comes first. Failure is ignored,
    // since the folder usually exists already.
    CreateDirectoryA(folder.c_str(), nullptr);
    folder += folderName_ + "\\";
    if (folder.size() < MAX_PATH) CreateDirectoryA(folder.c_str(), nullptr);
    ShowFolder(folder);
  }

  void Browse() {
    // A made-up file name lets the member press Open without picking a file. OFN_FILEMUSTEXIST is
    // left out of the flags so that the name is accepted; only the folder part of the result is
    // used.
    char path[MAX_PATH] = "Choose Dir";
    char title[128];
    snprintf(title, sizeof title, "Choose Save Location for files from %s", nick_.c_str());
    const std::string start = SavedFolder(record_->member.number);
    OPENFILENAMEA box = {};
    box.lStructSize = sizeof box;
    box.hwndOwner = Window();
    box.lpstrFilter = "All Files (*.*)\0*.*\0";
    box.lpstrFile = path;
    box.nMaxFile = sizeof path;
    box.lpstrInitialDir = start.empty() ? nullptr : start.c_str();
    box.lpstrTitle = title;
    box.Flags = OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_EXPLORER | OFN_HIDEREADONLY;
    // Must be taken before the box opens: once it has expired, this object is gone and no member
    // may be read.
    const auto alive = Alive();
    const bool chosen = GetOpenFileNameA(&box) && box.nFileOffset != 0;
    if (alive.expired() || !chosen) return;  // the box's loop may have closed this dialog
    // nFileOffset is where the file name starts, so the cut keeps the backslash: "D:\Inbox\Choose
    // Dir" has offset 9 and gives "D:\Inbox\".
    const std::string folder(path, box.nFileOffset);
    SetSavedFolder(record_->member.number, folder);
    ShowFolder(folder);
  }

  void RequestList() {
    if (record_->listRequested) return;
    // Never reset, so the list is asked for once per offer. It also opens the gate in Packet,
    // which ignores entries until it is set.
    record_->listRequested = true;
    EnableWindow(Item(IDC_FILE_REQUEST), FALSE);
    SetDlgItemTextA(Window(), IDC_STATUS, "Retrieving file list...");
    SendNow(record_->connection, PK_LIST_REQUEST, nullptr, 0);
  }

  // Takes the list one entry at a time: each entry handled is answered with an empty
  // PK_XFER_ENTRY, until PK_XFER_LAST ends the list.
  void Packet(const PACKET_DATA& packet) {
    // Entries only while the list asked for is coming; anything else is a peer out of step.
    if (!record_->listRequested || listDone_) return;
    if (packet.type == PK_XFER_LAST) {
      listDone_ = true;
      SetDlgItemTextA(Window(), IDC_STATUS, "Ready.");
      return;
    }
    if (packet.type != PK_XFER_ENTRY) return;
    // The length comes from the peer, so it is capped at the payload's real size before anything
    // is read.
    const size_t length = packet.length < sizeof packet.payload ? packet.length : sizeof packet.payload;
    auto entry = std::make_unique<talk::FileEntry>();
    if (!talk::ReadFindRecord(packet.payload, length, &entry->find)) return;
    // A placeholder that is not shown, since the receiving list has no folder column.
    entry->folder = "c:\\";
    entry->typeName = talk::TypeFromName(entry->find.name);
    size_t slot = 0;
    const auto added = record_->entries.Add(std::move(entry), &slot);
    // An entry refused for another reason than a full queue gets no row but is still acknowledged
    // below. The sums then fall short of the offer, which Accept notices.
    if (added == talk::FileQueue::Added::kAdded) view_->Add(slot, 0);
    if (added == talk::FileQueue::Added::kFull) {
      // No room for more: the list ends here rather than grow without bound.
      listDone_ = true;
      SetDlgItemTextA(Window(), IDC_STATUS, "Ready.");
      return;
    }
    SendNow(record_->connection, PK_XFER_ENTRY, nullptr, 0);
    // From the first entry on, the dialog shows the sum of what has been listed so far in place of
    // the offer's totals, so the numbers climb as the list arrives.
    const auto t = record_->entries.Sum();
    ShowTotals(t.bytes, t.count);
  }

  void Accept() {
    // Checked before anything is sent, so the sender is not told yes while there is no folder to
    // save in.
    if (record_->folder[0] == 0) {
      InfoBox("(KAV) File Xfer",
              "The save folder's path is too long for files to be saved in it. Choose a shorter one with "
              "Browse.",
              "File");
      return;
    }
    // The answer goes out before anything is taken apart. If it cannot be sent, the record stays
    // with this dialog and is cleaned up with it.
    if (!record_->connection || !SendNow(record_->connection, PK_FILE_ACCEPTED, nullptr, 0)) {
      InfoBox("(KAV)", "The user has cancelled thier request or you were disconnected.", "Del");
      CloseWindow();
      return;
    }
    // The view goes before the queue is emptied and the record handed on, because it reads both
    // whenever the control asks for text. OnNotify checks view_ for null for this reason.
    delete view_;
    view_ = nullptr;
    record_->listView = nullptr;
    KillEvent(record_->event);
    record_->event = nullptr;
    // The list, when it came whole, names each file the sender may send.
    const auto listed = record_->entries.Sum();
    // listDone_ alone is not enough, as a full queue sets it too. For an offer of 3 files and 6000
    // bytes, a list of 2 files leaves accepted.files empty.
    if (listDone_ && listed.count == record_->accepted.fileCount && listed.bytes == record_->accepted.totalBytes) {
      const talk::FileQueue& q = record_->entries;
      // Slots can have gaps, so the walk goes from one filled slot to the next and ends when
      // NextFilled reaches Slots().
      for (size_t s = q.NextFilled(0); s < q.Slots(); s = q.NextFilled(s + 1))
        record_->accepted.files.push_back(q.At(s)->find);
    }
    record_->entries.RemoveAll();
    FILE_XFER_STRUCT* handed = record_;
    // Cleared before the handover so that this dialog's destructor leaves the record alone; it may
    // belong to the transfer window, or be gone, once OpenTransfer returns.
    record_ = nullptr;
    OpenTransfer(handed);
    CloseWindow();
  }

  // Also serves the window's close button. The result of sending is ignored, because the dialog
  // closes whether or not the peer hears of it.
  void Decline() {
    if (record_->connection) SendNow(record_->connection, PK_FILE_DECLINED, nullptr, 0);
    CloseWindow();
  }

  // Null before OnInit and again after Accept.
  QueueView* view_ = nullptr;
  std::string nick_, folderName_;
  // Set by PK_XFER_LAST or by a full queue and never cleared, so later entries are ignored.
  bool listDone_ = false;
};

}  // namespace

WNDPROC GotFileProc() { return &ParloWindow::ProcOf<CGotFile>; }

}  // namespace parlo
