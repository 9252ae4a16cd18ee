// The "KAV Server" dialog (DZ_ChooseServer): the member names the server, and it is kept only
// once it answered as a KAV server does.
#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <string>

#include "outside/panes/dialog_win.h"
#include "proto/text.h"
#include "wizards/enrol.h"
#include "wizards/enrol_state_win.h"
#include "wizards/resource.h"
#include "wizards/server_rules.h"
#include "wizards/servercheck_win.h"

namespace enrol {

namespace {

// Numbers from WM_APP up are left to applications, so these cannot clash with the system's own
// messages.
constexpr UINT WM_CHECK_CONNECT = WM_APP + 70;
constexpr UINT WM_CHECK_SOCKET = WM_APP + 71;
constexpr UINT_PTR kCheckTimer = 70;

// Asks for a server and keeps it only after a check. OK parses the fields into wanted_ and
// wantedPort_ and starts check_; its messages come back through OnMessage, and the one that ends
// the check leads to Checked, which closes the dialog or shows the reason and lets the member try
// again.
class CServerDialog : public panes::CDialog {
 public:
  CServerDialog(std::string host, uint16_t port, std::string key)
      : host_(std::move(host)), port_(port), key_(std::move(key)) {}

  const std::string& host() const { return host_; }
  uint16_t port() const { return port_; }

 protected:
  void OnInit() override {
    // The check needs the window its messages and timer go to, so it is made here and not in the
    // constructor.
    check_ = std::make_unique<CServerCheck>(Window(), WM_CHECK_CONNECT, WM_CHECK_SOCKET, kCheckTimer);
    SendDlgItemMessageA(Window(), IDC_SERVER_HOST, EM_LIMITTEXT, kServerHostMax, 0);
    SendDlgItemMessageA(Window(), IDC_SERVER_PORT, EM_LIMITTEXT, 5, 0);
    SetDlgItemTextA(Window(), IDC_SERVER_HOST, host_.c_str());
    SetDlgItemTextA(Window(), IDC_SERVER_PORT, std::to_string(port_).c_str());
    Status("The KAV server this copy of KAV signs in to.");
  }

  bool OnCommand(int id, int) override {
    if (id == IDCANCEL) {
      // A check may still be running: its destructor stops the timer and closes the connection
      // before the dialog ends.
      check_.reset();
      End(IDCANCEL);
      return true;
    }
    // OK during a check is swallowed, so a second one cannot start over the first. Other ids are
    // left unhandled.
    if (id != IDOK || check_->Running()) return id == IDOK;
    std::string why;
    if (!ParseServerChoice(Text(IDC_SERVER_HOST), Text(IDC_SERVER_PORT), &wanted_, &wantedPort_, &why)) {
      Status(why);
      return true;
    }
    Busy(true);
    Status("Checking " + wanted_ + ":" + std::to_string(wantedPort_) + "...");
    check_->Start(wanted_, wantedPort_, key_);
    return true;
  }

  bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override {
    *result = 0;
    bool ended = false;
    if (message == WM_CHECK_CONNECT) ended = check_->OnConnectResult(wParam, lParam);
    else if (message == WM_CHECK_SOCKET) ended = check_->OnSocket(wParam, lParam);
    else if (message == WM_TIMER) ended = check_->OnTimer(wParam);
    else return false;
    // The handlers return true just for the message that ends a running check, so Checked runs
    // once per check.
    if (ended) Checked();
    return true;
  }

 private:
  std::string Text(int id) const {
    // Zeroed, so a read that fails gives an empty text, which the parser then refuses.
    char text[256] = {};
    GetDlgItemTextA(Window(), id, text, sizeof text);
    return text;
  }
  void Status(const std::string& text) { SetDlgItemTextA(Window(), IDC_SERVER_STATUS, text.c_str()); }
  void Busy(bool busy) {
    for (int id : {IDOK, IDC_SERVER_HOST, IDC_SERVER_PORT}) EnableWindow(GetDlgItem(Window(), id), !busy);
  }

  void Checked() {
    // Comes before SetFocus below, since a disabled field cannot take the focus.
    Busy(false);
    if (check_->Result() == ServerCheck::kOk) {
      host_ = wanted_;
      port_ = wantedPort_;
      End(IDOK);
      return;
    }
    Status(ServerCheckText(check_->Result(), wanted_, wantedPort_, check_->Detail()));
    SetFocus(GetDlgItem(Window(), IDC_SERVER_HOST));
  }

  std::string host_;
  uint16_t port_;
  std::string key_;
  // The server being checked. It replaces host_ and port_ only on kOk, so a failed try leaves the
  // old choice in place.
  std::string wanted_;
  uint16_t wantedPort_ = 0;
  // Null until OnInit, and again after a cancel.
  std::unique_ptr<CServerCheck> check_;
};

}  // namespace

}  // namespace enrol

// Writes to host and port only when the dialog ended with OK; after a cancel both still hold the
// caller's values. A null key is passed on as an empty one.
extern "C" ENROL_API BOOL ENROL_CALL DZ_ChooseServer(HWND parent, char* host, int hostSize, unsigned short* port,
                                                     const char* key) {
  if (host == nullptr || hostSize < 1 || port == nullptr) return FALSE;
  // strnlen stops at hostSize, so a buffer without a terminator is not read past its end.
  enrol::CServerDialog dialog(std::string(host, strnlen(host, static_cast<size_t>(hostSize))), *port,
                              key ? key : "");
  if (dialog.RunModal(enrol::g_instance, IDD_SERVER, parent) != IDOK) return FALSE;
  kav::CopyText(host, static_cast<size_t>(hostSize), dialog.host().c_str());
  *port = dialog.port();
  return TRUE;
}
