// The compose window (DM_Send) and the delivery of one message: a connection to the
// recipient's client through tether (encrypted when the server vouched a key for the
// recipient), then the message as an event record and the answer read back on a worker thread
// that reports to the window by a posted message. A recipient out of reach gets the message
// through the server, which keeps it until they sign in (DM_Kept brings its answer).
#include <winsock2.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/peer_win.h"
#include "outside/courier/courier.h"
#include "outside/courier/courier_win.h"
#include "outside/courier/msgtext.h"
#include "outside/panes/panes.h"
#include "outside/tether/tether.h"
#include "proto/keep.h"
#include "proto/mainmsg.h"
#include "roster/rollo.h"

namespace courier {

namespace {

// DU_GetVar id of a listed contact's IPv4 address (4 bytes, network byte order).
constexpr unsigned long kVarAddress = 15;

constexpr DWORD kAnswerWaitMs = 15000;

// Posted by the worker to the compose window when a delivery has ended.
constexpr UINT WM_SENT = WM_APP + 60;
// Sent by DM_Kept to the window that asked the server to keep a message: wParam the result.
constexpr UINT WM_KEPT = WM_APP + 61;

// How long a window waits for the server to answer a message it asked it to keep; a server
// that predates kept messages never answers. The answer is one small write on a connection
// that is already up: past this, the connection is in trouble anyway.
constexpr UINT kKeepAnswerWaitMs = 15000;
constexpr UINT_PTR kKeepTimer = 1;

// Windows waiting for the server's answer, by the ticket their request carried. The windows
// live on the message loop's thread, and DM_Kept is called there too.
std::map<uint32_t, HWND> g_keeping;
uint32_t g_lastTicket = 0;
// Tether's connect result and socket news for the compose window.
constexpr UINT WM_PEER_CONNECTED = WM_APP + 62;
constexpr UINT WM_PEER_SOCKET = WM_APP + 63;

enum class Outcome { kUnreachable, kNotVerified, kSendFailed, kSent };

// One delivery, shared by the window and its worker. The worker fills the results and sets
// `finished` before it posts WM_SENT; the window reads them only after that.
struct SendJob {
  HWND window = nullptr;
  SOCKET socket = INVALID_SOCKET;  // connected by tether before the worker starts
  uint32_t ownNumber = 0;
  std::vector<char> text;  // with its terminating zero

  std::atomic<bool> finished{false};
  Outcome outcome = Outcome::kUnreachable;
  WPARAM connectResult = 0;  // tether's, when it did not connect
  bool secured = false;
  Answer answer = Answer::kNone;
  char away[kAwayAnswerSize] = {};
};

// Waits until the socket is readable (or writable) or the deadline passes.
bool WaitFor(SOCKET s, bool forWrite, DWORD deadline) {
  const DWORD now = GetTickCount();
  const DWORD left = static_cast<int>(deadline - now) > 0 ? deadline - now : 0;
  fd_set ready, failed;
  FD_ZERO(&ready);
  FD_ZERO(&failed);
  FD_SET(s, &ready);
  FD_SET(s, &failed);
  timeval wait = {static_cast<long>(left / 1000), static_cast<long>((left % 1000) * 1000)};
  const int n = forWrite ? select(0, nullptr, &ready, &failed, &wait)
                         : select(0, &ready, nullptr, &failed, &wait);
  return n > 0 && FD_ISSET(s, &ready);
}

// Reads the peer's answer: up to the away text's size, until the peer closes or the wait
// runs out. Returns the bytes read.
size_t ReadAnswer(SOCKET s, char* into) {
  const DWORD deadline = GetTickCount() + kAnswerWaitMs;
  size_t got = 0;
  while (got < kAwayAnswerSize) {
    if (!WaitFor(s, false, deadline)) break;
    const int n = DS_Recv(s, into + got, static_cast<int>(kAwayAnswerSize - got));
    if (n > 0) {
      got += static_cast<size_t>(n);
    } else if (n == 0 || WSAGetLastError() != WSAEWOULDBLOCK) {
      break;
    }
  }
  return got;
}

void Deliver(SendJob& job) {
  const SOCKET s = job.socket;
  job.secured = PeerSecured(s);
  if (!DS_WPacketE(s, PK_MESSAGE, job.text.data(), static_cast<int>(job.text.size()),
                   static_cast<int>(job.ownNumber), 0)) {
    job.outcome = Outcome::kSendFailed;
  } else {
    job.outcome = Outcome::kSent;
    char answer[kAwayAnswerSize] = {};
    const size_t got = ReadAnswer(s, answer);
    job.answer = ClassifyAnswer(got);
    if (job.answer == Answer::kAway) memcpy(job.away, answer, sizeof job.away);
  }
  DS_Close(s);
}

// What a new worker receives: its delivery, and the reference to this module it releases
// when done (null when none could be taken).
struct Handoff {
  std::shared_ptr<SendJob> job;
  HMODULE self = nullptr;
};

DWORD WINAPI DeliverThread(LPVOID param) {
  HMODULE self = nullptr;
  {
    std::unique_ptr<Handoff> handoff(static_cast<Handoff*>(param));
    self = handoff->self;
    std::shared_ptr<SendJob> job = std::move(handoff->job);
    handoff.reset();
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(1, 1), &wsa) == 0) {
      Deliver(*job);
      WSACleanup();
    }
    job->finished.store(true, std::memory_order_release);
    PostMessageA(job->window, WM_SENT, 0, 0);
  }
  // The module stays loaded until the thread is off its code.
  if (self) FreeLibraryAndExitThread(self, 0);
  return 0;
}

// The contact list's address for a member, 0 when it has none.
uint32_t ListedAddress(uint32_t number) {
  if (number == 0) return 0;
  const char* value = DU_GetVar(number, kVarAddress);
  if (!value) return 0;
  uint32_t address = 0;
  memcpy(&address, value, sizeof address);
  return address;
}

// The window that answers MM_GETSERVERSOCKET: the one given, or this process's main window.
HWND HostOf(void* given) {
  if (given) return static_cast<HWND>(given);
  HWND main = FindWindowA(KAV_MAIN_CLASS, nullptr);
  DWORD process = 0;
  GetWindowThreadProcessId(main, &process);
  return main && process == GetCurrentProcessId() ? main : nullptr;
}

class ComposeWindow : public CourierWindow {
 public:
  ComposeWindow(const USER_INFO_STRUCT& to, uint32_t ownNumber, HWND host)
      : to_(to), ownNumber_(ownNumber), host_(host) {
    static const USER_INFO_STRUCT nobody = {};
    typed_ = memcmp(&to, &nobody, sizeof nobody) == 0;
  }
  ~ComposeWindow() override {
    if (ticket_ != 0) g_keeping.erase(ticket_);
  }

 protected:
  void OnInit() override {
    SetIcon("Msg");
    SendMessageA(Item(IDC_SEND_TEXT), EM_LIMITTEXT, COURIER_MAX_TEXT, 0);
    if (typed_) {
      SetWindowTextA(Window(), "New Message");
      SetText(IDC_SEND_LABEL, "KAV#:");
      ShowWindow(Item(IDC_SEND_TO), SW_HIDE);
      ShowWindow(Item(IDC_SEND_NUMBER), SW_SHOW);
      SendMessageA(Item(IDC_SEND_NUMBER), EM_LIMITTEXT, 10, 0);
    } else {
      SetWindowTextA(Window(), ("Message to " + WhoName(to_)).c_str());
      SetText(IDC_SEND_TO, WhoLine(to_));
    }
    DW_Center(Window(), TRUE);
    SetFocus(Item(typed_ ? IDC_SEND_NUMBER : IDC_SEND_TEXT));
  }

  bool OnCommand(int id, int) override {
    if (id != IDOK) return false;
    Send();
    return true;
  }

  void OnClose() override {
    // A delivery under way still has its result logged: the window waits for it hidden.
    if (job_ || ticket_ != 0) {
      closeWhenDone_ = true;
      ShowWindow(Window(), SW_HIDE);
      return;
    }
    CourierWindow::OnClose();
  }

  bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override {
    if (message == WM_PEER_SOCKET) {
      *result = 0;  // the worker reads the answer itself
      return true;
    }
    if (message == WM_PEER_CONNECTED) {
      *result = 0;
      Connected(wParam, lParam);
      return true;
    }
    *result = 0;
    if (message == WM_SENT) {
      if (job_ && job_->finished.load(std::memory_order_acquire)) Delivered();
      return true;
    }
    if (message == WM_KEPT) {
      // An answer about someone else is not this window's.
      if (static_cast<uint32_t>(lParam) == sending_.number) Kept(static_cast<int>(wParam));
      return true;
    }
    if (message == WM_TIMER && wParam == kKeepTimer) {
      Kept(-1);
      return true;
    }
    return false;
  }

  COLORREF TextColor(int id) const override {
    if (id == IDC_SEND_MARK) return PeerMarkColor(Item(IDC_SEND_MARK));
    return id == IDC_SEND_STATUS ? RGB(255, 255, 0) : CourierWindow::TextColor(id);
  }

 private:
  void Status(const std::string& text) { SetText(IDC_SEND_STATUS, text); }

  void Box(const char* text) { MessageBoxA(Window(), text, "KAV", MB_OK | MB_ICONINFORMATION); }

  void Send() {
    if (job_ || ticket_ != 0) return;
    USER_INFO_STRUCT to = to_;
    if (typed_) {
      uint32_t number = 0;
      if (!ParseMemberNumber(TextOf(IDC_SEND_NUMBER).c_str(), &number)) {
        Box("Please enter the member's KAV#.");
        SetFocus(Item(IDC_SEND_NUMBER));
        return;
      }
      to = USER_INFO_STRUCT{};
      to.number = number;
      snprintf(to.nick, sizeof to.nick, "%lu", static_cast<unsigned long>(number));
    }
    std::string text = TextOf(IDC_SEND_TEXT);
    if (text.size() > static_cast<size_t>(COURIER_MAX_TEXT)) text.resize(COURIER_MAX_TEXT);
    if (text.empty()) {
      Status("Write a message first.");
      SetFocus(Item(IDC_SEND_TEXT));
      return;
    }
    const uint32_t address = to.address ? to.address : ListedAddress(to.number);
    if (address == 0) {
      if (!Keep(to, text)) Box("That member is not online.");
      return;
    }

    auto job = std::make_shared<SendJob>();
    job->window = Window();
    job->ownNumber = ownNumber_;
    job->text.assign(text.begin(), text.end());
    job->text.push_back('\0');
    job_ = job;
    sending_ = to;
    EnableWindow(Item(IDOK), FALSE);
    SetText(IDC_SEND_MARK, "");
    Status("Sending...");
    in_addr at;
    at.s_addr = address;
    DS_ConnectPeer(Window(), WM_PEER_CONNECTED, WM_PEER_SOCKET, inet_ntoa(at), COURIER_PEER_PORT, to.number);
  }

  // Tether's result for the delivery under way: the worker sends on a connection made.
  void Connected(WPARAM code, LPARAM value) {
    if (!job_ || job_->socket != INVALID_SOCKET) {
      if (code >= 1000) DS_Close(static_cast<SOCKET>(value));  // not ours, or late
      return;
    }
    if (code < 1000) {
      job_->connectResult = code;
      job_->outcome = code == DS_NOT_VERIFIED || code == DS_NO_PEER_KEY ? Outcome::kNotVerified
                                                                        : Outcome::kUnreachable;
      Delivered();
      return;
    }
    job_->socket = static_cast<SOCKET>(value);
    auto* handoff = new Handoff{job_, nullptr};
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCSTR>(&DeliverThread),
                       &handoff->self);
    HANDLE thread = CreateThread(nullptr, 0, DeliverThread, handoff, 0, nullptr);
    if (!thread) {
      if (handoff->self) FreeLibrary(handoff->self);
      delete handoff;
      DS_Close(job_->socket);
      job_->outcome = Outcome::kSendFailed;
      Delivered();
      return;
    }
    CloseHandle(thread);
  }

  void Delivered() {
    std::shared_ptr<SendJob> job = std::move(job_);
    const std::string who = WhoName(sending_);
    if (job->socket != INVALID_SOCKET && !closeWhenDone_) ShowPeerMark(Item(IDC_SEND_MARK), job->secured);
    if (job->outcome == Outcome::kSent) {
      DU_LogMsg(sending_, job->text.data(), static_cast<int>(job->text.size()), true);
      if (closeWhenDone_) {
        DestroyWindow(Window());
        return;
      }
      SetText(IDC_SEND_TEXT, "");
      if (job->answer == Answer::kAway) {
        char away[kAwayAnswerSize];
        memcpy(away, job->away, sizeof away);
        DW_Strip(away, sizeof away);
        Status(std::string("Away: ") + away);
      } else if (job->answer == Answer::kDelivered) {
        Status("Message delivered.");
      } else {
        Status("No answer from " + who + ".");
      }
    } else {
      if (job->outcome == Outcome::kUnreachable &&
          Keep(sending_, std::string(job->text.data(), job->text.size() - 1)))
        return;
      if (closeWhenDone_) {
        DestroyWindow(Window());
        return;
      }
      char refused[256];
      if (job->outcome == Outcome::kNotVerified &&
          PeerRefusalText(job->connectResult, who.c_str(), "the message was not sent.", refused, sizeof refused))
        Status(refused);
      else
        Status(job->outcome == Outcome::kUnreachable ? who + " could not be reached."
                                                     : "Sending to " + who + " failed.");
    }
    EnableWindow(Item(IDOK), TRUE);
  }

  // Asks the server to keep the message for `to`; false when there is no signed-in connection
  // to ask on.
  bool Keep(const USER_INFO_STRUCT& to, const std::string& text) {
    const SOCKET server = host_ ? static_cast<SOCKET>(SendMessageA(host_, MM_GETSERVERSOCKET, 0, 0)) : 0;
    if (server == 0 || server == INVALID_SOCKET) return false;
    const uint32_t ticket = ++g_lastTicket == 0 ? ++g_lastTicket : g_lastTicket;
    uint8_t request[sizeof(KEEP_MESSAGE_STRUCT) + COURIER_MAX_TEXT];
    const size_t n = proto::WriteKeepRequest(to.number, ticket, text, request, sizeof request);
    if (n == 0 || !DS_WPacket(server, PK_KEEP_MESSAGE, request, static_cast<int>(n))) return false;
    ticket_ = ticket;
    g_keeping[ticket] = Window();
    sending_ = to;
    kept_ = text;
    SetTimer(Window(), kKeepTimer, kKeepAnswerWaitMs, nullptr);
    EnableWindow(Item(IDOK), FALSE);
    Status("Storing...");
    return true;
  }

  // The server's answer, or -1: none came in time.
  void Kept(int result) {
    if (ticket_ == 0) return;
    KillTimer(Window(), kKeepTimer);
    g_keeping.erase(ticket_);
    ticket_ = 0;
    if (result == kKeepStored) {
      DU_LogMsg(sending_, &kept_[0], static_cast<int>(kept_.size() + 1), true);
      SetText(IDC_SEND_TEXT, "");
    }
    if (closeWhenDone_) {
      DestroyWindow(Window());
      return;
    }
    Status(result < 0 ? WhoName(sending_) + " could not be reached."
                      : KeptText(static_cast<uint8_t>(result), WhoName(sending_), sending_.number));
    EnableWindow(Item(IDOK), TRUE);
  }

  USER_INFO_STRUCT to_;
  bool typed_ = false;  // no recipient given: the member types the KAV#
  uint32_t ownNumber_;
  HWND host_;
  uint32_t ticket_ = 0;  // a request to keep the message awaits the server's answer
  std::string kept_;     // its text

  std::shared_ptr<SendJob> job_;
  USER_INFO_STRUCT sending_ = {};  // the recipient of the delivery under way
  bool closeWhenDone_ = false;
};

}  // namespace

}  // namespace courier

// The recipient's status is not needed: whether the recipient answers is what the delivery
// finds out. The window has no owner; the host only lends it the server connection.
void DM_Send(USER_INFO_STRUCT info, unsigned short, unsigned long ownNumber, void* hostWindow) {
  courier::CourierWindow::Open(
      COURIER_DLG_SEND,
      new courier::ComposeWindow(info, static_cast<uint32_t>(ownNumber), courier::HostOf(hostWindow)));
}

void DM_Kept(const void* answer, int length) {
  KEEP_ANSWER_STRUCT kept;
  if (length < 0 || !proto::ReadKeepAnswer(answer, static_cast<size_t>(length), &kept)) return;
  auto it = courier::g_keeping.find(kept.ticket);
  if (it == courier::g_keeping.end()) return;
  SendMessageA(it->second, courier::WM_KEPT, kept.result, static_cast<LPARAM>(kept.recipient));
}
