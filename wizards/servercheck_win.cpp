/*
 * Runs one server check at a time, driven by messages from the owning window. Start opens the
 * connection and sets the timer, OnConnectResult announces the build on the new socket, and
 * OnSocket judges the first packet that comes back. Each outcome goes through End, which clears
 * running_, so messages that arrive late no longer change the result.
 */
#include "wizards/servercheck_win.h"

#include "outside/tether/tether.h"
#include "proto/packet.h"
#include "proto/records.h"

namespace enrol {

CServerCheck::CServerCheck(HWND window, UINT connectMsg, UINT socketMsg, UINT_PTR timerId)
    : window_(window), timerId_(timerId), connection_(std::make_unique<CConnection>(window, connectMsg, socketMsg)) {}

CServerCheck::~CServerCheck() {
  KillTimer(window_, timerId_);
  connection_->Close();
}

void CServerCheck::Start(const std::string& host, uint16_t port, const std::string& key) {
  connection_->Close();
  running_ = true;
  // Otherwise a reason from an earlier check could appear beside the new result.
  detail_.clear();
  SetTimer(window_, timerId_, kTimeoutMs, nullptr);
  connection_->ConnectTls(host.c_str(), port, key.c_str());
}

// Returns true in every case, so a handler can pass it straight on as its own "the check has
// ended".
bool CServerCheck::End(ServerCheck result) {
  KillTimer(window_, timerId_);
  connection_->Close();
  running_ = false;
  result_ = result;
  return true;
}

bool CServerCheck::OnConnectResult(WPARAM code, LPARAM value) {
  if (!running_) {
    // A connection made after the check ended (cancelled or timed out) is nobody's.
    if (code == DS_CONNECTED) DS_Close(static_cast<SOCKET>(value));
    return false;
  }
  switch (code) {
    case DS_CONNECTED: {
      connection_->SetSocket(static_cast<SOCKET>(value));
      const BUILD_STRUCT build = {KAV_BUILD};
      // False here means the check goes on: the server's answer is still to come.
      if (!connection_->Send(PK_BUILD, &build, sizeof(build))) return End(ServerCheck::kRefused);
      return false;
    }
    case DS_NOT_RESOLVED:
      return End(ServerCheck::kNotFound);
    case DS_TLS_FAILED:
      return End(ServerCheck::kNotKav);
    case DS_NOT_VERIFIED:
    case DS_BAD_PIN: {
      char why[256] = {};
      DS_TlsRefusal(window_, why, sizeof(why));
      End(ServerCheck::kNotVerified);
      detail_ = why;
      return true;
    }
    default:
      return End(ServerCheck::kRefused);
  }
}

bool CServerCheck::OnSocket(WPARAM socket, LPARAM event) {
  // Also drops messages still queued for the socket of an earlier connection.
  if (!running_ || static_cast<SOCKET>(socket) != connection_->GetSocket() || connection_->GetSocket() == 0)
    return false;
  PACKET_DATA packet;
  // The body returns at once, so the first whole packet alone decides.
  while (connection_->Receive(&packet)) {
    const bool kav = packet.type == PK_GREETING || packet.type == PK_OUTDATED;
    return End(kav ? ServerCheck::kOk : ServerCheck::kNotKav);
  }
  // Closed, or failed, before a whole packet came: whatever it is, it does not speak KAV.
  if (WSAGETSELECTERROR(event) != 0 || WSAGETSELECTEVENT(event) == FD_CLOSE) return End(ServerCheck::kNotKav);
  return false;
}

bool CServerCheck::OnTimer(UINT_PTR id) {
  // The owner hands over every WM_TIMER it gets, so another timer's id must not end the check.
  if (id != timerId_ || !running_) return false;
  return End(ServerCheck::kNotKav);
}

}  // namespace enrol
