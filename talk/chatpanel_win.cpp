/*
 * Carries keys between the panes and the connection. A key-down in the typing pane arrives at
 * OnNotify, goes to SendKeyDown, which translates it or takes the clipboard's text, and leaves
 * through SendNow. Received packets come in through OnCommand, and ShowKey applies their keys to
 * the display pane. Init has to run first, since the other methods find the controls through the
 * dialog it stores. PeerClosed sets a flag that nothing here clears, and it stops all later
 * sending.
 */
#include "talk/chatpanel_win.h"

#include <richedit.h>

#include "common/connection_win.h"
#include "talk/chatcore.h"
#include "talk/chatkeys_win.h"
#include "talk/parlo_win.h"

namespace parlo {

bool SendKeyDown(HWND window, CConnection* connection, WPARAM key, LPARAM keyData) {
  BYTE state[256] = {};
  GetKeyboardState(state);
  WORD produced[2] = {};
  // Bits 16 to 23 of a key message's lParam are the scan code. ToAscii answers -1 for a dead key,
  // 0 for no character and 2 when a waiting accent did not combine with the key.
  const int count = ToAscii(static_cast<UINT>(key), (keyData >> 16) & 0xff, state, produced, 0);
  uint8_t payload[talk::kLargestPayload];
  size_t length = talk::TranslatedKeyPayload(count, reinterpret_cast<const char*>(produced), payload, sizeof payload);
  const bool ctrl = GetKeyState(VK_CONTROL) < 0 || GetAsyncKeyState(VK_CONTROL) < 0;
  if (ctrl && key == 'V') {
    // PastePayload replaces the payload and length only for kText, so after kNone the key
    // translated above is what goes out.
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
      // The block may be larger than its text, and its size bounds the search should no NUL be
      // there.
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
  // Shown once the clipboard is closed, so that a box waiting for the user does not keep other
  // programs out of it.
  if (result == Paste::kTooLong) InfoBox("(KAV) Chat", "Can't paste more than 2KB.", "Chat");
  return result;
}

void ShowKey(HWND display, const uint8_t* payload, size_t length) {
  talk::KeyPacket key;
  // A malformed packet is dropped and the pane stays as it was.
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

void ChatPanel::Init(HWND dialog, int points) {
  dialog_ = dialog;
  HWND typing = Item(ids_.typing), display = Item(ids_.display);
  StylePane(typing, points);
  StylePane(display, points);
  // Without this mask the rich edit sends no EN_MSGFILTER for keys, and OnNotify would have
  // nothing to send.
  SendMessageA(typing, EM_SETEVENTMASK, 0, ENM_KEYEVENTS);
  SendMessageA(display, EM_SETEVENTMASK, 0, 0);
}

void ChatPanel::SetNick(const std::string& nick) {
  nick_ = nick;
  Status("");
}

bool ChatPanel::OnNotify(const NMHDR& header, LRESULT* result) {
  if (header.idFrom != static_cast<UINT_PTR>(ids_.typing) || header.code != EN_MSGFILTER) return false;
  // Only an EN_MSGFILTER header is the start of a MSGFILTER, so the cast depends on the test
  // above.
  const auto& filter = reinterpret_cast<const MSGFILTER&>(header);
  *result = 0;
  if (filter.msg == WM_KEYDOWN) {
    // The zero result lets the control process the key itself, so typing still works locally after
    // the other side has gone.
    if (!gone_) SendKeyDown(dialog_, connection_, filter.wParam, filter.lParam);
    HWND typing = Item(ids_.typing);
    CaretToEnd(typing);
    SendMessageA(typing, EM_SCROLLCARET, 0, 0);
  }
  return true;
}

bool ChatPanel::OnCommand(int id, int code, LPARAM lParam) {
  if (id == ids_.typing) {
    if (code == EN_SETFOCUS) Send(PK_CHAT_BACK);
    if (code == EN_KILLFOCUS) Send(PK_CHAT_AWAY);
    return true;
  }
  switch (id) {
    case PK_CHAT_KEY:
      if (const PACKET_DATA* packet = PacketOf(lParam)) {
        // The packet's own length is capped at the payload array, so ShowKey is not led past its
        // end.
        const size_t length = packet->length < sizeof packet->payload ? packet->length : sizeof packet->payload;
        ShowKey(Item(ids_.display), packet->payload, length);
      }
      return true;
    case PK_CHAT_AWAY:
      Status(" (User is Away)");
      return true;
    case PK_CHAT_BACK:
      Status("");
      return true;
  }
  return false;
}

void ChatPanel::PeerClosed() {
  gone_ = true;
  Status(" (User Disconnected)");
}

void ChatPanel::Send(unsigned short type) {
  if (!gone_) SendNow(connection_, type, nullptr, 0);
}

// Each state replaces the one before it, always after the nickname.
void ChatPanel::Status(const char* state) { SetDlgItemTextA(dialog_, ids_.status, (nick_ + state).c_str()); }

}  // namespace parlo
