// The chat invitation: the inviting dialog (KAVSendChat, DC_SendInvite) and the answering
// dialog (KAVGotChat, DC_ShowInvite), the keyboard filter of the subject pane, and the
// hand-over of the connection to the chat window.
#include <richedit.h>

#include <cstdio>
#include <memory>
#include <set>
#include <string>

#include "common/connection_win.h"
#include "proto/mainmsg.h"
#include "outside/panes/panes.h"
#include "outside/tether/tether.h"
#include "proto/bytes.h"
#include "proto/event.h"
#include "talk/call_win.h"
#include "talk/chatcore.h"
#include "talk/parlo_win.h"

namespace parlo {

namespace {

// The high bit of either call marks a key that is down, which makes the SHORT negative.
// GetKeyState follows the messages this thread has taken, GetAsyncKeyState the key at this moment;
// one of them is enough.
bool Down(int key) { return GetKeyState(key) < 0 || GetAsyncKeyState(key) < 0; }

// The keyboard filter of an input pane: Ctrl+Enter submits (once: the first submit disables
// the pane), Tab moves to the button; both keys are dropped. True when the pane must drop it.
bool FilterInputKey(HWND dialog, MSGFILTER* filter, int buttonId) {
  const bool keyMessage = filter->msg == WM_KEYDOWN || filter->msg == WM_CHAR;
  // The character message of Ctrl+Enter carries a line feed, not VK_RETURN, so wParam is tested
  // for WM_KEYDOWN alone and the state of the Enter key stands in for the character.
  const bool enter = Down(VK_RETURN) || (filter->msg == WM_KEYDOWN && filter->wParam == VK_RETURN);
  if (keyMessage && Down(VK_CONTROL) && enter) {
    filter->wParam = 0;
    // SendMessageA runs the submit before it returns, so the pane is already disabled when the
    // next key message of the same stroke comes through here.
    SendMessageA(dialog, MSG_SUBMIT, 10, 0);
    return true;
  }
  // VK_TAB and the tab character are both 9, so this one test catches the key-down and the
  // character that follows it.
  if (keyMessage && filter->wParam == VK_TAB) {
    SetFocus(GetDlgItem(dialog, buttonId));
    return true;
  }
  return false;
}

// Senders whose invitation is open in an answering dialog: a second one from the same
// sender is declined at once, so a flood of invitations opens one window, not thousands.
std::set<uint32_t>& OpenInvitations() {
  // Shared by DC_ShowInvite, which looks a sender up, and CGotChat, which adds and removes it.
  // There is no lock: the exports and the dialogs must stay on the one message-loop thread.
  static std::set<uint32_t> open;
  return open;
}

// Zero also marks a socket that has been handed over or closed: Accept and Decline write 0 into
// the record for that reason.
bool ValidSocket(uintptr_t s) { return s != 0 && s != static_cast<uintptr_t>(INVALID_SOCKET); }

std::string Number(uint32_t n) {
  // A long has 32 bits on Windows, so the longest text is 11 characters and the NUL, which fits in
  // 16.
  char text[16];
  snprintf(text, sizeof text, "%ld", static_cast<long>(n));
  return text;
}

// ---- KAVSendChat ----

class CSendChat : public CallingWindow<SEND_INVITE_STRUCT> {
 public:
  explicit CSendChat(Record* record) : CallingWindow(record, "(KAV) Chat", "Chat", "the invitation was not sent.") {}
  ~CSendChat() override {
    // Ends the call however the dialog goes away. After an acceptance the pointer is null, because
    // Accepted has passed the connection on, and the delete does nothing.
    delete record_->connection;
  }

 protected:
  void OnInit() override {
    HWND subject = Item(IDC_SUBJECT);
    SetIcon(Window(), "Chat");
    StylePane(subject, 9);
    // Without this mask the rich edit control sends no EN_MSGFILTER, and OnNotify would see
    // neither Ctrl+Enter nor Tab.
    SendMessageA(subject, EM_SETEVENTMASK, 0, ENM_KEYEVENTS);
    SendMessageA(subject, EM_EXLIMITTEXT, 0, talk::kMaxSubject);
    SetFocus(subject);
    SetForegroundWindow(Window());
    DW_Center(Window(), TRUE);
    record_->connection = nullptr;
    const std::string nick = NickOf(record_->member);
    char title[128];
    snprintf(title, sizeof title, "(KAV) Send Chat Invitation To: %s (%ld)", nick.c_str(),
             static_cast<long>(record_->member.number));
    SetWindowTextA(Window(), title);
    SetDlgItemTextA(Window(), IDC_NUMBER, Number(record_->member.number).c_str());
    SetDlgItemTextA(Window(), IDC_NICK_SEND, nick.c_str());
    SetDlgItemTextA(Window(), IDC_STATUS, "Enter a subject and hit 'Invite'...");
  }

  bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override {
    // The base class sees each message first; what is left here is the submit from the keyboard
    // filter and the close request.
    if (OnCallMessage(message, wParam, lParam)) return true;
    switch (message) {
      case MSG_SUBMIT:
        // FilterInputKey sends 10. A submit with another value is swallowed without inviting.
        if (wParam == 10) Invite();
        return true;
      case MSG_CLOSE:
        return true;  // a lost connection leaves the dialog open until Cancel
    }
    return false;
  }

  bool OnNotify(const NMHDR& header, LRESULT* result) override {
    if (header.idFrom != IDC_SUBJECT || header.code != EN_MSGFILTER) return false;
    // NMHDR is the first member of MSGFILTER, so the header's address is that of the whole
    // structure. The const goes because the filter clears wParam in place. A result of 1 makes the
    // control drop the key.
    auto* filter = reinterpret_cast<MSGFILTER*>(const_cast<NMHDR*>(&header));
    *result = FilterInputKey(Window(), filter, IDC_INVITE) ? 1 : 0;
    return true;
  }

  // Button ids and the member's reply share this switch: the packet types PK_CHAT_DECLINED and
  // PK_CHAT_ACCEPTED arrive as command ids.
  LRESULT OnCommandResult(int id, int code, LPARAM) override {
    switch (id) {
      case IDC_INVITE:
        Invite();
        return 0;
      case IDCANCEL:
        CloseWindow();
        return 1;
      case PK_CHAT_DECLINED:
        InfoBox("(KAV) Chat", "Your chat invitation was declined.", "Chat");
        CloseWindow();
        return 1;
      case PK_CHAT_ACCEPTED:
        Accepted();
        return 1;
    }
    return 0;
  }

 private:
  void Invite() {
    HWND subject = Item(IDC_SUBJECT);
    // The disabled pane doubles as the mark that a call is under way, so the button and Ctrl+Enter
    // together still start one call.
    if (!IsWindowEnabled(subject)) return;
    EnableWindow(subject, FALSE);
    EnableWindow(Item(IDC_INVITE), FALSE);
    SetPaneBackground(subject, RGB(128, 128, 128));
    Call();
  }

  // Runs once there is a socket to the member. The subject is read this late without risk of a
  // change, since Invite disabled the pane before calling.
  void OnCalled(SOCKET socket) override {
    char subject[talk::kSubjectBuffer] = {};
    GetWindowTextA(Item(IDC_SUBJECT), subject, sizeof subject);
    size_t characters = strlen(subject);
    if (characters > talk::kMaxSubject) characters = talk::kMaxSubject;
    subject[characters] = 0;
    SetDlgItemTextA(Window(), IDC_STATUS, "Sent Chat Invite. Waiting for Reply...");
    // The NUL is counted in the length: "go" goes out as 3 bytes and an empty subject as 1. Our
    // own number travels in the first extra field.
    DS_WPacketE(socket, PK_CHAT_INVITE, subject, static_cast<int>(characters + 1),
                static_cast<int>(record_->ownNumber), 0);
  }

  void Accepted() {
    auto* session = new CHAT_SESSION_STRUCT();
    session->member = record_->member;
    session->socket = static_cast<uintptr_t>(record_->connection->GetSocket());
    session->connection = record_->connection;  // the chat window owns it now
    // This must come before CloseWindow. Otherwise the destructor would delete the connection that
    // the chat window has just been given.
    record_->connection = nullptr;
    OpenChat(session);
    CloseWindow();
  }
};

// ---- KAVGotChat ----

class CGotChat : public RecordWindow<GOT_CHAT_INFO_STRUCT> {
 public:
  using RecordWindow::RecordWindow;
  ~CGotChat() override {
    // The event goes back here, not in Accept or Decline, so both ways of answering release it
    // once, when the dialog is destroyed.
    if (record_->event) KillEvent(record_->event);
    record_->event = nullptr;
    // sender_ is null if OnInit did not run; the entry of another dialog for the same sender is
    // then left alone.
    if (sender_) OpenInvitations().erase(*sender_);
  }

 protected:
  void OnInit() override {
    SetIcon(Window(), "Chat");
    HWND subject = Item(IDC_SUBJECT);
    StylePane(subject, 9);
    SendMessageA(subject, EM_SETEVENTMASK, 0, 0);
    SetForegroundWindow(Window());
    DW_Center(Window(), TRUE);

    talk::Invitation invitation;
    // The record holds a pointer to the packet, not a copy of it, so the bytes must last until
    // this point. The dialog reads them once, here. A null packet leaves the invitation at its
    // defaults.
    if (const auto* packet = static_cast<const uint8_t*>(record_->packet)) {
      talk::ReadInvitation(packet, proto::WholeRecordSize(packet), &invitation);
    }
    // The key is the number in the record, the same field DC_ShowInvite looks up, and not the
    // number read from the packet.
    sender_.reset(new uint32_t(record_->sender.number));
    OpenInvitations().insert(*sender_);
    char title[96];
    const std::string nick = NickOf(record_->sender);
    if (nick.empty())
      snprintf(title, sizeof title, "(KAV) Chat Invitation from KAV# %ld", static_cast<long>(invitation.sender));
    else
      snprintf(title, sizeof title, "(KAV) Chat Invitation from %s (%ld)", nick.c_str(),
               static_cast<long>(invitation.sender));
    SetWindowTextA(Window(), title);
    SetDlgItemTextA(Window(), IDC_NUMBER, Number(invitation.sender).c_str());
    SetDlgItemTextA(Window(), IDC_NICK_GOT, nick.c_str());
    FILETIME time;
    // FILETIME wants the 64-bit time as two halves: the cast keeps the low 32 bits and the shift
    // brings down the high ones.
    time.dwLowDateTime = static_cast<DWORD>(invitation.time);
    time.dwHighDateTime = static_cast<DWORD>(invitation.time >> 32);
    char formatted[128] = {};
    DW_FormatFT(time, formatted);
    std::string date, clock;
    talk::SplitDateTime(formatted, &date, &clock);
    SetDlgItemTextA(Window(), IDC_DATE, date.c_str());
    SetDlgItemTextA(Window(), IDC_TIME, clock.c_str());
    AppendPlain(subject, invitation.subject, talk::kMaxSubject);
    SendMessageA(subject, EM_SETSEL, 0, 0);
  }

  LRESULT OnCommandResult(int id, int code, LPARAM) override {
    if (id == IDC_ACCEPT) {
      Accept();
      return 1;
    }
    if (id == IDCANCEL) {
      Decline();
      return 1;
    }
    return 0;
  }
  // The frame's close button counts as a refusal, so the inviting side gets an answer instead of
  // waiting on.
  void OnCloseRequest() override { Decline(); }

 private:
  void Accept() {
    const uintptr_t socket = record_->socket;
    // The acceptance is sent before a chat is opened. If the socket is unusable or the send fails,
    // a box says so and Decline does the closing.
    if (!ValidSocket(socket) ||
        !DS_WPacket(static_cast<SOCKET>(socket), PK_CHAT_ACCEPTED, nullptr, 0)) {
      InfoBox("(KAV)", "The user has cancelled thier request or you were disconnected.", "Del");
      Decline();
      return;
    }
    auto* session = new CHAT_SESSION_STRUCT();
    session->member = record_->sender;
    session->socket = socket;
    session->connection = nullptr;
    record_->socket = 0;  // the chat window owns it now
    OpenChat(session);
    CloseWindow();
  }

  // The refusal goes out before the socket is closed. Zeroing the field afterwards keeps a later
  // pass from using the closed handle again.
  void Decline() {
    const uintptr_t socket = record_->socket;
    if (ValidSocket(socket)) {
      DS_WPacket(static_cast<SOCKET>(socket), PK_CHAT_DECLINED, nullptr, 0);
      DS_Close(static_cast<SOCKET>(socket));
    }
    record_->socket = 0;
    CloseWindow();
  }

  std::unique_ptr<uint32_t> sender_;
};

}  // namespace

WNDPROC SendChatProc() { return &ParloWindow::ProcOf<CSendChat>; }
// Gives the filter, which is private to this file, to the other windows with an input pane.
bool FilterSubmitKey(HWND dialog, MSGFILTER* filter, int buttonId) { return FilterInputKey(dialog, filter, buttonId); }
WNDPROC GotChatProc() { return &ParloWindow::ProcOf<CGotChat>; }

}  // namespace parlo

extern "C" PARLO_API void DC_SendInvite(USER_INFO_STRUCT member, unsigned long ownNumber, void* ownerWindow) {
  auto* record = new SEND_INVITE_STRUCT();
  record->member = member;
  record->ownNumber = static_cast<uint32_t>(ownNumber);
  record->ownerWindow = ownerWindow;
  record->connection = nullptr;
  // An opened dialog owns the record and frees it; it is deleted here just when no dialog came to
  // be.
  if (!parlo::OpenDialog(PARLO_DLG_SEND_CHAT, record)) delete record;
}

extern "C" PARLO_API void DC_ShowInvite(GOT_CHAT_INFO_STRUCT* info, void* event) {
  if (info == nullptr) {
    // Even with nothing to show, the event was handed over and has to go back.
    parlo::KillEvent(event);
    return;
  }
  auto* record = new GOT_CHAT_INFO_STRUCT(*info);
  record->event = event;
  // This test comes before OpenDialog, because the new dialog's OnInit would enter the same number
  // in the set.
  if (parlo::OpenInvitations().count(record->sender.number) != 0) {
    // One open invitation per sender: this one is declined on the spot.
    if (parlo::ValidSocket(record->socket)) {
      DS_WPacket(static_cast<SOCKET>(record->socket), PK_CHAT_DECLINED, nullptr, 0);
      DS_Close(static_cast<SOCKET>(record->socket));
    }
    parlo::KillEvent(event);
    delete record;
    return;
  }
  if (!parlo::OpenDialog(PARLO_DLG_GOT_CHAT, record)) {
    // With no dialog there is no destructor to clean up, so the socket, the event and the record
    // are each released here. The sender gets no refusal packet, just the closed connection.
    if (parlo::ValidSocket(record->socket)) DS_Close(static_cast<SOCKET>(record->socket));
    parlo::KillEvent(event);
    delete record;
  }
}
