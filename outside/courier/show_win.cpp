// The message window (DM_Show): one received message or system message, with Reply and
// Close. The window owns the event it was given and hands it back to the contact list
// exactly once, when the window object goes.
#include <windows.h>

#include <cstring>
#include <string>

#include "common/peer_win.h"
#include "outside/courier/courier.h"
#include "outside/courier/courier_win.h"
#include "outside/courier/msgtext.h"
#include "outside/panes/panes.h"
#include "proto/event.h"
#include "roster/rollo.h"

namespace courier {

namespace {

class MessageWindow : public CourierWindow {
 public:
  MessageWindow(const GOT_MSG_INFO_STRUCT& info, void* event) : event_(event) {
    sender_ = info.sender;
    status_ = info.status;
    ownNumber_ = info.ownNumber;
    host_ = info.hostWindow;
    secured_ = info.secured == 1;
    // Read now: the record is the event's, but nothing here needs it after this.
    const proto::EventHeader h = proto::HeaderOfWholeRecord(info.packet);
    system_ = info.packet && h.type == PK_SYSTEM_MESSAGE;
    if (sender_.number == 0) sender_.number = h.sender;
    // The server's messages (sender 0) cannot be answered.
    noReply_ = system_ || sender_.number == 0;
    text_ = EventText(info.packet);
    char when[128] = {};
    FILETIME time;
    time.dwLowDateTime = static_cast<DWORD>(h.time);
    time.dwHighDateTime = static_cast<DWORD>(h.time >> 32);
    DW_FormatFT(time, when);
    when[sizeof when - 1] = '\0';
    when_ = when;
  }

  ~MessageWindow() override {
    if (event_) DU_KillEvent(event_);
  }

 protected:
  void OnInit() override {
    SetIcon(system_ ? "System" : "Msg");
    SetWindowTextA(Window(), system_ ? "System Message" : ("Message from " + WhoName(sender_)).c_str());
    SetText(IDC_SHOW_FROM, WhoLine(sender_));
    SetText(IDC_SHOW_TIME, when_);
    SendMessageA(Item(IDC_SHOW_TEXT), EM_LIMITTEXT, 0, 0);
    SetText(IDC_SHOW_TEXT, text_);
    if (noReply_) ShowWindow(Item(IDC_SHOW_REPLY), SW_HIDE);
    ShowPeerMark(Item(IDC_SHOW_MARK), secured_);
    DW_Center(Window(), TRUE);
    SetFocus(Item(noReply_ ? IDOK : IDC_SHOW_REPLY));
  }

  COLORREF TextColor(int id) const override {
    return id == IDC_SHOW_MARK ? PeerMarkColor(Item(IDC_SHOW_MARK)) : CourierWindow::TextColor(id);
  }

  bool OnCommand(int id, int) override {
    if (id == IDOK) {
      OnClose();
      return true;
    }
    if (id == IDC_SHOW_REPLY && !noReply_) {
      DM_Send(sender_, status_, ownNumber_, host_);
      return true;
    }
    return false;
  }

 private:
  void* event_;
  USER_INFO_STRUCT sender_ = {};
  uint16_t status_ = 0;
  uint32_t ownNumber_ = 0;
  void* host_ = nullptr;
  bool system_ = false;
  bool noReply_ = false;
  bool secured_ = false;
  std::string text_;
  std::string when_;
};

}  // namespace

}  // namespace courier

void DM_Show(GOT_MSG_INFO_STRUCT* info, void* event) {
  if (!info) {
    if (event) DU_KillEvent(event);
    return;
  }
  // A window that cannot be made deletes its object, which returns the event.
  courier::CourierWindow::Open(COURIER_DLG_SHOW, new courier::MessageWindow(*info, event));
}
