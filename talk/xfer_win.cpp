// The transfer window (KAVFile), both sides, and the finished dialog (KAVFileDone). The
// protocol is the portable XferEngine (xferengine.h); the window is its host: it owns the
// connection and its timers, the open file, the figures and the boxes, and a small chat
// panel beside the transfer.
#include <winsock2.h>
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/connection_win.h"
#include "outside/panes/panes.h"
#include "talk/chatpanel_win.h"
#include "talk/files_win.h"
#include "talk/parlo_win.h"
#include "talk/xferengine.h"

namespace parlo {

namespace {

constexpr UINT_PTR kStartTimer = 20;
// Retries sending while the socket's buffer is full.
constexpr UINT_PTR kPumpTimer = 21;
// Blocks are read many at a time: under the socket layer of a busy system each call to it
// costs far more than copying a block.
constexpr int kReadAhead = 64 * 1024;
// Looks for a peer gone silent (XferEngine::Tick).
constexpr UINT_PTR kTickTimer = 22;
constexpr UINT kTickMs = 1000;

// KAV.ini [Xfer] IdleTimeout: seconds of silence after which a transfer stops.
uint32_t IdleMs() { return SecondsSettingMs("Xfer", "IdleTimeout", talk::kIdleTimeoutMs); }

class CXfer : public RecordWindow<FILE_XFER_STRUCT>, private talk::XferHost {
 public:
  explicit CXfer(FILE_XFER_STRUCT* record)
      : RecordWindow(record),
        engine_(*this, record->receiving, record->entries, record->folder, record->accepted, IdleMs()) {}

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
    const std::string nick = NickOf(record_->member);
    char text[128];
    snprintf(text, sizeof text, record_->receiving ? "[KAV] Receiving files from %s" : "[KAV] Sending files to %s",
             nick.c_str());
    SetWindowTextA(Window(), text);
    SetForegroundWindow(Window());
    DW_Center(Window(), TRUE);
    SetDlgItemTextA(Window(), IDC_NICK_GOT, nick.c_str());
    snprintf(text, sizeof text, "%ld", static_cast<long>(record_->member.number));
    SetDlgItemTextA(Window(), IDC_NUMBER, text);
    SetDlgItemTextA(Window(), IDC_XFER_ELAPSED, "00:00:00");
    ShowConnectionMark(Window(), IDC_XFER_MARK, record_->connection);
    panel_.SetNick(nick);
    SendMessageA(Item(IDC_XFER_PROGRESS_FILE), PBM_SETRANGE, 0, MAKELPARAM(0, 100));
    SendMessageA(Item(IDC_XFER_PROGRESS_ALL), PBM_SETRANGE, 0, MAKELPARAM(0, 100));
    SetTimer(Window(), kStartTimer, 1, nullptr);
    SetTimer(Window(), kTickTimer, kTickMs, nullptr);
  }

  bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override {
    switch (message) {
      case WM_TIMER:
        if (wParam == kStartTimer) {
          KillTimer(Window(), kStartTimer);
          if (!record_->receiving) engine_.Start();
        } else if (wParam == kPumpTimer) {
          KillTimer(Window(), kPumpTimer);
          engine_.Writable();
        } else if (wParam == kTickTimer) {
          engine_.Tick();
          if (engine_.Over()) KillTimer(Window(), kTickTimer);
        }
        return true;
      case MSG_SOCKET:
        if (record_->connection && static_cast<SOCKET>(wParam) == record_->connection->GetSocket()) {
          if (LOWORD(lParam) == FD_WRITE && HIWORD(lParam) == 0)
            engine_.Writable();
          else
            OnPeerSocket(Window(), lParam, record_->connection, true);
        }
        return true;
      case MSG_XFER_PACKET:
        if (lParam) {
          const auto& packet = *reinterpret_cast<const PACKET_DATA*>(lParam);
          const size_t length = packet.length < sizeof packet.payload ? packet.length : sizeof packet.payload;
          engine_.Packet(packet.type, packet.payload, length);
        }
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
        engine_.Stop();
        InfoBox("(KAV) File Xfer", "Other party has closed connection.", "File");
        return 0;
      case IDC_XFER_SKIP:
        engine_.Skip();
        return 0;
      case IDCANCEL:
        OnCloseRequest();
        return 1;
    }
    return 0;
  }

  void OnCloseRequest() override {
    engine_.Stop();
    CloseWindow();  // the record goes with the window: connection, entries, file
  }

 private:
  // ---- The engine's host ----

  bool PeerOpen() const override { return !panel_.Gone() && record_->connection; }

  // Never a blocking send: a peer that stops reading must not hold up this window.
  bool Send(uint16_t type, const void* payload, size_t length) override {
    return Queue(type, payload, length) && Flush();
  }

  bool Queue(uint16_t type, const void* payload, size_t length) override {
    return record_->connection->Queue(type, payload, static_cast<int>(length));
  }

  // Writes what is queued; while the socket is full, the pump timer tries again.
  bool Flush() override {
    if (!PeerOpen() || !record_->connection->Flush()) return false;
    if (record_->connection->Pending() > 0 && !engine_.Over()) SetTimer(Window(), kPumpTimer, 5, nullptr);
    return true;
  }

  size_t Pending() const override { return record_->connection ? record_->connection->Pending() : 0; }

  bool Exists(const std::string& path) override {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
  }
  bool OpenRead(const std::string& path) override { return record_->file.OpenExisting(path.c_str()); }
  bool CreateNew(const std::string& path) override { return record_->file.CreateNew(path.c_str()); }
  uint32_t Read(void* buffer, uint32_t count) override { return record_->file.Read(buffer, count); }
  uint32_t Write(const void* data, uint32_t count) override { return record_->file.Write(data, count); }
  void CloseFile() override { record_->file.Close(); }
  bool Rename(const std::string& from, const std::string& to) override {
    return MoveFileA(from.c_str(), to.c_str()) != 0;
  }

  uint32_t NowMs() override { return GetTickCount(); }

  void ShowProgress(const std::string& name, const talk::DisplayTexts& d) override {
    SetDlgItemTextA(Window(), IDC_XFER_NAME, name.c_str());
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

  void ShowError(const std::string& text) override { ErrorBox(text); }
  void ShowNotice(const std::string& text) override { InfoBox("(KAV) File Xfer", text.c_str(), "File"); }
  void TransferOver() override { SetDlgItemTextA(Window(), IDCANCEL, "Leave"); }
  void ShowReceived(const std::string& folder, const std::vector<std::string>& names) override {
    OpenFinished(folder, names);
  }

  ChatPanel panel_{{IDC_XFER_CHAT_TYPING, IDC_XFER_CHAT_DISPLAY, IDC_XFER_CHAT_STATUS}, record_->connection};
  talk::XferEngine engine_;
};

// ---- KAVFileDone ----

struct DONE_STRUCT {
  char folder[MAX_PATH];
  std::vector<std::string> files;  // as saved in the folder
};

// Names whose opening runs them as a program rather than showing a document.
bool RunsAsProgram(const std::string& name) {
  static const char* const kPrograms[] = {".exe", ".com", ".bat", ".cmd", ".pif", ".scr", ".vbs", ".vbe",
                                          ".js",  ".jse", ".wsf", ".wsh", ".msi", ".lnk", ".hta", ".cpl"};
  const size_t dot = name.find_last_of('.');
  if (dot == std::string::npos) return false;
  std::string ext = name.substr(dot);
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  for (const char* p : kPrograms)
    if (ext == p) return true;
  return false;
}

class CXferDone : public RecordWindow<DONE_STRUCT> {
 public:
  using RecordWindow::RecordWindow;

 protected:
  void OnInit() override {
    DW_Center(Window(), TRUE);
    SetFocus(Item(IDC_DONE_GOTO));
    SetDlgItemTextA(Window(), IDC_DONE_FOLDER, record_->folder);
    HWND files = Item(IDC_DONE_FILES);
    for (const std::string& name : record_->files) SendMessageA(files, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
    SendMessageA(files, CB_SETCURSEL, 0, 0);
    EnableWindow(files, !record_->files.empty());
    EnableWindow(Item(IDC_DONE_OPEN), !record_->files.empty());
  }

  LRESULT OnCommandResult(int id, int, LPARAM) override {
    if (id == IDC_DONE_GOTO) {
      ShellExecuteA(Window(), "open", record_->folder, nullptr, nullptr, SW_SHOWNORMAL);
      return 0;
    }
    if (id == IDC_DONE_OPEN) {
      OpenChosen();
      return 0;
    }
    if (id == IDCANCEL) {
      CloseWindow();
      return 1;
    }
    return 0;
  }

 private:
  // The chosen file with the program the system has for it; a program from a peer runs only
  // once the member says so.
  void OpenChosen() {
    const LRESULT at = SendMessageA(Item(IDC_DONE_FILES), CB_GETCURSEL, 0, 0);
    if (at < 0 || static_cast<size_t>(at) >= record_->files.size()) return;
    const std::string& name = record_->files[static_cast<size_t>(at)];
    if (RunsAsProgram(name)) {
      const std::string question = name + " is a program. Opening it runs it with everything you may do on this "
                                          "computer.\n\nRun it only if you trust the sender and expected it. Run it now?";
      if (MessageBoxA(Window(), question.c_str(), "(KAV) File Transfer Finished", MB_YESNO | MB_ICONWARNING |
                                                                                      MB_DEFBUTTON2) != IDYES)
        return;
    }
    const std::string path = std::string(record_->folder) + name;
    const auto result = reinterpret_cast<INT_PTR>(ShellExecuteA(Window(), "open", path.c_str(), nullptr,
                                                                record_->folder, SW_SHOWNORMAL));
    if (result <= 32)
      MessageBoxA(Window(), ("Windows has no program to open " + name + ".").c_str(), "(KAV) File Transfer Finished",
                  MB_OK | MB_ICONINFORMATION);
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

void OpenFinished(const std::string& folder, const std::vector<std::string>& names) {
  auto* record = new DONE_STRUCT();
  snprintf(record->folder, sizeof record->folder, "%s", folder.c_str());
  record->files = names;
  if (!OpenDialog(PARLO_DLG_XFER_DONE, record)) delete record;
}

}  // namespace parlo
