// The compose window (DM_Send) and the delivery of one message: a direct connection to the
// recipient's client, the message as an event record, and the answer read back, all on a
// worker thread that reports to the window by a posted message.
#include <winsock2.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "outside/courier/courier.h"
#include "outside/courier/courier_win.h"
#include "outside/courier/msgtext.h"
#include "outside/panes/panes.h"
#include "outside/tether/tether.h"
#include "roster/rollo.h"

namespace courier {

namespace {

// DU_GetVar id of a listed contact's IPv4 address (4 bytes, network byte order).
constexpr unsigned long kVarAddress = 15;

constexpr DWORD kConnectWaitMs = 15000;
constexpr DWORD kAnswerWaitMs = 15000;

// Posted by the worker to the compose window when a delivery has ended.
constexpr UINT WM_SENT = WM_APP + 60;

enum class Outcome { kUnreachable, kSendFailed, kSent };

// One delivery, shared by the window and its worker. The worker fills the results and sets
// `finished` before it posts WM_SENT; the window reads them only after that.
struct SendJob {
  HWND window = nullptr;
  uint32_t address = 0;  // network byte order
  uint32_t ownNumber = 0;
  std::vector<char> text;  // with its terminating zero

  std::atomic<bool> finished{false};
  Outcome outcome = Outcome::kUnreachable;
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

bool ConnectTo(SOCKET s, uint32_t address) {
  sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_port = htons(COURIER_PEER_PORT);
  to.sin_addr.s_addr = address;
  u_long nonBlocking = 1;
  if (ioctlsocket(s, FIONBIO, &nonBlocking) == SOCKET_ERROR) return false;
  if (connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) return true;
  if (WSAGetLastError() != WSAEWOULDBLOCK) return false;
  if (!WaitFor(s, true, GetTickCount() + kConnectWaitMs)) return false;
  int error = 0;
  int size = sizeof error;
  getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size);
  return error == 0;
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
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return;
  if (!ConnectTo(s, job.address)) {
    job.outcome = Outcome::kUnreachable;
  } else if (!DS_WPacketE(s, PK_MESSAGE, job.text.data(), static_cast<int>(job.text.size()),
                          static_cast<int>(job.ownNumber), 0)) {
    job.outcome = Outcome::kSendFailed;
  } else {
    job.outcome = Outcome::kSent;
    char answer[kAwayAnswerSize] = {};
    const size_t got = ReadAnswer(s, answer);
    job.answer = ClassifyAnswer(got);
    if (job.answer == Answer::kAway) memcpy(job.away, answer, sizeof job.away);
  }
  closesocket(s);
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

class ComposeWindow : public CourierWindow {
 public:
  ComposeWindow(const USER_INFO_STRUCT& to, uint32_t ownNumber) : to_(to), ownNumber_(ownNumber) {
    static const USER_INFO_STRUCT nobody = {};
    typed_ = memcmp(&to, &nobody, sizeof nobody) == 0;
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
    if (job_) {
      closeWhenDone_ = true;
      ShowWindow(Window(), SW_HIDE);
      return;
    }
    CourierWindow::OnClose();
  }

  bool OnMessage(UINT message, WPARAM, LPARAM, LRESULT* result) override {
    if (message != WM_SENT) return false;
    *result = 0;
    if (job_ && job_->finished.load(std::memory_order_acquire)) Delivered();
    return true;
  }

  COLORREF TextColor(int id) const override {
    return id == IDC_SEND_STATUS ? RGB(255, 255, 0) : CourierWindow::TextColor(id);
  }

 private:
  void Status(const std::string& text) { SetText(IDC_SEND_STATUS, text); }

  void Box(const char* text) { MessageBoxA(Window(), text, "KAV", MB_OK | MB_ICONINFORMATION); }

  void Send() {
    if (job_) return;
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
      Box("That member is not online.");
      return;
    }

    auto job = std::make_shared<SendJob>();
    job->window = Window();
    job->address = address;
    job->ownNumber = ownNumber_;
    job->text.assign(text.begin(), text.end());
    job->text.push_back('\0');

    auto* handoff = new Handoff{job, nullptr};
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCSTR>(&DeliverThread),
                       &handoff->self);
    HANDLE thread = CreateThread(nullptr, 0, DeliverThread, handoff, 0, nullptr);
    if (!thread) {
      if (handoff->self) FreeLibrary(handoff->self);
      delete handoff;
      Status("The message could not be sent.");
      return;
    }
    CloseHandle(thread);
    job_ = job;
    sending_ = to;
    EnableWindow(Item(IDOK), FALSE);
    Status("Sending...");
  }

  void Delivered() {
    std::shared_ptr<SendJob> job = std::move(job_);
    const std::string who = WhoName(sending_);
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
      if (closeWhenDone_) {
        DestroyWindow(Window());
        return;
      }
      Status(job->outcome == Outcome::kUnreachable ? who + " could not be reached."
                                                   : "Sending to " + who + " failed.");
    }
    EnableWindow(Item(IDOK), TRUE);
  }

  USER_INFO_STRUCT to_;
  bool typed_ = false;  // no recipient given: the member types the KAV#
  uint32_t ownNumber_;

  std::shared_ptr<SendJob> job_;
  USER_INFO_STRUCT sending_ = {};  // the recipient of the delivery under way
  bool closeWhenDone_ = false;
};

}  // namespace

}  // namespace courier

// The recipient's status and the host window are not needed: the window has no owner, and
// whether the recipient answers is what the delivery finds out.
void DM_Send(USER_INFO_STRUCT info, unsigned short, unsigned long ownNumber, void*) {
  courier::CourierWindow::Open(COURIER_DLG_SEND,
                               new courier::ComposeWindow(info, static_cast<uint32_t>(ownNumber)));
}
