// What parlo's windows share: the module, the hooks tests replace, the window base in the
// panel's colours, the peer connection handling and the rich-edit panes.
#pragma once
#include <winsock2.h>
#include <windows.h>
#include <richedit.h>

#include <memory>
#include <string>

#include "proto/mainmsg.h"
#include "outside/panes/dialog_win.h"
#include "proto/packet.h"
#include "talk/parlo.h"

class CConnection;

namespace parlo {

HINSTANCE Module();
// Library attach: registers the seven dialog classes. Safe to call again.
bool Attach();

// Calls out of the library that tests may replace (non-null / non-zero entries win).
struct Hooks {
  void (*killEvent)(void* event) = nullptr;
  unsigned short peerPort = 0;
  unsigned replyTimeoutMs = 0;
};
Hooks& TestHooks();
void KillEvent(void* event);
unsigned short PeerPort();
// How long an inviting dialog waits for the other member's answer: KAV.ini [Talk]
// ReplyTimeout in seconds, else kReplyTimeoutMs.
constexpr unsigned kReplyTimeoutMs = 3 * 60 * 1000;
unsigned ReplyTimeoutMs();
// A time-out kept in KAV.ini in seconds (1 to a day), in milliseconds; `fallbackMs` when absent
// or out of range.
unsigned SecondsSettingMs(const char* section, const char* key, unsigned fallbackMs);

// ---- Peer connection (every parlo window that owns a connection) ----

// MSG_SOCKET: reports an error and closes the window, drains read notifications, and on the
// other side's close drains what is buffered and, with closeNotice, sends ID_PEER_CLOSED.
void OnPeerSocket(HWND window, LPARAM notification, CConnection* connection, bool closeNotice);
// Hands every complete packet to RoutePeerPacket, a bounded number per call: the rest is
// taken on a read notification the window posts itself, so a flood never stalls the UI.
void PumpPeerPackets(HWND window, CConnection* connection);
// Delivers one packet by the routing table; non-zero when the window closed.
LRESULT RoutePeerPacket(HWND window, const PACKET_DATA& packet);
// The packet a routed command's lParam points into (its payload), for its length.
const PACKET_DATA* PacketOf(LPARAM payloadAddress);
// Queues the packet and writes what the socket takes now, never waiting: a peer that stops
// reading never blocks the UI. The rest goes on the socket's write notice (OnPeerSocket).
// False when the connection failed or its queue is full.
bool SendNow(CConnection* connection, unsigned short type, const void* payload, int length);
// Bytes a peer connection lets wait for a peer that does not read: more than the transfer
// keeps in flight (kQueuedBytes of blocks, or as many answers) with room for chat beside it.
constexpr size_t kPeerQueueLimit = 256 * 1024;
// A connection to a peer, its notices to `window`, its queue bounded.
CConnection* NewPeerConnection(HWND window);

// ---- Windows ----

// Creates the dialog from its template hidden, initialises it with `record` and shows it.
// False when no window could be made: the record is then still the caller's.
bool OpenDialog(int templateId, void* record, HWND* window = nullptr);
// Opens a chat window on `session` (taken over; freed here when no window could be made).
bool OpenChat(CHAT_SESSION_STRUCT* session);

std::string NickOf(const USER_INFO_STRUCT& member);
void SetIcon(HWND window, const char* iconName);
// The boxes of parlo's windows open once the handler that asked for one has returned, from a
// window of the library's own: a box's modal loop runs every other message, a peer's too, so
// the window that asked may be gone when it closes, and nothing may run in it afterwards.
// Boxes beyond kBoxesWaiting not yet shown are dropped, so a peer cannot pile them up.
constexpr int kBoxesWaiting = 8;
void InfoBox(const char* caption, const char* text, const char* iconName);
// "KAV Error" with `text`.
void ErrorBox(const std::string& text);

// Rich edit panes: plain text only (no markup, links or objects), bold green Arial on black.
void StylePane(HWND pane, int points);
void SetPaneBackground(HWND pane, COLORREF colour);
// Shows in control `id` whether the conversation's connection is encrypted.
void ShowConnectionMark(HWND dialog, int id, const CConnection* connection);
// What ShowConnectionMark asks (tether's DS_PeerSecured): tests put a stand-in here to see the
// encrypted look without an encrypted peer.
extern bool (*g_peerSecured)(SOCKET socket);
void CaretToEnd(HWND pane);
// Inserts `text` at the end as plain text, keeping the pane within its limit.
void AppendPlain(HWND pane, const std::string& text, size_t limit);
// Removes the last character, as Backspace at the end would.
void BackspaceAtEnd(HWND pane);

// The keyboard filter of an input pane (EN_MSGFILTER): Ctrl+Enter sends MSG_SUBMIT 10 to
// the dialog, Tab moves to the button. True when the pane must drop the key.
bool FilterSubmitKey(HWND dialog, MSGFILTER* filter, int buttonId);

// Window procedures of the dialog classes.
WNDPROC SendChatProc();
WNDPROC GotChatProc();
WNDPROC ChatProc();

// A parlo window: a framework dialog class's window (its procedure is ProcOf<T>) in the
// panel's colours, whose commands answer through OnCommandResult and whose close requests
// (WM_CLOSE, MSG_CLOSE) go to OnCloseRequest.
class ParloWindow : public panes::CDialog {
 public:
  // Expires with the object: code that ran a modal loop (a file box, a menu) checks it before
  // it touches the window again, since the loop may have closed it.
  std::weak_ptr<const bool> Alive() const { return alive_; }

 protected:
  // Removes the registry entry and destroys the window; the object is deleted with it.
  void CloseWindow();
  // Command handlers answer here: routed peer commands read the result (1 after closing).
  virtual LRESULT OnCommandResult(int id, int code, LPARAM lParam) { return 0; }
  virtual void OnCloseRequest() { CloseWindow(); }

 private:
  LRESULT WindowMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

  std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
};

// A window made from its MSG_INIT record, which it registers with the framework and owns
// until the end.
template <class R>
class RecordWindow : public ParloWindow {
 public:
  using Record = R;
  explicit RecordWindow(R* record) : record_(record) {}
  ~RecordWindow() override { delete record_; }

  // ProcOf<T> makes the window's object from the record that came with MSG_INIT.
  template <class T>
  static CDialog* Adopt(LPARAM init) {
    return new T(reinterpret_cast<R*>(init));
  }

 protected:
  void* RegistryRecord() override { return record_; }

  R* record_;
};

}  // namespace parlo
