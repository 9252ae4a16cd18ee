// The live chat window (KAVChat): every key pressed in the typing pane goes to the other side
// at once and shows in its display pane; focus changes tell the other side whether the user
// is looking; the other side's close is shown and the window stays.
#include <richedit.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/connection_win.h"
#include "outside/panes/panes.h"
#include "talk/chatcore.h"
#include "talk/chatkeys_win.h"
#include "talk/parlo_win.h"

namespace parlo {

bool SendKeyDown(HWND window, CConnection* connection, WPARAM key, LPARAM keyData) {
  BYTE state[256] = {};
  GetKeyboardState(state);
  WORD produced[2] = {};
  const int count = ToAscii(static_cast<UINT>(key), (keyData >> 16) & 0xff, state, produced, 0);
  uint8_t payload[talk::kLargestPayload];
  size_t length = talk::TranslatedKeyPayload(count, reinterpret_cast<const char*>(produced), payload, sizeof payload);
  const bool ctrl = GetKeyState(VK_CONTROL) < 0 || GetAsyncKeyState(VK_CONTROL) < 0;
  if (ctrl && key == 'V') {
    switch (PastePayload(window, count, payload, sizeof payload, &length)) {
      case Paste::kTooLong:
        return false;
      case Paste::kText:
      case Paste::kNone:
        break;
    }
  }
  return length > 0 && SendNow(connection, PK_CHAT_KEY, payload, static_cast<int>(length));
}

Paste PastePayload(HWND window, int count, uint8_t* payload, size_t size, size_t* length) {
  if (!OpenClipboard(window)) return Paste::kNone;
  Paste result = Paste::kNone;
  if (HANDLE data = GetClipboardData(CF_TEXT)) {
    if (const char* text = static_cast<const char*>(GlobalLock(data))) {
      const size_t held = GlobalSize(data);
      size_t n = 0;
      while (n < held && text[n] != 0) ++n;
      if (!talk::PasteFits(n)) {
        result = Paste::kTooLong;
      } else {
        *length = talk::KeyPayload(count, text, n, payload, size);
        result = Paste::kText;
      }
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  if (result == Paste::kTooLong) InfoBox("(KAV) Chat", "Can't paste more than 2KB.", "Chat");
  return result;
}

void ShowKey(HWND display, const uint8_t* payload, size_t length) {
  talk::KeyPacket key;
  if (!talk::ParseKey(payload, length, &key)) return;
  switch (talk::ShowOf(key)) {
    case talk::KeyShow::kBackspace:
      BackspaceAtEnd(display);
      break;
    case talk::KeyShow::kNewLine:
      AppendPlain(display, "\r\n", talk::kDisplayLimit);
      break;
    case talk::KeyShow::kAppend:
      AppendPlain(display, key.text, talk::kDisplayLimit);
      break;
    case talk::KeyShow::kIgnore:
      break;
  }
}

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
    HWND typing = Item(IDC_CHAT_TYPING), display = Item(IDC_CHAT_DISPLAY);
    StylePane(typing, 10);
    StylePane(display, 10);
    SendMessageA(typing, EM_SETEVENTMASK, 0, ENM_KEYEVENTS);
    SendMessageA(display, EM_SETEVENTMASK, 0, 0);
    nick_ = NickOf(record_->member);
    char title[96];
    snprintf(title, sizeof title, "[KAV] Chatting with %s", nick_.c_str());
    SetWindowTextA(Window(), title);
    auto* connection = new CConnection(Window(), MSG_CONNECTED, MSG_SOCKET);
    connection->SetSocket(static_cast<SOCKET>(record_->socket));
    record_->connection = connection;
    connection->Reattach(nullptr, 0, 0);
    // Bytes that came before this window listened are taken now.
    PostMessageA(Window(), MSG_SOCKET, static_cast<WPARAM>(record_->socket), FD_READ);
    SetForegroundWindow(Window());
    DW_Center(Window(), TRUE);
    SetDlgItemTextA(Window(), IDC_CHAT_STATUS, nick_.c_str());
    SetFocus(typing);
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

  bool OnNotify(const NMHDR& header, LRESULT* result) override {
    if (header.idFrom != IDC_CHAT_TYPING || header.code != EN_MSGFILTER) return false;
    const auto& filter = reinterpret_cast<const MSGFILTER&>(header);
    *result = 0;
    if (filter.msg == WM_KEYDOWN) {
      if (!gone_) SendKeyDown(Window(), record_->connection, filter.wParam, filter.lParam);
      HWND typing = Item(IDC_CHAT_TYPING);
      CaretToEnd(typing);
      SendMessageA(typing, EM_SCROLLCARET, 0, 0);
    }
    return true;
  }

  LRESULT OnCommandResult(int id, int code, LPARAM lParam) override {
    switch (id) {
      case IDC_CHAT_TYPING:
        if (code == EN_SETFOCUS) Send(PK_CHAT_BACK);
        if (code == EN_KILLFOCUS) Send(PK_CHAT_AWAY);
        return 0;
      case PK_CHAT_KEY:
        if (const PACKET_DATA* packet = PacketOf(lParam)) {
          const size_t length = packet->length < sizeof packet->payload ? packet->length : sizeof packet->payload;
          ShowKey(Item(IDC_CHAT_DISPLAY), packet->payload, length);
        }
        return 0;
      case PK_CHAT_AWAY:
        Status(" (User is Away)");
        return 0;
      case PK_CHAT_BACK:
        Status("");
        return 0;
      case ID_PEER_CLOSED:
        gone_ = true;
        Status(" (User Disconnected)");
        InfoBox("(KAV) Chat", "Other party has closed connection.", "Chat");
        return 0;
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
  void Send(unsigned short type) {
    if (!gone_) SendNow(record_->connection, type, nullptr, 0);
  }

  void Status(const char* state) {
    SetDlgItemTextA(Window(), IDC_CHAT_STATUS, (nick_ + state).c_str());
  }

  void Layout(int w, int h) {
    const talk::ChatLayout l = talk::LayoutChat(w, h);
    MoveWindow(Item(IDC_CHAT_TYPING), l.typing.x, l.typing.y, l.typing.w, l.typing.h, TRUE);
    MoveWindow(Item(IDC_CHAT_STATUS), l.status.x, l.status.y, l.status.w, l.status.h, TRUE);
    InvalidateRect(Item(IDC_CHAT_STATUS), nullptr, TRUE);
    MoveWindow(Item(IDC_CHAT_DISPLAY), l.display.x, l.display.y, l.display.w, l.display.h, TRUE);
    RECT frame;
    GetWindowRect(Window(), &frame);
    const int width = frame.right - frame.left, height = frame.bottom - frame.top;
    SetWindowRgn(Window(), CreateRoundRectRgn(0, -2, width + 1, height, 16, 16), TRUE);
  }

  std::string nick_;
  bool gone_ = false;
};

}  // namespace

WNDPROC ChatProc() { return &ParloWindow::ProcOf<CChat>; }

bool OpenChat(CHAT_SESSION_STRUCT* session) {
  if (OpenDialog(PARLO_DLG_CHAT, session)) return true;
  // No window to chat in: the connection ends here rather than hang open.
  if (session->socket != 0 && session->socket != static_cast<uintptr_t>(INVALID_SOCKET))
    closesocket(static_cast<SOCKET>(session->socket));
  delete session;
  return false;
}

}  // namespace parlo
