// The key-by-key chat panel of the chat window and of the transfer window: every key pressed
// in the typing pane goes to the other side at once, the other side's keys show in the display
// pane, and the status line carries the other side's nickname and whether it is away or gone.
// Focus changes of the typing pane tell the other side whether the user is looking. Each
// window names its own three controls and keeps what differs (its boxes, its layout).
#pragma once
#include <winsock2.h>
#include <windows.h>

#include <string>

class CConnection;

namespace parlo {

class ChatPanel {
 public:
  struct Ids {
    int typing, display, status;
  };
  // `connection` is the window's own pointer, read at each use: it may be replaced or go.
  ChatPanel(const Ids& ids, CConnection* const& connection) : ids_(ids), connection_(connection) {}

  // Styles both panes at `points` and has the typing pane report its keys.
  void Init(HWND dialog, int points);
  // The other side's nickname, shown alone on the status line.
  void SetNick(const std::string& nick);
  // EN_MSGFILTER of the typing pane; false for every other notification.
  bool OnNotify(const NMHDR& header, LRESULT* result);
  // The typing pane's commands and the routed chat packets (key, away, back); false for others.
  bool OnCommand(int id, int code, LPARAM lParam);
  // The other side closed the connection: nothing more is sent and the status line says so.
  void PeerClosed();
  bool Gone() const { return gone_; }

 private:
  void Send(unsigned short type);
  void Status(const char* state);
  HWND Item(int id) const { return GetDlgItem(dialog_, id); }

  Ids ids_;
  CConnection* const& connection_;
  HWND dialog_ = nullptr;
  std::string nick_;
  bool gone_ = false;
};

}  // namespace parlo
