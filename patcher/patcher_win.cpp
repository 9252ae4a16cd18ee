// KAVPatch.exe: asks the patch server for the current update, downloads it, checks that the
// publisher signed it, extracts it into a staging folder and only then moves it into place;
// or, when the patcher itself is out of date, stages the new patcher for KAVSP.EXE to install.
// One modal window, driven by two timers and the socket's events.
#include <winsock.h>
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "outside/panes/dialog_win.h"
#include "patcher/acearchive_win.h"
#include "patcher/build.h"
#include "common/install_win.h"
#include "patcher/patcher_ids.h"
#include "patcher/patchsocket_win.h"
#include "proto/patch/patchwire.h"
#include "patcher/patchserver_win.h"
#include "patcher/reporter_win.h"
#include "patcher/updatefile_win.h"
#include "patcher/verify_win.h"

#ifndef KAV_PATCH_SERVER
#define KAV_PATCH_SERVER "127.0.0.1"
#endif

namespace {

constexpr UINT_PTR PATCH_TIMER_RESOLVE = 10;
constexpr UINT_PTR PATCH_TIMER_EXTRACT = 250;
constexpr UINT_PTR PATCH_TIMER_STALL = 11;
constexpr UINT kStallCheckMs = 1000;
// Seconds without a byte from the Patch Server before the patcher gives up ([Patch]
// StallTimeout in KAVPatch.ini): a server that is sending at all sends something every second,
// and a minute is what the client waits for a silent peer too.
constexpr int kStallSeconds = 60;
constexpr int kMaxStallSeconds = 600;
constexpr int CMD_START_DOWNLOAD = 1100;
constexpr INT_PTR kDoneResult = 300;

const char kClientArchive[] = "update.tmp";
const char kPatcherArchive[] = "Patch.tmp";
const char kClientStage[] = "update.stage";
const char kClientStaging[] = "update.stage\\";

// The patcher's settings: "KAVPatch.ini" in the current directory.
class CPatchIni {
 public:
  explicit CPatchIni(CPatchReporter* reporter) : reporter_(reporter) {
    char folder[MAX_PATH] = {};
    GetCurrentDirectoryA(MAX_PATH, folder);
    snprintf(path_, sizeof path_, "%s\\KAVPatch.ini", folder);
  }
  bool Read(const char* section, const char* key, char* out, int size) {
    out[0] = '\0';
    const DWORD n = GetPrivateProfileStringA(section, key, "\x01", out, size, path_);
    if (n == 1 && out[0] == '\x01') {
      out[0] = '\0';
      return false;
    }
    if (n == 0) return reporter_->ReportError("CIni::Read()");
    return lstrcmpiA(out, "NONE") != 0;
  }
  bool Write(const char* section, const char* key, const char* value) {
    if (!WritePrivateProfileStringA(section, key, value, path_)) return reporter_->ReportError("CIni::Write()");
    return true;
  }

 private:
  CPatchReporter* reporter_;
  char path_[MAX_PATH + 16];
};

class CPatchWindow : public panes::CDialog {
 public:
  static std::string FullPath(const char* name) {
    char folder[MAX_PATH] = {};
    GetCurrentDirectoryA(MAX_PATH, folder);
    return std::string(folder) + "\\" + name;
  }
  CPatchWindow(CPatchReporter* reporter, CPatchSocket* socket, const char* host, uint16_t port, int stallSeconds,
               bool fromClient)
      : reporter_(reporter), socket_(socket), host_(host), port_(port), stallMs_(static_cast<DWORD>(stallSeconds) * 1000),
        fromClient_(fromClient) {}
  ~CPatchWindow() override = default;

 protected:
  void OnInit() override {
    RECT work = {}, box = {};
    SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
    GetWindowRect(Window(), &box);
    int x = work.left + ((work.right - work.left) - (box.right - box.left)) / 2;
    int y = work.top + ((work.bottom - work.top) - (box.bottom - box.top)) / 2;
    SetWindowPos(Window(), nullptr, x < 0 ? 0 : x, y < 0 ? 0 : y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    SendDlgItemMessageA(Window(), IDC_PATCH_PROGRESS, PBM_SETRANGE, 0, MAKELPARAM(0, 100));
    SetTimer(Window(), PATCH_TIMER_RESOLVE, 500, nullptr);
    Status("Resolving address...");
    char title[64];
    snprintf(title, sizeof title, "%s (Build %ld)", "KAV Patcher v1.0", static_cast<long>(PatcherBuild()));
    SetWindowTextA(Window(), title);
  }

  bool OnCommand(int id, int code) override {
    if (id == IDCANCEL) {
      EndDialog(Window(), 0);
      return true;
    }
    return false;
  }

  bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override {
    switch (message) {
      case WM_TIMER:
        if (wParam == PATCH_TIMER_RESOLVE) OnResolve();
        if (wParam == PATCH_TIMER_EXTRACT) OnExtract();
        if (wParam == PATCH_TIMER_STALL && GetTickCount() - lastHeard_ >= stallMs_)
          Fail("The Patch Server stopped answering. Nothing was installed.");
        return true;
      case PM_SOCKET:
        OnSocket(WSAGETSELECTEVENT(lParam), WSAGETSELECTERROR(lParam));
        return true;
      case WM_COMMAND:
        if (LOWORD(wParam) == CMD_START_DOWNLOAD) {
          StartDownload(lParam == 1);
          return true;
        }
        return false;
    }
    return false;
  }

 private:
  void Status(const std::string& text) { SetDlgItemTextA(Window(), IDC_PATCH_STATUS, text.c_str()); }

  // Ends the exchange with a message in the status line and offers to try again; otherwise
  // the patcher ends, and the client that started it runs again as it was.
  void Fail(const char* text) {
    KillTimer(Window(), PATCH_TIMER_STALL);
    socket_->Reset();
    update_.Discard();
    download_ = false;
    Status(text);
    const std::string ask = std::string(text) + "\n\nTry again?";
    if (MessageBoxA(Window(), ask.c_str(), "KAVPatch", MB_RETRYCANCEL | MB_ICONWARNING) == IDRETRY) {
      offer_ = patchwire::Offer();
      haveOffer_ = false;
      received_ = 0;
      startTick_ = 0;
      patcherUpdate_ = false;
      connectState_ = 3;
      SendDlgItemMessageA(Window(), IDC_PATCH_PROGRESS, PBM_SETPOS, 0, 0);
      Status("Resolving address...");
      SetTimer(Window(), PATCH_TIMER_RESOLVE, 500, nullptr);
      return;
    }
    if (fromClient_) ShellExecuteA(Window(), "open", FullPath("KAV.exe").c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    EndDialog(Window(), 0);
  }

  const char* ArchiveName() const { return patcherUpdate_ ? kPatcherArchive : kClientArchive; }
  patchwire::UpdateKind Kind() const {
    return patcherUpdate_ ? patchwire::UpdateKind::kPatcher : patchwire::UpdateKind::kClient;
  }
  uint32_t InstalledOfKind() const {
    return patcherUpdate_ ? static_cast<uint32_t>(PatcherBuild()) : InstalledBuild(FullPath("KAV.exe").c_str());
  }

  void OnResolve() {
    KillTimer(Window(), PATCH_TIMER_RESOLVE);
    sockaddr_in address = {};
    if (!socket_->Resolve(host_.c_str(), port_, &address)) {
      socket_->Reset();
      Status("(DNS Error) Failed to resolve address.");
      return;
    }
    connectState_ = 1;
    Status("Connecting..");
    if (!socket_->Connect(Window(), address)) {
      connectState_ = 3;
      Fail("Could not connect to Patch Server.");
      return;
    }
    lastHeard_ = GetTickCount();
    SetTimer(Window(), PATCH_TIMER_STALL, kStallCheckMs, nullptr);
  }

  void OnSocket(int event, int error) {
    lastHeard_ = GetTickCount();
    if (error != 0) {
      if (connectState_ == 1) {
        connectState_ = 3;
        Fail("Could not connect to Patch Server.");
      } else {
        Fail("WinSock error.");
      }
      return;
    }
    switch (event) {
      case FD_CONNECT: {
        connectState_ = 2;
        Status("Connected! Requesting update...");
        uint8_t build[4];
        for (int i = 0; i < 4; ++i) build[i] = static_cast<uint8_t>(PatcherBuild() >> (8 * i));
        socket_->SendPacket(patchwire::kUpdateRequest, build, sizeof build);
        break;
      }
      case FD_READ:
        if (download_) {
          OnStream();
        } else if (!socket_->ReceivePackets([this](uint16_t t, const uint8_t* p, size_t n) { OnPacket(t, p, n); })) {
          Fail("WinSock error.");
        }
        break;
      case FD_CLOSE:
        // The server closing before the whole archive arrived leaves an update that cannot be
        // checked: drop it now rather than wait for Cancel.
        if (download_ && received_ < offer_.size) Fail("The update did not arrive completely. Nothing was installed.");
        break;
    }
  }

  void OnPacket(uint16_t type, const uint8_t* payload, size_t length) {
    switch (type) {
      case patchwire::kClientUpdate:
        socket_->SendPacket(patchwire::kSendUpdate, nullptr, 0);
        break;
      case patchwire::kPatcherUpdate:
        patcherUpdate_ = true;
        socket_->SendPacket(patchwire::kSendUpdate, nullptr, 0);
        break;
      case patchwire::kUpdateOffer: {
        // One offer per exchange: a second would start a second download over the first.
        if (haveOffer_) {
          Fail("The Patch Server offered a second update. Nothing was installed.");
          return;
        }
        haveOffer_ = true;
        const patchwire::OfferError e = patchwire::ParseOffer(payload, length, &offer_);
        if (e != patchwire::OfferError::kOk) {
          Fail(patchwire::OfferErrorText(e));
          return;
        }
        // Checked before a byte is fetched; the signature proves the build after the download.
        const std::string refusal = patchwire::OfferRefusal(offer_, Kind(), InstalledOfKind());
        if (!refusal.empty()) {
          Fail(refusal.c_str());
          return;
        }
        Status(patchwire::SizeText(offer_.size));
        SendMessageA(Window(), WM_COMMAND, CMD_START_DOWNLOAD, patcherUpdate_ ? 1 : 0);
        break;
      }
      default:
        break;
    }
  }

  void StartDownload(bool patcher) {
    if (patcher) reporter_->ShowMessage("This patcher is out of date. Will now download and install new version.");
    patcherUpdate_ = patcher;
    socket_->SendPacket(patchwire::kStartStream, nullptr, 0);
    download_ = true;
    if (!update_.Create(ArchiveName())) {
      reporter_->ReportError("Unable to create %s.", ArchiveName());
      Fail("Unable to save the update.");
    }
  }

  void OnStream() {
    if (startTick_ == 0) startTick_ = GetTickCount();
    uint8_t chunk[4096];
    const int n = socket_->ReceiveRaw(chunk, sizeof chunk);
    if (n <= 0) return;
    // The stream never writes past the size offered: extra bytes are a broken update.
    if (static_cast<uint64_t>(received_) + static_cast<uint64_t>(n) > offer_.size) {
      Fail("The update is larger than announced. Nothing was installed.");
      return;
    }
    if (!update_.Write(chunk, static_cast<DWORD>(n))) {
      reporter_->ReportError("Unable to write %s.", ArchiveName());
      Fail("Unable to save the update.");
      return;
    }
    received_ += static_cast<uint32_t>(n);
    Status(patchwire::ProgressText(received_, offer_.size, GetTickCount() - startTick_));
    SendDlgItemMessageA(Window(), IDC_PATCH_PROGRESS, PBM_SETPOS, patchwire::ProgressPercent(received_, offer_.size), 0);
    if (received_ < offer_.size) return;
    socket_->Reset();
    KillTimer(Window(), PATCH_TIMER_STALL);
    download_ = false;
    // Still held: nothing can change the file between this check and the extraction.
    const VerifyResult v = update_.Verify(Kind(), offer_.build, offer_.signature, PublisherKey());
    if (v != VerifyResult::kGood) {
      Fail(v == VerifyResult::kNoCrypto
               ? "The update could not be checked on this system. Nothing was installed."
               : "The update is not signed by the publisher. Nothing was installed.");
      return;
    }
    Status("Update Received! Extracting files...");
    SetTimer(Window(), PATCH_TIMER_EXTRACT, 500, nullptr);
  }

  void OnExtract() {
    KillTimer(Window(), PATCH_TIMER_EXTRACT);
    const std::string staging = patcherUpdate_ ? PatcherStaging() : kClientStaging;
    // Whatever an earlier run left there would be installed with the release.
    if (!RemoveFolder(staging) || !CreateDirectoryA(staging.c_str(), nullptr)) {
      reporter_->ReportError("Unable to clear %s.", staging.c_str());
      Fail("The update could not be prepared (an old staging folder is in use). Nothing was changed.");
      return;
    }
    int failures = -1;
    {
      CAceArchive archive(reporter_);
      failures = update_.Extract(&archive, staging.c_str());
    }
    update_.Discard();
    if (failures != 0) {
      RemoveFolder(staging);
      Fail("The update could not be extracted. Nothing was changed.");
      return;
    }
    if (patcherUpdate_) {
      // KAVSP is not running: a new copy of it goes in place now, and it installs the rest
      // once this patcher has ended.
      const std::string sp = staging + "KAVSP.EXE";
      if (GetFileAttributesA(sp.c_str()) != INVALID_FILE_ATTRIBUTES)
        MoveFileExA(sp.c_str(), "KAVSP.EXE", MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED);
      Status("Done!");
      ShellExecuteA(Window(), "open", FullPath("KAVSP.EXE").c_str(), nullptr, nullptr, SW_SHOWNORMAL);
      EndDialog(Window(), kDoneResult);
      return;
    }
    std::string failed;
    if (!CommitStaging(".\\", kClientStage, &failed)) {
      RemoveFolder(staging);
      reporter_->ReportError("Unable to install %s.", failed.c_str());
      Fail("The update could not be installed. Your KAV is unchanged.");
      return;
    }
    Status("Done!");
    if (MessageBoxA(Window(), "Would you like to launch your updated KAV now?", "Launch KAV",
                    MB_YESNO | MB_ICONQUESTION) == IDYES)
      ShellExecuteA(Window(), "open", FullPath("KAV.EXE").c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    EndDialog(Window(), kDoneResult);
  }

  static std::string PatcherStaging() { return "patcher.stage\\"; }



  CPatchReporter* reporter_;
  CPatchSocket* socket_;
  std::string host_;
  uint16_t port_;
  CUpdateFile update_;
  patchwire::Offer offer_;
  bool haveOffer_ = false;
  DWORD stallMs_;
  DWORD lastHeard_ = 0;
  bool fromClient_;
  uint32_t received_ = 0;
  DWORD startTick_ = 0;
  bool patcherUpdate_ = false;
  bool download_ = false;
  int connectState_ = 3;
};

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int) {
  // KAVSP waits for this to go before it replaces the patcher's files.
  HANDLE running = CreateMutexA(nullptr, TRUE, "KAVPatchRunning");
  // A commit cut short is finished or rolled back before anything else: KAV starts the patcher
  // for that when it finds the journal, and the member may start the patcher on its own.
  const Recovery recovered = RecoverCommit(".\\", kRecoverWaitMs);
  INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&controls);
  {
    CPatchReporter reporter;
    CPatchSocket socket(&reporter);
    CPatchIni settings(&reporter);
    char folder[MAX_PATH] = {};
    GetCurrentDirectoryA(MAX_PATH, folder);
    const PatchServer server = FindPatchServer(folder, KAV_PATCH_SERVER, "");
    char host[100] = {};
    if (!server.fromClient && !settings.Read("Servers", "1", host, sizeof host))
      settings.Write("Servers", "1", KAV_PATCH_SERVER);
    if (recovered == Recovery::kUnreadable)
      reporter.ShowMessage("The journal of an earlier update could not be read. Nothing was changed; it was kept as "
                           "update.journal.bad.");
    if (recovered == Recovery::kFailed) {
      // A new commit would write over the journal of the one still to undo.
      reporter.ShowMessage("An earlier update was cut short and some file of KAV is still in use. Close KAV and start "
                           "the patcher again to put it back.");
    } else if (lstrcmpiA(commandLine, "/recover") == 0) {
      // Started by KAV, which found the journal and ended: KAV runs again, whole.
      ShellExecuteA(nullptr, "open", CPatchWindow::FullPath("KAV.exe").c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    } else {
      char stall[16] = {};
      const int seconds = settings.Read("Patch", "StallTimeout", stall, sizeof stall) ? atoi(stall) : 0;
      CPatchWindow window(&reporter, &socket, server.host.c_str(), server.port, seconds >= 1 && seconds <= kMaxStallSeconds ? seconds : kStallSeconds,
                          lstrcmpiA(commandLine, "/client") == 0);
      window.RunModal(instance, IDD_PATCHER, nullptr);
    }
  }
  WSACleanup();
  DeleteFileA(kClientArchive);
  DeleteFileA(kPatcherArchive);
  RemoveFolder(kClientStaging);
  if (running) {
    ReleaseMutex(running);
    CloseHandle(running);
  }
  return 0;
}
