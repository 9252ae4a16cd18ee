// The call an inviting dialog (a chat invitation, a file offer) places to the other member's
// client: the status line while it connects, the connection to the member's peer port, and
// the box when nobody answers there.
#pragma once
#include <winsock2.h>
#include <windows.h>

#include <cstdio>

#include "common/connection_win.h"
#include "common/peer_win.h"
#include "talk/parlo_win.h"

namespace parlo {

// A dialog whose record R holds the member and the call's connection (which the dialog may
// hand on). It passes its messages to OnCallMessage first and says what it offers in OnCalled.
template <class R>
class CallingWindow : public RecordWindow<R> {
 public:
  // `caption` and `iconName` are those of the dialog's boxes; `notSent` ends the box for a
  // member who could not be verified ("the invitation was not sent.").
  CallingWindow(R* record, const char* caption, const char* iconName, const char* notSent)
      : RecordWindow<R>(record), caption_(caption), iconName_(iconName), notSent_(notSent) {}

 protected:
  // The call's outcome comes as MSG_CONNECTED, then its socket's news as MSG_SOCKET.
  void Call() {
    SetDlgItemTextA(this->Window(), IDC_STATUS, "Connecting to user...");
    this->record_->connection = NewPeerConnection(this->Window());
    in_addr at;
    at.s_addr = this->record_->member.address;
    this->record_->connection->ConnectPeer(inet_ntoa(at), PeerPort(), this->record_->member.number);
  }

  // True when `message` was the call's. A call nobody answered closes the dialog after the box.
  bool OnCallMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_TIMER && wParam == kReplyTimer) {
      KillTimer(this->Window(), kReplyTimer);
      char text[96];
      snprintf(text, sizeof text, "No answer came within %u seconds.", ReplyTimeoutMs() / 1000);
      InfoBox(caption_, text, iconName_);
      this->CloseWindow();
      return true;
    }
    if (message == MSG_SOCKET) {
      CConnection* connection = this->record_->connection;
      if (connection && static_cast<SOCKET>(wParam) == connection->GetSocket())
        OnPeerSocket(this->Window(), lParam, connection, false);
      return true;
    }
    if (message != MSG_CONNECTED) return false;
    if (!this->record_->connection) return true;
    if (wParam < 1000) {
      char refused[256];
      const char* nick = this->record_->member.nick;
      InfoBox(caption_,
              PeerRefusalText(wParam, nick[0] ? nick : "The member", notSent_, refused, sizeof refused)
                  ? refused
                  : "Could not connect. User has gone offline.",
              iconName_);
      this->CloseWindow();
      return true;
    }
    this->record_->connection->SetSocket(static_cast<SOCKET>(lParam));
    OnCalled(static_cast<SOCKET>(lParam));
    // The other member may never answer: the dialog does not wait for ever.
    SetTimer(this->Window(), kReplyTimer, ReplyTimeoutMs(), nullptr);
    return true;
  }

  // The call got through: the connection holds `socket` now.
  virtual void OnCalled(SOCKET socket) = 0;

 private:
  static constexpr UINT_PTR kReplyTimer = 30;

  const char* caption_;
  const char* iconName_;
  const char* notSent_;
};

}  // namespace parlo
