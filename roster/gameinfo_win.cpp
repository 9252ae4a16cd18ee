// The game information dialogs. A request connects to the contact's client on the peer port,
// sends the game information request and takes the contact's 320-byte answer; the answer is
// kept on the contact so that reopening shows it at once. Every request ends, with the answer
// or a message: a peer that errs or stays silent is not waited for beyond the time-out.
#include "roster/gameinfo_win.h"

#include <cstdio>
#include <cstring>

#include "common/error.h"
#include "common/peer_win.h"
#include "proto/mainmsg.h"
#include "outside/panes/panes.h"
#include "outside/tether/tether.h"
#include "roster/dialog_win.h"
#include "roster/gameinfo_res.h"
#include "proto/game.h"
#include "roster/rollo.h"

namespace rollo {

namespace {

constexpr unsigned short kPeerPort = 2655;
constexpr INT_PTR kEnded = 10;

class CGameInfoDialog : public CModalDialog {
 public:
  CGameInfoDialog(const USER_INFO_STRUCT& contact, proto::GameDialog kind, HWND host, UINT waitMs)
      : contact_(contact), kind_(kind), host_(host), waitMs_(waitMs) {}

  INT_PTR Show() { return Run(kind_ == proto::GameDialog::kQuake2 ? IDD_GAMEINFO_QUAKE2 : IDD_GAMEINFO_SUBSPACE, nullptr); }

 protected:
  void OnInit() override {
    DW_Center(Window(), TRUE);
    SetStatus("Ready.");
    GAME_INFO known;
    if (Engine() && Engine()->GameInfoOf(contact_.number, &known)) {
      Fill(known);
    } else {
      SetTimer(Window(), kGameInfoRequestTimer, 1, nullptr);
    }
    char number[16];
    snprintf(number, sizeof number, "%d", static_cast<int>(contact_.number));
    SetDlgItemTextA(Window(), IDC_GI_NUMBER, number);
    char nick[sizeof contact_.nick + 1] = {};
    memcpy(nick, contact_.nick, sizeof contact_.nick);
    SetDlgItemTextA(Window(), IDC_GI_NICK, nick);
  }

  bool OnCommand(int id, int) override {
    switch (id) {
      case IDC_GI_JOIN:
        Join();
        return true;
      case IDC_GI_UPDATE:
        Request();
        return true;
      case IDCANCEL:
        End(kEnded);
        return true;
      default:
        return false;
    }
  }

  bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT*) override {
    switch (message) {
      case WM_TIMER:
        if (wParam == kGameInfoWaitTimer) {
          if (requesting_) Ended("No answer from user.");
          return true;
        }
        if (wParam != kGameInfoRequestTimer) return false;
        KillTimer(Window(), kGameInfoRequestTimer);
        Request();
        return true;
      case kGameInfoConnected:
        OnConnected(wParam, lParam);
        return true;
      case kGameInfoSocket:
        OnSocket(static_cast<SOCKET>(wParam), LOWORD(lParam), HIWORD(lParam));
        return true;
      default:
        return false;
    }
  }

  void OnDestroy() override { CloseSocket(); }

 private:
  void SetStatus(const char* text) { SetDlgItemTextA(Window(), IDC_GI_STATUS, text); }
  void EnableUpdate(bool on) { EnableWindow(Item(IDC_GI_UPDATE), on ? TRUE : FALSE); }

  void Fill(const GAME_INFO& info) {
    const proto::GameTexts t = proto::TextsOf(info);
    if (kind_ == proto::GameDialog::kQuake2) {
      SetDlgItemTextA(Window(), IDC_GI_SERVER, t.server.c_str());
      SetDlgItemTextA(Window(), IDC_GI_GAME, t.game.c_str());
      SetDlgItemTextA(Window(), IDC_GI_MAP, t.map.c_str());
      SetDlgItemTextA(Window(), IDC_GI_ADDRESS, t.address.c_str());
      SetDlgItemTextA(Window(), IDC_GI_USERS, t.users.c_str());
    } else {
      SetDlgItemTextA(Window(), IDC_GI_ZONE, t.server.c_str());
      SetDlgItemTextA(Window(), IDC_GI_PLAYER, t.game.c_str());
    }
  }

  void Request() {
    CloseSocket();
    EnableUpdate(false);
    have_ = 0;
    requesting_ = true;
    SetTimer(Window(), kGameInfoWaitTimer, waitMs_, nullptr);
    const std::string host = proto::DottedAddress(contact_.address);
    DS_ConnectPeer(Window(), kGameInfoConnected, kGameInfoSocket, host.c_str(), kPeerPort, contact_.number);
    SetStatus("Connecting to user...");
  }

  // The request is over, with `status` said; Update may ask again.
  void Ended(const char* status) {
    KillTimer(Window(), kGameInfoWaitTimer);
    requesting_ = false;
    CloseSocket();
    SetStatus(status);
    EnableUpdate(true);
  }

  void OnConnected(WPARAM code, LPARAM socket) {
    if (!requesting_) {  // a connect that came after its request had ended
      if (code >= 1000) DS_Close(static_cast<SOCKET>(socket));
      return;
    }
    if (code < 1000) {
      char refused[256];
      Ended(PeerRefusalText(code, contact_.nick, "nothing was asked.", refused, sizeof refused) ? refused
                                                                                            : "Could not connect!");
      return;
    }
    socket_ = static_cast<SOCKET>(socket);
    SetStatus("Sending Request...");
    DS_WPacketE(socket_, PK_GAME_INFO_REQUEST, nullptr, 0, 0, 0);
  }

  void OnSocket(SOCKET socket, WORD event, WORD error) {
    if (socket != socket_ || socket_ == INVALID_SOCKET) return;  // an earlier request's
    if (error != 0) {
      Ended("Connection to user failed!");
      return;
    }
    if (event != FD_READ && event != FD_CLOSE) return;
    // The answer may come in pieces: it is gathered until it is whole.
    const int got = DS_Recv(socket_, reinterpret_cast<char*>(answer_) + have_, static_cast<int>(sizeof answer_ - have_));
    if (got < 0) {
      if (WSAGetLastError() != WSAEWOULDBLOCK) Ended("Connection to user failed!");
      return;  // otherwise nothing to read yet
    }
    if (got > 0) {
      have_ += static_cast<size_t>(got);
      if (have_ < sizeof answer_) return;
      GAME_INFO info;
      proto::ReadGameInfo(answer_, sizeof answer_, &info);
      if (Engine()) Engine()->SetGameInfo(contact_.number, info);
      Fill(info);
      Ended("Got Information!");
    } else {
      // Closed: no answer, or one too short to take.
      Ended("No information available.");
    }
  }

  void Join() {
    GAME_INFO info;
    const bool known = Engine() && Engine()->GameInfoOf(contact_.number, &info);
    // Only a record naming a server a game can be pointed at is joined (SubSpace needs none).
    if (!known || (kind_ == proto::GameDialog::kQuake2 && !proto::JoinableServer(info))) {
      CErrorReporter().ShowInfo("No game information.");
      return;
    }
    if (Engine()) Engine()->SetGameInfo(0, info);
    const LPARAM game = kind_ == proto::GameDialog::kQuake2 ? STATUS_QUAKE2 : STATUS_SUBSPACE;
    if (host_ != nullptr) SendMessageA(host_, MM_JOINGAME, reinterpret_cast<WPARAM>(&info), game);
    End(kEnded);
  }

  void CloseSocket() {
    if (socket_ != INVALID_SOCKET) DS_Close(socket_);
    socket_ = INVALID_SOCKET;
  }

  USER_INFO_STRUCT contact_;
  proto::GameDialog kind_;
  HWND host_;
  const UINT waitMs_;
  bool requesting_ = false;  // from Request until the request has ended
  SOCKET socket_ = INVALID_SOCKET;
  uint8_t answer_[sizeof(GAME_INFO)] = {};
  size_t have_ = 0;
};

}  // namespace

void ShowGameInfoDialog(const USER_INFO_STRUCT& contact, uint16_t status, HWND host, UINT waitMs) {
  const proto::GameDialog kind = proto::GameDialogFor(status);
  if (kind == proto::GameDialog::kNone) return;
  CGameInfoDialog dialog(contact, kind, host, waitMs);
  dialog.Show();
}

}  // namespace rollo

extern "C" void DU_GameInfo(GAME_INFO* info, unsigned long number) {
  if (info != nullptr && rollo::Engine()) rollo::Engine()->SetGameInfo(static_cast<uint32_t>(number), *info);
}
