// tether.dll's two listeners on the peer port, through which members reach each other
// directly: the ping service (presence datagrams over UDP) and the event service (the first
// frame of a TCP connection becomes an event record).
//
// Each service checks its input on a thread of its own and hands what passes to rollo on the
// thread that started the service, through a hidden window of ours: rollo's presence and
// event code then runs on the user-interface thread as everything else in the client does.
// rollo links against tether, so its two entry points are looked up at run time; input that
// arrives while rollo is not loaded is dropped.
#include "outside/tether/tether.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "outside/tether/peerchannel_win.h"
#include "proto/mainmsg.h"
#include "proto/records.h"
#include "proto/wire.h"

namespace {

constexpr UINT kDeliverInfo = WM_APP + 1;   // lParam: InfoNote*, owned by the receiver
constexpr UINT kDeliverEvent = WM_APP + 2;  // lParam: EventNote*, owned by the receiver

// The main window answers on its own thread; a busy or hung one must not wedge a service.
constexpr DWORD kAskTimeoutMs = 1000;
// How often the service threads look at their stop flag.
constexpr long kPollMs = 100;
// How long a stop waits for a service thread; the thread only ever waits within bounds.
constexpr DWORD kStopWaitMs = 5000;
// A peer that connects must bring its first frame within this time.
constexpr DWORD kFirstFrameTimeoutMs = 10000;
// Connections still owing their first frame; more wait in the listen backlog.
constexpr size_t kMaxPending = 16;
// The status given in a datagram when the main window cannot be asked.
constexpr uint16_t kFallbackStatus = STATUS_ONLINE;

// ---- Module, threads, waits ----

HMODULE ThisModule() {
  HMODULE self = nullptr;
  GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(&ThisModule), &self);
  return self;
}

template <class Context>
struct ThreadStart {
  void (*fn)(Context&);
  std::shared_ptr<Context> context;
  HMODULE self;
};

template <class Context>
DWORD WINAPI ServiceThread(void* param) {
  HMODULE module = nullptr;
  {
    std::unique_ptr<ThreadStart<Context>> start(static_cast<ThreadStart<Context>*>(param));
    module = start->self;
    start->fn(*start->context);
  }  // the context may be released here, while the code is still loaded
  if (module != nullptr) FreeLibraryAndExitThread(module, 0);
  return 0;
}

// Starts fn(context) on a thread that keeps this module loaded until it is done, so the code
// cannot be unloaded from under a thread a stop gave up waiting for.
template <class Context>
HANDLE StartThread(void (*fn)(Context&), const std::shared_ptr<Context>& context) {
  HMODULE self = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                          reinterpret_cast<LPCWSTR>(&ThisModule), &self))
    self = nullptr;
  auto* start = new ThreadStart<Context>{fn, context, self};
  HANDLE thread = CreateThread(nullptr, 0, ServiceThread<Context>, start, 0, nullptr);
  if (thread == nullptr) {
    delete start;
    if (self != nullptr) FreeLibrary(self);
  }
  return thread;
}

// Waits for a service thread within a bound. The thread may be asking this thread's windows
// something (a cross-thread send), so sent messages are answered while waiting; posted ones
// stay queued.
void WaitForThread(HANDLE thread, DWORD timeoutMs) {
  const DWORD start = GetTickCount();
  for (;;) {
    const DWORD elapsed = GetTickCount() - start;
    if (elapsed >= timeoutMs) return;
    const DWORD r =
        MsgWaitForMultipleObjects(1, &thread, FALSE, timeoutMs - elapsed, QS_SENDMESSAGE);
    if (r != WAIT_OBJECT_0 + 1) return;
    MSG m;
    PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
  }
}

// Asks the main window one of its numbers. False when there is no window or it did not
// answer in time.
bool Ask(HWND window, UINT msg, DWORD_PTR* answer) {
  if (window == nullptr) return false;
  DWORD_PTR result = 0;
  if (!SendMessageTimeoutA(window, msg, 0, 0, SMTO_ABORTIFHUNG, kAskTimeoutMs, &result))
    return false;
  *answer = result;
  return true;
}

uint16_t OwnStatus(HWND window) {
  DWORD_PTR status = 0;
  return Ask(window, MM_GETSTATUS, &status) ? static_cast<uint16_t>(status) : kFallbackStatus;
}

// 0 and all ones are what the client holds before it has a member number.
bool OwnNumber(HWND window, uint32_t* number) {
  DWORD_PTR answer = 0;
  if (!Ask(window, MM_GETMEMBERNUMBER, &answer)) return false;
  const uint32_t n = static_cast<uint32_t>(answer);
  if (n == 0 || n == 0xFFFFFFFFu) return false;
  *number = n;
  return true;
}

// ---- Hand-over to rollo on the starting thread ----

struct InfoNote {
  unsigned long number;
  in_addr address;
  unsigned short status;
  bool reply;
};

// Owns its socket (and its session, if secured) until rollo takes it.
struct EventNote {
  std::vector<uint8_t> record;
  SOCKET socket = INVALID_SOCKET;
  in_addr peer = {};
  ~EventNote() {
    if (socket != INVALID_SOCKET) DS_Close(socket);
  }
};

using InfoFn = void (*)(unsigned long, in_addr, unsigned short, bool);
using NewEventFn = void (*)(char*, int, SOCKET, in_addr, bool);

template <class F>
F FromRollo(const char* name) {
  HMODULE rollo = GetModuleHandleA("rollo.dll");
  if (rollo == nullptr) return nullptr;
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(rollo, name)));
}

void Deliver(std::unique_ptr<InfoNote> note) {
  if (InfoFn info = FromRollo<InfoFn>("DU_Info"))
    info(note->number, note->address, note->status, note->reply);
}

void Deliver(std::unique_ptr<EventNote> note) {
  NewEventFn newEvent = FromRollo<NewEventFn>("DU_NewEvent");
  if (newEvent == nullptr) return;  // the note closes the connection
  const SOCKET s = note->socket;
  note->socket = INVALID_SOCKET;  // rollo's from here on, whatever it does with it
  newEvent(reinterpret_cast<char*>(note->record.data()), static_cast<int>(note->record.size()),
           s, note->peer, false);
}

// Notes still queued when the window goes are dropped; their connections are closed.
void Discard(UINT msg, LPARAM lParam) {
  if (msg == kDeliverInfo) delete reinterpret_cast<InfoNote*>(lParam);
  if (msg == kDeliverEvent) delete reinterpret_cast<EventNote*>(lParam);
}

LRESULT CALLBACK DispatchProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case kDeliverInfo:
      Deliver(std::unique_ptr<InfoNote>(reinterpret_cast<InfoNote*>(lParam)));
      return 0;
    case kDeliverEvent:
      Deliver(std::unique_ptr<EventNote>(reinterpret_cast<EventNote*>(lParam)));
      return 0;
    case WM_DESTROY: {
      MSG m;
      while (PeekMessageA(&m, window, kDeliverInfo, kDeliverEvent, PM_REMOVE))
        Discard(m.message, m.lParam);
      return 0;
    }
    default:
      return DefWindowProcA(window, msg, wParam, lParam);
  }
}

const char kDispatchClass[] = "TetherDispatch";

// A message-only window on the calling thread.
HWND CreateDispatcher() {
  static const bool registered = [] {
    WNDCLASSEXA wc = {};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = DispatchProc;
    wc.hInstance = ThisModule();
    wc.lpszClassName = kDispatchClass;
    return RegisterClassExA(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  }();
  if (!registered) return nullptr;
  return CreateWindowExA(0, kDispatchClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                         ThisModule(), nullptr);
}

// A window can only be destroyed by its own thread; from any other, it is asked to close.
void CloseDispatcher(HWND window) {
  if (window == nullptr) return;
  if (GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId())
    DestroyWindow(window);
  else
    PostMessageA(window, WM_CLOSE, 0, 0);
}

// Hands the note to the dispatcher; if it cannot be posted, the note is dropped here.
template <class Note>
void Post(HWND dispatcher, UINT msg, std::unique_ptr<Note> note) {
  if (PostMessageA(dispatcher, msg, 0, reinterpret_cast<LPARAM>(note.get()))) note.release();
}

SOCKET BoundSocket(int type, int protocol) {
  SOCKET s = socket(AF_INET, type, protocol);
  if (s == INVALID_SOCKET) return s;
  sockaddr_in any = {};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  any.sin_port = htons(wire::kPeerPort);
  if (bind(s, reinterpret_cast<const sockaddr*>(&any), sizeof(any)) == SOCKET_ERROR) {
    const int err = WSAGetLastError();
    closesocket(s);
    WSASetLastError(err);
    return INVALID_SOCKET;
  }
  return s;
}

// Readable within one poll step: 1 yes, 0 no, -1 the socket failed.
int WaitReadable(SOCKET s) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(s, &readable);
  timeval wait = {0, kPollMs * 1000};
  const int n = select(0, &readable, nullptr, nullptr, &wait);
  return n == SOCKET_ERROR ? -1 : (n > 0 ? 1 : 0);
}

// ---- Ping service ----

struct PingService {
  SOCKET socket = INVALID_SOCKET;
  HWND window = nullptr;      // the main window
  HWND dispatcher = nullptr;  // on the thread that started the service
  HANDLE thread = nullptr;
  std::atomic<bool> stop{false};
  ~PingService() {
    if (socket != INVALID_SOCKET) closesocket(socket);
  }
};

std::mutex g_pingLock;
std::shared_ptr<PingService> g_ping;

bool SendBytes(SOCKET s, const uint8_t* bytes, size_t n, const sockaddr_in& to) {
  return sendto(s, reinterpret_cast<const char*>(bytes), static_cast<int>(n), 0,
                reinterpret_cast<const sockaddr*>(&to), sizeof(to)) == static_cast<int>(n);
}

// Sends one presence datagram the way its addressee must hear it: sealed to the key the
// server vouched for it, in clear to a member vouched no key (or by a client that has no key
// of its own), and not at all to a member the server has said nothing about yet.
bool SendPing(SOCKET s, const wire::Ping& ping, const sockaddr_in& to) {
  uint8_t datagram[wire::kPingSize];
  if (wire::EncodePing(ping, datagram, sizeof(datagram)) != sizeof(datagram)) {
    WSASetLastError(WSAEINVAL);
    return false;
  }
  noise::KeyPair own;
  uint32_t ownNumber = 0;
  if (!tether::OwnPeerKey(&own, &ownNumber)) return SendBytes(s, datagram, sizeof(datagram), to);
  uint8_t key[noise::kKeySize];
  switch (tether::PeerWord(ping.to, key, nullptr)) {
    case peerbook::Word::kNoKey:
      return SendBytes(s, datagram, sizeof(datagram), to);
    case peerbook::Word::kNone:
      tether::WantPeerKey(ping.to);
      WSASetLastError(WSAEACCES);
      return false;  // the ping service's own sends wait for the word instead (SendOrAwait)
    case peerbook::Word::kKey:
      break;
  }
  uint8_t sealed[peerwire::kDatagramSize];
  if (!peerwire::SealDatagram(peerwire::Header{ping.from, ping.to}, own, key, tether::NextPeerCounter(), datagram,
                              sealed)) {
    WSASetLastError(WSAEINVAL);
    return false;
  }
  return SendBytes(s, sealed, sizeof(sealed), to);
}

enum class Opened { kYes, kNo, kAskedForKey };

// The plain presence datagram inside a sealed one, if its sender's vouched key opens it, it is
// meant for us, it is newer than every one taken under that key and it names the same two
// members as its header. kAskedForKey: the server is being asked for the sender's key (none
// vouched yet, or the vouched one does not open it: the sender may have signed in again).
Opened OpenSealedPing(const uint8_t* bytes, size_t size, wire::Ping* ping, uint32_t* sender) {
  peerwire::Datagram d;
  noise::KeyPair own;
  uint32_t ownNumber = 0;
  if (!peerwire::ReadDatagram(bytes, size, &d) || !tether::OwnPeerKey(&own, &ownNumber) ||
      d.header.to != ownNumber)
    return Opened::kNo;
  *sender = d.header.from;
  uint8_t key[noise::kKeySize];
  if (tether::PeerWord(d.header.from, key, nullptr) != peerbook::Word::kKey) {
    tether::WantPeerKey(d.header.from);
    return Opened::kAskedForKey;
  }
  uint64_t counter = 0;
  uint8_t plain[peerwire::kPingPlain];
  if (!peerwire::OpenDatagram(d, own, key, &counter, plain)) {
    tether::WantPeerKey(d.header.from);
    return Opened::kAskedForKey;
  }
  return wire::DecodePing(plain, sizeof(plain), ping) && ping->from == d.header.from &&
                 ping->to == d.header.to && tether::TakePeerCounter(key, counter)
             ? Opened::kYes
             : Opened::kNo;
}

// Presence news that waits for the server's word on a member's key: a member that signs in
// again has a new key, and its "I am online" (or our ping to it) would otherwise be lost until
// the next ping round, a minute later. Bounded in number and in time, as strangers may send
// datagrams under any number.
constexpr size_t kMaxWaitingDatagrams = 64;
struct WaitingDatagram {
  bool outgoing = false;
  uint32_t member = 0;      // whose key is awaited
  uint64_t generation = 0;  // the server's word on it when the datagram came
  DWORD since = 0;
  sockaddr_in peer = {};
  wire::Ping ping;                // outgoing: what to send
  std::vector<uint8_t> bytes;     // incoming: what came
};
std::mutex g_waitingLock;
std::deque<WaitingDatagram> g_waiting;

void Await(WaitingDatagram w) {
  uint64_t generation = 0;
  tether::PeerWord(w.member, nullptr, &generation);
  w.generation = generation;
  w.since = GetTickCount();
  std::lock_guard<std::mutex> hold(g_waitingLock);
  if (g_waiting.size() >= kMaxWaitingDatagrams) g_waiting.pop_front();
  g_waiting.push_back(std::move(w));
}

// A plain datagram is heard only from a member vouched no key, or while we have none.
bool PlainPingAllowed(const wire::Ping& ping) {
  noise::KeyPair own;
  uint32_t ownNumber = 0;
  if (!tether::OwnPeerKey(&own, &ownNumber)) return true;
  const peerbook::Word word = tether::PeerWord(ping.from, nullptr, nullptr);
  if (word == peerbook::Word::kNone) tether::WantPeerKey(ping.from);
  return word == peerbook::Word::kNoKey;
}

// Sends from the service's socket; a ping to a member the server has said nothing about yet
// waits for its word.
bool SendOrAwait(SOCKET s, const wire::Ping& ping, const sockaddr_in& to) {
  if (SendPing(s, ping, to)) return true;
  if (WSAGetLastError() != WSAEACCES) return false;
  WaitingDatagram w;
  w.outgoing = true;
  w.member = ping.to;
  w.peer = to;
  w.ping = ping;
  Await(std::move(w));
  return true;
}

void OnDatagram(PingService& service, const uint8_t* bytes, int size, const sockaddr_in& from, bool again = false) {
  wire::Ping ping;
  if (size <= 0) return;
  if (size == static_cast<int>(peerwire::kDatagramSize)) {
    uint32_t sender = 0;
    const Opened opened = OpenSealedPing(bytes, static_cast<size_t>(size), &ping, &sender);
    if (opened == Opened::kAskedForKey && !again) {
      WaitingDatagram w;
      w.member = sender;
      w.peer = from;
      w.bytes.assign(bytes, bytes + size);
      Await(std::move(w));
    }
    if (opened != Opened::kYes) return;
  } else if (!wire::DecodePing(bytes, static_cast<size_t>(size), &ping) || !PlainPingAllowed(ping)) {
    return;
  }
  uint32_t own = 0;
  if (!OwnNumber(service.window, &own) || ping.to != own) return;
  if (ping.kind == wire::kPingAsk) {
    wire::Ping reply;
    reply.kind = wire::kPingReply;
    reply.from = own;
    reply.to = ping.from;
    reply.status = OwnStatus(service.window);
    SendOrAwait(service.socket, reply, from);
    // A contact that pings us is there, with the status it gives: reported like a notice,
    // so a contact whose address we did not know yet gets asked from the server.
  }
  // The address is where the datagram came from, not anything it claims.
  auto note = std::make_unique<InfoNote>(
      InfoNote{ping.from, from.sin_addr, ping.status, ping.kind == wire::kPingReply});
  Post(service.dispatcher, kDeliverInfo, std::move(note));
}

// Sends or hears again what waited, once the server's word on its member has changed; drops
// what waited longer than a key is waited for.
void ServeWaiting(PingService& service) {
  std::deque<WaitingDatagram> waiting;
  {
    std::lock_guard<std::mutex> hold(g_waitingLock);
    waiting.swap(g_waiting);
  }
  std::deque<WaitingDatagram> still;
  for (WaitingDatagram& w : waiting) {
    if (GetTickCount() - w.since > DS_PEER_KEY_WAIT_MS) continue;
    uint64_t generation = 0;
    const peerbook::Word word = tether::PeerWord(w.member, nullptr, &generation);
    if (generation == w.generation) {
      still.push_back(std::move(w));
    } else if (w.outgoing) {
      if (word != peerbook::Word::kNone) SendPing(service.socket, w.ping, w.peer);
    } else {
      OnDatagram(service, w.bytes.data(), static_cast<int>(w.bytes.size()), w.peer, true);
    }
  }
  if (still.empty()) return;
  std::lock_guard<std::mutex> hold(g_waitingLock);
  for (WaitingDatagram& w : still)
    if (g_waiting.size() < kMaxWaitingDatagrams) g_waiting.push_back(std::move(w));
}

void RunPingService(PingService& service) {
  // Larger than any datagram we accept, so an oversized one is seen whole and refused.
  uint8_t buffer[512];
  while (!service.stop.load()) {
    ServeWaiting(service);
    const int ready = WaitReadable(service.socket);
    if (ready < 0) {
      Sleep(kPollMs);  // not expected; keeps a broken socket from spinning the thread
      continue;
    }
    if (ready == 0) continue;
    sockaddr_in from = {};
    int fromLen = sizeof(from);
    const int got = recvfrom(service.socket, reinterpret_cast<char*>(buffer), sizeof(buffer), 0,
                             reinterpret_cast<sockaddr*>(&from), &fromLen);
    // Errors here are per datagram (too long, or a port-unreachable report of an earlier send).
    if (got == SOCKET_ERROR || from.sin_family != AF_INET) continue;
    OnDatagram(service, buffer, got, from);
  }
}

// ---- Event service ----

struct EventService {
  SOCKET listener = INVALID_SOCKET;
  HWND dispatcher = nullptr;
  HANDLE thread = nullptr;
  std::atomic<bool> stop{false};
  ~EventService() {
    if (listener != INVALID_SOCKET) closesocket(listener);
  }
};

std::mutex g_eventLock;
std::shared_ptr<EventService> g_event;

// A connection that has not yet brought its first frame. A secured one first brings the
// preamble and IK message 1; it may then be held while the server is asked for the key its
// sender should have.
struct Pending {
  SOCKET socket = INVALID_SOCKET;
  in_addr peer = {};
  DWORD since = 0;
  DWORD limit = kFirstFrameTimeoutMs;
  size_t fill = 0;
  uint8_t buffer[wire::kMaxFrame];
  bool session = false;       // it opened with the preamble
  std::unique_ptr<noise::HandshakeState> handshake;  // message 1 read, message 2 owed
  peerwire::Header header;
  std::shared_ptr<tether::PeerChannel> channel;      // the session, once answered
  bool held = false;          // waiting for the server's word on `heldFor`
  uint32_t heldFor = 0;
  uint64_t generation = 0;
  ~Pending() {
    if (socket != INVALID_SOCKET) DS_Close(socket);
  }
};

uint64_t Now() {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

enum class Step { kWait, kDrop, kDone };

constexpr size_t kHelloSize = peerwire::kPreambleSize + peerwire::kLengthSize + peerwire::kMessage1Size;

void Hold(Pending& p, uint32_t number, uint64_t generation) {
  p.held = true;
  p.heldFor = number;
  p.generation = generation;
  p.since = GetTickCount();
  p.limit = DS_PEER_KEY_WAIT_MS;
  tether::WantPeerKey(number);
}

// The handshake's answer once the sender's key is the one the server vouched for; a held
// connection is decided when the server's word changes.
Step Answer(Pending& p) {
  uint8_t vouched[noise::kKeySize];
  uint64_t generation = 0;
  const peerbook::Word word = tether::PeerWord(p.header.from, vouched, &generation);
  const bool same = word == peerbook::Word::kKey &&
                    std::memcmp(vouched, p.handshake->RemoteStatic(), noise::kKeySize) == 0;
  if (!same) {
    if (!p.held || (word == peerbook::Word::kNone && generation == p.generation)) {
      // Unknown, or maybe stale (the peer signed in again): ask, unless asked already.
      if (!p.held) Hold(p, p.header.from, generation);
      return Step::kWait;
    }
    if (generation == p.generation) return Step::kWait;
    tether::RefusePeer(p.header.from);
    return Step::kDrop;
  }
  uint8_t reply[peerwire::kLengthSize + peerwire::kMessage2Size] = {0, peerwire::kMessage2Size};
  noise::CipherState send, receive;
  if (p.handshake->WriteMessage(nullptr, 0, reply + peerwire::kLengthSize, peerwire::kMessage2Size) !=
          peerwire::kMessage2Size ||
      !p.handshake->Split(&send, &receive) ||
      !tether::SendWithin(p.socket, reinterpret_cast<const char*>(reply), sizeof(reply), DS_SEND_TIMEOUT_MS))
    return Step::kDrop;
  p.handshake.reset();
  p.held = false;
  p.since = GetTickCount();
  p.limit = kFirstFrameTimeoutMs;
  p.channel = std::make_shared<tether::PeerChannel>(p.socket, peerwire::Transport(std::move(send), std::move(receive)));
  tether::RegisterChannel(p.socket, p.channel);
  return Step::kWait;
}

// The preamble and message 1, read exactly: the initiator sends nothing more before our answer.
Step ReadHello(Pending& p) {
  const int got = recv(p.socket, reinterpret_cast<char*>(p.buffer + p.fill), static_cast<int>(kHelloSize - p.fill), 0);
  if (got == SOCKET_ERROR) return WSAGetLastError() == WSAEWOULDBLOCK ? Step::kWait : Step::kDrop;
  if (got == 0) return Step::kDrop;
  p.fill += static_cast<size_t>(got);
  if (peerwire::ReadPreamble(p.buffer, p.fill, &p.header) == peerwire::Parse::kBad) return Step::kDrop;
  if (p.fill < kHelloSize) return Step::kWait;
  noise::KeyPair own;
  uint32_t ownNumber = 0;
  const uint8_t* body = nullptr;
  size_t n = 0, span = 0;
  if (!tether::OwnPeerKey(&own, &ownNumber) || p.header.to != ownNumber ||
      peerwire::ReadRecord(p.buffer + peerwire::kPreambleSize, p.fill - peerwire::kPreambleSize,
                           peerwire::kMessage1Size, &body, &n, &span) != peerwire::Parse::kOk ||
      n != peerwire::kMessage1Size)
    return Step::kDrop;
  const std::vector<uint8_t> prologue = peerwire::Prologue(p.buffer);
  p.handshake = std::make_unique<noise::HandshakeState>();
  uint8_t none[1];
  if (!p.handshake->Initialize(noise::Pattern::kIK, false, prologue.data(), prologue.size(), own, nullptr) ||
      p.handshake->ReadMessage(body, n, none, 0) != 0)
    return Step::kDrop;
  p.fill = 0;
  return Answer(p);
}

// A plain connection from a member with a vouched key would be a downgrade; one from a member
// the server has said nothing about waits for its word. Without a key of our own (an older
// set-up, or none could be made) everything stays as it was.
Step CheckPlainSender(Pending& p, int32_t sender) {
  noise::KeyPair own;
  uint32_t ownNumber = 0;
  if (sender == 0 || !tether::OwnPeerKey(&own, &ownNumber)) return Step::kDone;
  uint64_t generation = 0;
  switch (tether::PeerWord(static_cast<uint32_t>(sender), nullptr, &generation)) {
    case peerbook::Word::kNoKey:
      return Step::kDone;
    case peerbook::Word::kKey:
      return Step::kDrop;
    case peerbook::Word::kNone:
      if (!p.held) Hold(p, static_cast<uint32_t>(sender), generation);
      return Step::kWait;
  }
  return Step::kDrop;
}

// Reads no further than the first frame, so what the peer sent after it stays in the socket
// (or in its session) for whoever takes the connection over.
Step ReadFirstFrame(EventService& service, Pending& p) {
  if (p.held && !p.session) {
    // Decided on the frame already read, once the server's word came.
    wire::Frame frame;
    if (wire::Decode(p.buffer, p.fill, &frame) != wire::Result::kFrame) return Step::kDrop;
    if (tether::PeerWord(p.heldFor, nullptr, nullptr) == peerbook::Word::kNone) {
      uint64_t generation = 0;
      tether::PeerWord(p.heldFor, nullptr, &generation);
      return generation == p.generation ? Step::kWait : Step::kDrop;
    }
  } else if (p.handshake) {
    return p.held ? Answer(p) : ReadHello(p);
  } else {
    if (p.fill == 0 && !p.channel) {
      // One byte tells a secured session from a plain frame.
      char first = 0;
      const int got = recv(p.socket, &first, 1, MSG_PEEK);
      if (got == SOCKET_ERROR) return WSAGetLastError() == WSAEWOULDBLOCK ? Step::kWait : Step::kDrop;
      if (got == 0) return Step::kDrop;
      if (peerwire::OpensSession(static_cast<uint8_t>(first))) {
        p.session = true;
        p.handshake = std::make_unique<noise::HandshakeState>();
        return ReadHello(p);
      }
    }
    const size_t want = wire::Span(p.buffer, p.fill);
    if (want <= p.fill || want > sizeof(p.buffer)) return Step::kDrop;
    const int got = p.channel ? p.channel->Recv(reinterpret_cast<char*>(p.buffer + p.fill), static_cast<int>(want - p.fill))
                              : recv(p.socket, reinterpret_cast<char*>(p.buffer + p.fill), static_cast<int>(want - p.fill), 0);
    if (got == SOCKET_ERROR) return WSAGetLastError() == WSAEWOULDBLOCK ? Step::kWait : Step::kDrop;
    if (got == 0) return Step::kDrop;  // the peer gave up before a whole frame
    p.fill += static_cast<size_t>(got);
  }

  wire::Frame frame;
  switch (wire::Decode(p.buffer, p.fill, &frame)) {
    case wire::Result::kNeedMore:
      return Step::kWait;
    case wire::Result::kBad:
      return Step::kDrop;
    case wire::Result::kFrame:
      break;
  }
  if (p.session) {
    // The frame must name the member whose key opened the session; a game information
    // request names nobody, as it always has, and the session says who asks.
    const bool namesNobody = !frame.extended || frame.extra1 == 0;
    const bool named = frame.extended && static_cast<uint32_t>(frame.extra1) == p.header.from;
    if (!named && !(frame.type == PK_GAME_INFO_REQUEST && namesNobody)) return Step::kDrop;
  } else {
    const Step check = CheckPlainSender(p, frame.extended ? frame.extra1 : 0);
    if (check != Step::kDone) return check;
  }
  auto note = std::make_unique<EventNote>();
  note->record.resize(wire::kEventHeader + frame.length);
  if (wire::EventRecord(frame, Now(), note->record.data(), note->record.size()) == 0)
    return Step::kDrop;
  // Handed over as a plain blocking socket, as an accept would give it.
  u_long blocking = 0;
  if (ioctlsocket(p.socket, FIONBIO, &blocking) == SOCKET_ERROR) return Step::kDrop;
  note->socket = p.socket;
  note->peer = p.peer;
  p.socket = INVALID_SOCKET;
  Post(service.dispatcher, kDeliverEvent, std::move(note));
  return Step::kDone;
}

void Accept(EventService& service, std::vector<std::unique_ptr<Pending>>& pending) {
  sockaddr_in from = {};
  int fromLen = sizeof(from);
  const SOCKET s = accept(service.listener, reinterpret_cast<sockaddr*>(&from), &fromLen);
  if (s == INVALID_SOCKET) return;
  tether::ForgetChannel(s);
  auto p = std::make_unique<Pending>();
  p->socket = s;
  p->peer = from.sin_addr;
  p->since = GetTickCount();
  u_long nonBlocking = 1;
  if (from.sin_family != AF_INET || ioctlsocket(s, FIONBIO, &nonBlocking) == SOCKET_ERROR)
    return;  // p closes it
  pending.push_back(std::move(p));
}

void RunEventService(EventService& service) {
  std::vector<std::unique_ptr<Pending>> pending;
  while (!service.stop.load()) {
    fd_set readable;
    FD_ZERO(&readable);
    const bool room = pending.size() < kMaxPending;
    if (room) FD_SET(service.listener, &readable);
    // A held connection is not read meanwhile: what its peer sends next must wait its turn.
    for (const auto& p : pending)
      if (!p->held) FD_SET(p->socket, &readable);
    timeval wait = {0, kPollMs * 1000};
    const int n = select(0, &readable, nullptr, nullptr, &wait);
    if (n == SOCKET_ERROR) {
      Sleep(kPollMs);
    } else if (n > 0) {
      for (auto& p : pending) {
        if (p->held || !FD_ISSET(p->socket, &readable)) continue;
        if (ReadFirstFrame(service, *p) != Step::kWait) p.reset();
      }
      if (room && FD_ISSET(service.listener, &readable)) Accept(service, pending);
    }
    // Held connections are looked at each round: the server's word comes by DS_VouchPeer,
    // not by their sockets; a session may hold bytes its socket no longer announces.
    for (auto& p : pending)
      if (p && (p->held || (p->channel && p->channel->Holds())) && ReadFirstFrame(service, *p) != Step::kWait)
        p.reset();
    const DWORD now = GetTickCount();
    for (auto& p : pending)
      if (p && now - p->since >= p->limit) p.reset();
    pending.erase(std::remove(pending.begin(), pending.end(), nullptr), pending.end());
  }
}

template <class Service>
void Stop(std::mutex& lock, std::shared_ptr<Service>& current) {
  std::shared_ptr<Service> service;
  {
    std::lock_guard<std::mutex> guard(lock);
    service.swap(current);
  }
  if (!service) return;
  service->stop.store(true);
  WaitForThread(service->thread, kStopWaitMs);
  CloseHandle(service->thread);
  CloseDispatcher(service->dispatcher);
}

}  // namespace

extern "C" {

bool DS_Ping(in_addr to, unsigned long fromNumber, unsigned short kind, unsigned short zero,
             unsigned long toNumber) {
  if (kind != wire::kPingOnline && kind != wire::kPingOffline && kind != wire::kPingAsk) {
    WSASetLastError(WSAEINVAL);
    return false;
  }
  if (to.s_addr == htonl(INADDR_ANY) || to.s_addr == htonl(INADDR_NONE)) {
    WSASetLastError(WSAEDESTADDRREQ);  // a contact whose address is not known
    return false;
  }
  std::shared_ptr<PingService> service;
  {
    std::lock_guard<std::mutex> guard(g_pingLock);
    service = g_ping;
  }
  wire::Ping ping;
  ping.kind = kind;
  ping.zero = zero;
  ping.from = static_cast<uint32_t>(fromNumber);
  ping.to = static_cast<uint32_t>(toNumber);
  ping.status = kind == wire::kPingOffline
                    ? wire::kStatusOffline
                    : (service ? OwnStatus(service->window) : kFallbackStatus);
  sockaddr_in dest = {};
  dest.sin_family = AF_INET;
  dest.sin_addr = to;
  dest.sin_port = htons(wire::kPeerPort);
  // From the service's socket the answer comes back to the service.
  if (service) return SendOrAwait(service->socket, ping, dest);
  const SOCKET temporary = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (temporary == INVALID_SOCKET) return false;
  const bool sent = SendPing(temporary, ping, dest);
  const int err = WSAGetLastError();
  closesocket(temporary);
  if (!sent) WSASetLastError(err);
  return sent;
}

bool DS_StartPingServer(HWND window) {
  if (window == nullptr || !IsWindow(window)) {
    WSASetLastError(WSAEINVAL);
    return false;
  }
  std::lock_guard<std::mutex> guard(g_pingLock);
  if (g_ping) return true;
  auto service = std::make_shared<PingService>();
  service->window = window;
  service->socket = BoundSocket(SOCK_DGRAM, IPPROTO_UDP);
  if (service->socket == INVALID_SOCKET) return false;
  service->dispatcher = CreateDispatcher();
  if (service->dispatcher == nullptr) return false;
  service->thread = StartThread(RunPingService, service);
  if (service->thread == nullptr) {
    DestroyWindow(service->dispatcher);
    return false;
  }
  g_ping = service;
  return true;
}

void DS_StopPingServer() {
  Stop(g_pingLock, g_ping);
  std::lock_guard<std::mutex> hold(g_waitingLock);
  g_waiting.clear();  // nothing is sent or heard for a session that has ended
}

bool DS_StartEventServer(HWND window) {
  std::lock_guard<std::mutex> guard(g_eventLock);
  if (g_event) return true;
  auto service = std::make_shared<EventService>();
  service->listener = BoundSocket(SOCK_STREAM, IPPROTO_TCP);
  if (service->listener == INVALID_SOCKET) return false;
  // Non-blocking, so a peer that vanishes between select and accept cannot stall the thread.
  u_long nonBlocking = 1;
  if (listen(service->listener, SOMAXCONN) == SOCKET_ERROR ||
      ioctlsocket(service->listener, FIONBIO, &nonBlocking) == SOCKET_ERROR)
    return false;
  service->dispatcher = CreateDispatcher();
  if (service->dispatcher == nullptr) return false;
  service->thread = StartThread(RunEventService, service);
  if (service->thread == nullptr) {
    DestroyWindow(service->dispatcher);
    return false;
  }
  g_event = service;
  return true;
}

void DS_StopEventServer() { Stop(g_eventLock, g_event); }

}  // extern "C"
