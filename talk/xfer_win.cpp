// The transfer window (KAVFile), both sides, and the finished dialog (KAVFileDone). The
// sending side sends the queued files in slot order in blocks of 2040 bytes; the receiving
// side writes them into its save folder and answers every block. The sender keeps a window
// of blocks in flight, so a long link is kept full; a receiver that answers one block at a
// time works with it unchanged. Both sides show progress (throttled) and a small chat panel.
#include <winsock2.h>
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>

#include <cstdio>
#include <string>

#include "common/connection_win.h"
#include "common/error.h"
#include "outside/panes/panes.h"
#include "outside/tether/tether.h"
#include "proto/bytes.h"
#include "talk/chatpanel_win.h"
#include "talk/files_win.h"
#include "talk/parlo_win.h"

namespace parlo {

namespace {

constexpr UINT_PTR kStartTimer = 20;
// Retries sending while the socket's buffer is full.
constexpr UINT_PTR kPumpTimer = 21;
// Blocks are queued and written many at a time, and read many at a time: under the socket
// layer of a busy system each call to it costs far more than copying a block.
constexpr size_t kQueuedBytes = 64 * 1024;
constexpr int kReadAhead = 64 * 1024;
constexpr uint32_t kDisplayPeriodMs = 100;
constexpr uint32_t kFileErrorCode = 10;

bool FileThere(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

class CXfer : public RecordWindow<FILE_XFER_STRUCT> {
 public:
  using RecordWindow::RecordWindow;

 protected:
  void OnInit() override {
    SetFocus(Item(IDC_XFER_CHAT_TYPING));
    SetIcon(Window(), "File");
    panel_.Init(Window(), 8);
    if (record_->connection) {
      // Small packets (acknowledgements, the last block) go at once: waiting to coalesce
      // them against the other side's delayed acknowledgements stalls the window.
      const BOOL noDelay = TRUE;
      setsockopt(record_->connection->GetSocket(), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay),
                 sizeof noDelay);
      record_->connection->SetReadAhead(kReadAhead);
      record_->connection->Reattach(Window(), MSG_CONNECTED, MSG_SOCKET);
      // Bytes that came before this window listened are taken now.
      PostMessageA(Window(), MSG_SOCKET, record_->connection->GetSocket(), FD_READ);
    }
    nick_ = NickOf(record_->member);
    char text[128];
    snprintf(text, sizeof text, record_->receiving ? "[KAV] Recieving files from %s" : "[KAV] Sending files to %s",
             nick_.c_str());
    SetWindowTextA(Window(), text);
    SetForegroundWindow(Window());
    DW_Center(Window(), TRUE);
    SetDlgItemTextA(Window(), IDC_NICK_GOT, nick_.c_str());
    snprintf(text, sizeof text, "%ld", static_cast<long>(record_->member.number));
    SetDlgItemTextA(Window(), IDC_NUMBER, text);
    SetDlgItemTextA(Window(), IDC_XFER_ELAPSED, "00:00:00");
    panel_.SetNick(nick_);
    SendMessageA(Item(IDC_XFER_PROGRESS_FILE), PBM_SETRANGE, 0, MAKELPARAM(0, 100));
    SendMessageA(Item(IDC_XFER_PROGRESS_ALL), PBM_SETRANGE, 0, MAKELPARAM(0, 100));
    SetTimer(Window(), kStartTimer, 1, nullptr);
  }

  bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override {
    switch (message) {
      case WM_TIMER:
        if (wParam == kStartTimer) {
          KillTimer(Window(), kStartTimer);
          if (!record_->receiving) Start();
        } else if (wParam == kPumpTimer) {
          KillTimer(Window(), kPumpTimer);
          if (FlushOut()) SendBlocks();
          FlushOut();
        }
        return true;
      case MSG_SOCKET:
        if (record_->connection && static_cast<SOCKET>(wParam) == record_->connection->GetSocket()) {
          if (LOWORD(lParam) == FD_WRITE && HIWORD(lParam) == 0) {
            if (FlushOut()) SendBlocks();
            FlushOut();
          }
          else
            OnPeerSocket(Window(), lParam, record_->connection, true);
        }
        return true;
      case MSG_XFER_PACKET:
        if (lParam) Packet(*reinterpret_cast<const PACKET_DATA*>(lParam));
        return true;
    }
    return false;
  }

  bool OnNotify(const NMHDR& header, LRESULT* result) override { return panel_.OnNotify(header, result); }

  LRESULT OnCommandResult(int id, int code, LPARAM lParam) override {
    if (panel_.OnCommand(id, code, lParam)) return 0;
    switch (id) {
      case ID_PEER_CLOSED:
        if (panel_.Gone()) return 0;
        panel_.PeerClosed();
        ClosePart();
        InfoBox("(KAV) File Xfer", "Other party has closed connection.", "File");
        return 0;
      case IDC_XFER_SKIP:
        Skip();
        return 0;
      case IDCANCEL:
        OnCloseRequest();
        return 1;
    }
    return 0;
  }

  void OnCloseRequest() override {
    ClosePart();
    CloseWindow();  // the record goes with the window: connection, entries, file
  }

 private:
  // ---- Sending side ----

  bool TakeNext() {
    const size_t slot = record_->entries.NextFilled(0);
    if (slot >= record_->entries.Slots()) return false;
    std::unique_ptr<talk::FileEntry> entry = record_->entries.Take(slot);
    snprintf(record_->folder, sizeof record_->folder, "%s", entry->folder.c_str());
    record_->current = entry->find;
    record_->counters.NextFile(entry->find.sizeLow);
    return true;
  }

  void Start() {
    const auto totals = record_->entries.Sum();
    talk::Counters& c = record_->counters;
    c = talk::Counters();
    c.totalBytes = totals.bytes;
    c.fileCount = totals.count;
    c.fileIndex = 1;
    record_->startTick = GetTickCount();
    if (!TakeNext()) {
      Finished();
      return;
    }
    const auto start = talk::StartPayload(c.totalBytes, c.fileCount, record_->current);
    Send(PK_XFER_ENTRY, start.data(), start.size());
    Show(true);
  }

  void OpenCurrent() {
    record_->file.Close();
    const std::string path = std::string(record_->folder) + record_->current.name;
    if (!record_->file.OpenExisting(path.c_str())) {
      CErrorReporter().ShowError("Could not open file. (%s)", path.c_str());
      return;
    }
    window_.NewFile();
    sending_ = true;
    SendBlocks();
  }

  // Queues blocks of the current file while the window has room, writing them out whenever
  // kQueuedBytes are waiting. What is left goes at the end of the current read turn (the
  // peer layer flushes then), on FD_WRITE, or on the pump timer.
  void SendBlocks() {
    if (!sending_ || panel_.Gone() || !record_->connection) return;
    CConnection* connection = record_->connection;
    talk::Counters& c = record_->counters;
    uint8_t block[talk::kBlockSize];
    if (connection->Pending() >= kQueuedBytes && !FlushOut()) return;
    while (window_.MaySend() && connection->Pending() < kQueuedBytes) {
      // Never more than the size that was announced, even if the file has grown since.
      const uint32_t left = c.fileSize - c.fileDone;
      const uint32_t want = left < talk::kBlockSize ? left : static_cast<uint32_t>(talk::kBlockSize);
      const uint32_t got = want ? record_->file.Read(block, want) : 0;  // a failed read ends the file
      c.Take(got);
      const bool last = got < talk::kBlockSize;
      if (!connection->Queue(last ? PK_XFER_LAST : PK_XFER_BLOCK, block, static_cast<int>(got))) return;
      window_.Sent(last);
      Show(last);
      if (connection->Pending() >= kQueuedBytes && !FlushOut()) return;
    }
  }

  // Writes what is queued; while the socket is full, the pump timer tries again.
  bool FlushOut() {
    if (panel_.Gone() || !record_->connection || !record_->connection->Flush()) return false;
    if (record_->connection->Pending() > 0) SetTimer(Window(), kPumpTimer, 5, nullptr);
    return true;
  }

  void Acknowledged(uint16_t type) {
    if (!window_.Acked()) return;  // nothing outstanding: a peer out of step
    if (type == PK_XFER_BLOCK) {
      SendBlocks();
      return;
    }
    if (window_.InFlight() != 0) return;
    sending_ = false;
    record_->file.Close();
    NextFile();
  }

  void NextFile() {
    if (TakeNext()) {
      record_->counters.fileIndex += 1;
      uint8_t bytes[talk::kFindRecordSize];
      talk::WriteFindRecord(record_->current, bytes, sizeof bytes);
      Send(PK_XFER_NEXT, bytes, sizeof bytes);
      Show(true);
      return;
    }
    Finished();
  }

  void Finished() {
    Send(PK_XFER_DONE, nullptr, 0);
    SetDlgItemTextA(Window(), IDCANCEL, "Leave");
    Show(true);
    InfoBox("(KAV) File Xfer", "All Files Sent.", "File");
  }

  // ---- Receiving side ----

  void CreateCurrent() {
    ClosePart();
    const std::string name = talk::SafeReceivedName(record_->current.name);
    const std::string folder = record_->folder;
    std::string shown = folder + record_->current.name;
    bool created = false;
    if (!name.empty()) {
      auto taken = [&](const std::string& n) { return FileThere(folder + n); };
      const std::string finalName = talk::FreeName(name, taken);
      const std::string part = finalName.empty() ? std::string() : talk::FreeName(talk::PartName(finalName), taken);
      if (!part.empty() && (folder + part).size() < MAX_PATH) {
        shown = folder + finalName;
        record_->partPath = folder + part;
        record_->finalName = finalName;
        created = record_->file.CreateNew(record_->partPath.c_str());
      }
    }
    if (!created) {
      FileError("Could not create file. (" + shown + ")");
      return;
    }
    record_->fileOpen = true;
    Send(PK_XFER_NEXT, nullptr, 0);
  }

  // Tells the sender, keeps what was written under its temporary name, and says why.
  void FileError(const std::string& message) {
    const uint8_t code[4] = {kFileErrorCode, 0, 0, 0};
    Send(PK_XFER_ERROR, code, sizeof code);
    ClosePart();
    CErrorReporter().ShowError("%s", message.c_str());
  }

  // Data of the current file: written, answered, and on the last block given its real name.
  void Data(const PACKET_DATA& packet) {
    if (!record_->fileOpen) return;
    const uint32_t length = packet.length < talk::kBlockSize ? packet.length : static_cast<uint32_t>(talk::kBlockSize);
    if (!record_->counters.Take(length)) {
      FileError("More data came than was announced; the file was kept as " + record_->partPath + ".");
      return;
    }
    if (length > 0 && record_->file.Write(packet.payload, length) != length) {
      FileError("Could not write file. (" + record_->partPath + ")");
      return;
    }
    // Answered in order; the answers of one read go out together once it has been handled.
    if (!panel_.Gone() && record_->connection) record_->connection->Queue(packet.type, nullptr, 0);
    const bool last = packet.type == PK_XFER_LAST;
    if (last) Complete();
    Show(last);
  }

  void Complete() {
    record_->file.Close();
    record_->fileOpen = false;
    const talk::Counters& c = record_->counters;
    if (c.fileDone != c.fileSize) {
      char text[MAX_PATH + 128];
      snprintf(text, sizeof text, "%s arrived incomplete and was kept as %s.", record_->finalName.c_str(),
               record_->partPath.c_str());
      InfoBox("(KAV) File Xfer", text, "File");
      return;
    }
    // The real name only now; a file that appeared under it meanwhile is kept too.
    const std::string folder = record_->folder;
    auto taken = [&](const std::string& n) { return FileThere(folder + n); };
    for (int attempt = 0; attempt < 3; ++attempt) {
      const std::string name = talk::FreeName(record_->finalName, taken);
      if (name.empty()) break;
      if (MoveFileA(record_->partPath.c_str(), (folder + name).c_str())) return;
    }
    CErrorReporter().ShowError("Could not rename file. (%s)", record_->partPath.c_str());
  }

  // A file being written is closed under its temporary name: nothing half-written looks whole.
  void ClosePart() {
    if (!record_->receiving || !record_->fileOpen) return;
    record_->file.Close();
    record_->fileOpen = false;
  }

  void Skip() {
    talk::Counters& c = record_->counters;
    if (record_->receiving) {
      c.Skip();
      ClosePart();
    }
    Send(PK_XFER_SKIP, nullptr, 0);
  }

  // ---- Both sides ----

  void Packet(const PACKET_DATA& packet) {
    const size_t length = packet.length < sizeof packet.payload ? packet.length : sizeof packet.payload;
    talk::Counters& c = record_->counters;
    if (!record_->receiving) {
      switch (packet.type) {
        case PK_XFER_NEXT:
          if (!sending_) OpenCurrent();
          return;
        case PK_XFER_BLOCK:
        case PK_XFER_LAST:
          Acknowledged(packet.type);
          return;
        case PK_XFER_SKIP:
          // Only between blocks: blocks in flight already belong to the file.
          if (window_.InFlight() != 0) return;
          c.Skip();
          sending_ = false;
          record_->file.Close();
          NextFile();
          return;
        case PK_XFER_ERROR: {
          proto::Reader r(packet.payload, length);
          if (r.u32() == kFileErrorCode && !r.failed()) {
            sending_ = false;
            InfoBox("(KAV) File Xfer", "The remote user had a file error.\r\n\r\nTransfer aborted.", "File");
          }
          return;
        }
      }
      return;
    }
    switch (packet.type) {
      case PK_XFER_ENTRY: {
        talk::Start start;
        if (started_ || !talk::ParseStart(packet.payload, length, &start)) return;
        started_ = true;
        c = talk::Counters();
        c.totalBytes = start.totalBytes;
        c.fileCount = start.fileCount;
        c.fileIndex = 1;
        record_->startTick = GetTickCount();
        record_->current = start.first;
        c.NextFile(start.first.sizeLow);
        CreateCurrent();
        Show(true);
        return;
      }
      case PK_XFER_NEXT:
        if (!started_ || record_->fileOpen || !talk::ReadFindRecord(packet.payload, length, &record_->current))
          return;
        c.fileIndex += 1;
        c.NextFile(record_->current.sizeLow);
        CreateCurrent();
        Show(true);
        return;
      case PK_XFER_BLOCK:
      case PK_XFER_LAST:
        Data(packet);
        return;
      case PK_XFER_SKIP:
        if (!record_->fileOpen) return;  // our own skip confirmed, or out of step
        c.Skip();
        ClosePart();
        Send(PK_XFER_SKIP, nullptr, 0);
        return;
      case PK_XFER_DONE:
        if (!started_ || done_) return;
        done_ = true;
        SetDlgItemTextA(Window(), IDCANCEL, "Leave");
        Show(true);
        OpenFinished(record_->folder);
        return;
    }
  }

  bool Send(uint16_t type, const void* payload, size_t length) {
    if (panel_.Gone() || !record_->connection) return false;
    return record_->connection->Send(type, payload, static_cast<int>(length));
  }

  // The figures of the display; drawn at most every kDisplayPeriodMs, and always at a
  // boundary, so what shows is the same and a fast link is not held up by painting.
  void Show(bool boundary) {
    const uint32_t now = GetTickCount();
    if (!throttle_.Due(now, boundary)) return;
    const talk::DisplayTexts d = talk::Display(record_->counters, now - record_->startTick);
    SetDlgItemTextA(Window(), IDC_XFER_NAME, record_->current.name);
    SetDlgItemTextA(Window(), IDC_XFER_INDEX, d.fileIndex.c_str());
    SetDlgItemTextA(Window(), IDC_XFER_FILE_DONE, d.fileDone.c_str());
    SetDlgItemTextA(Window(), IDC_XFER_FILE_SIZE, d.fileSize.c_str());
    SetDlgItemTextA(Window(), IDC_XFER_ALL_DONE, d.allDone.c_str());
    SetDlgItemTextA(Window(), IDC_XFER_TOTAL, d.total.c_str());
    SetDlgItemTextA(Window(), IDC_XFER_FILES_LEFT, d.filesLeft.c_str());
    SetDlgItemTextA(Window(), IDC_XFER_BYTES_LEFT, d.bytesLeft.c_str());
    SendMessageA(Item(IDC_XFER_PROGRESS_FILE), PBM_SETPOS, d.filePercent, 0);
    SendMessageA(Item(IDC_XFER_PROGRESS_ALL), PBM_SETPOS, d.allPercent, 0);
    SetDlgItemTextA(Window(), IDC_XFER_RATE, d.rate.c_str());
    UpdateWindow(Window());
  }

  std::string nick_;
  bool sending_ = false;  // sending side: blocks of the current file may go
  bool started_ = false;  // receiving side: the start packet came
  bool done_ = false;
  talk::SendWindow window_;
  talk::DisplayThrottle throttle_{kDisplayPeriodMs};
  ChatPanel panel_{{IDC_XFER_CHAT_TYPING, IDC_XFER_CHAT_DISPLAY, IDC_XFER_CHAT_STATUS}, record_->connection};
};

// ---- KAVFileDone ----

struct DONE_STRUCT {
  char folder[MAX_PATH];
};

class CXferDone : public RecordWindow<DONE_STRUCT> {
 public:
  using RecordWindow::RecordWindow;

 protected:
  void OnInit() override {
    DW_Center(Window(), TRUE);
    SetFocus(Item(IDC_DONE_GOTO));
    SetDlgItemTextA(Window(), IDC_DONE_FOLDER, record_->folder);
  }

  LRESULT OnCommandResult(int id, int, LPARAM) override {
    if (id == IDC_DONE_GOTO) {
      ShellExecuteA(Window(), "open", record_->folder, nullptr, nullptr, SW_SHOWNORMAL);
      return 0;
    }
    if (id == IDCANCEL) {
      CloseWindow();
      return 1;
    }
    return 0;
  }
};

}  // namespace

WNDPROC XferProc() { return &ParloWindow::ProcOf<CXfer>; }
WNDPROC XferDoneProc() { return &ParloWindow::ProcOf<CXferDone>; }

bool OpenTransfer(FILE_XFER_STRUCT* record) {
  if (OpenDialog(PARLO_DLG_XFER, record)) return true;
  delete record;  // no window: the connection ends here rather than hang open
  return false;
}

void OpenFinished(const std::string& folder) {
  auto* record = new DONE_STRUCT();
  snprintf(record->folder, sizeof record->folder, "%s", folder.c_str());
  if (!OpenDialog(PARLO_DLG_XFER_DONE, record)) delete record;
}

}  // namespace parlo
