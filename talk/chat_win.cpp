// The live chat window (KAVChat): the whole window is one chat panel (chatpanel_win.h) that
// follows the window's size; the other side's close is shown and the window stays.
#include <cstdio>
#include <string>

#include "common/connection_win.h"
#include "outside/panes/panes.h"
#include "outside/tether/tether.h"
#include "talk/chatcore.h"
#include "talk/chatpanel_win.h"
#include "talk/parlo_win.h"

namespace parlo {

namespace {

class CChat : public RecordWindow<CHAT_SESSION_STRUCT> {
 public:
  using RecordWindow::RecordWindow;
  ~CChat() override {
    delete record_->connection;
  }

 protected:
  void OnInit() override {
    SetIcon(Window(), "Chat");
    panel_.Init(Window(), 10);
    const std::string nick = NickOf(record_->member);
    char title[96];
    snprintf(title, sizeof title, "[KAV] Chatting with %s", nick.c_str());
    SetWindowTextA(Window(), title);
    // An inviting dialog hands over its connection with what it read past the acceptance (the
    // other side's first keys may have come in the same read); an answering one, its socket.
    CConnection* connection = record_->connection;
    if (!connection) {
      connection = NewPeerConnection(Window());
      connection->SetSocket(static_cast<SOCKET>(record_->socket));
      record_->connection = connection;
    }
    connection->Reattach(Window(), 0, 0);
    ShowConnectionMark(Window(), IDC_CHAT_MARK, connection);
    // Bytes that came before this window listened are taken now.
    PostMessageA(Window(), MSG_SOCKET, static_cast<WPARAM>(connection->GetSocket()), FD_READ);
    SetForegroundWindow(Window());
    DW_Center(Window(), TRUE);
    panel_.SetNick(nick);
    SetFocus(Item(IDC_CHAT_TYPING));
  }

  bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override {
    switch (message) {
      case MSG_SOCKET:
        if (record_->connection && static_cast<SOCKET>(wParam) == record_->connection->GetSocket())
          OnPeerSocket(Window(), lParam, record_->connection, true);
        return true;
      case WM_SIZE:
        if (wParam != SIZE_MINIMIZED) Layout(LOWORD(lParam), HIWORD(lParam));
        return false;
    }
    return false;
  }

  bool OnNotify(const NMHDR& header, LRESULT* result) override { return panel_.OnNotify(header, result); }

  LRESULT OnCommandResult(int id, int code, LPARAM lParam) override {
    if (panel_.OnCommand(id, code, lParam)) return 0;
    if (id == ID_PEER_CLOSED) {
      panel_.PeerClosed();
      InfoBox("(KAV) Chat", "Other party has closed connection.", "Chat");
    }
    return 0;  // Esc does not close a chat; the frame button does
  }

  void OnCloseRequest() override {
    // Closing the socket is how the other side learns that the chat ended.
    delete record_->connection;
    record_->connection = nullptr;
    CloseWindow();
  }

 private:
  void Layout(int w, int h) {
    const talk::ChatLayout l = talk::LayoutChat(w, h);
    MoveWindow(Item(IDC_CHAT_TYPING), l.typing.x, l.typing.y, l.typing.w, l.typing.h, TRUE);
    MoveWindow(Item(IDC_CHAT_STATUS), l.status.x, l.status.y, l.status.w, l.status.h, TRUE);
    InvalidateRect(Item(IDC_CHAT_STATUS), nullptr, TRUE);
    MoveWindow(Item(IDC_CHAT_MARK), l.mark.x, l.mark.y, l.mark.w, l.mark.h, TRUE);
    MoveWindow(Item(IDC_CHAT_DISPLAY), l.display.x, l.display.y, l.display.w, l.display.h, TRUE);
    RECT frame;
    GetWindowRect(Window(), &frame);
    const int width = frame.right - frame.left, height = frame.bottom - frame.top;
    SetWindowRgn(Window(), CreateRoundRectRgn(0, -2, width + 1, height, 16, 16), TRUE);
  }

  ChatPanel panel_{{IDC_CHAT_TYPING, IDC_CHAT_DISPLAY, IDC_CHAT_STATUS}, record_->connection};
};

}  // namespace

WNDPROC ChatProc() { return &ParloWindow::ProcOf<CChat>; }

bool OpenChat(CHAT_SESSION_STRUCT* session) {
  if (OpenDialog(PARLO_DLG_CHAT, session)) return true;
  // No window to chat in: the connection ends here rather than hang open.
  if (session->connection)
    delete session->connection;
  else if (session->socket != 0 && session->socket != static_cast<uintptr_t>(INVALID_SOCKET))
    DS_Close(static_cast<SOCKET>(session->socket));
  delete session;
  return false;
}

}  // namespace parlo
