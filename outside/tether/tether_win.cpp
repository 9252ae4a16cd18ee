// tether.dll: connecting, sending and parsing for the client and its libraries.
// Every result reaches the caller as a window message or a return value; the caller's
// thread never waits on the network longer than a bounded send.
#include "outside/tether/tether.h"

#include <ws2tcpip.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "outside/tether/peerchannel_win.h"
#include "outside/tether/tlschannel_win.h"
#include "proto/wire.h"

namespace {

bool ValidSocket(SOCKET s) { return s != 0 && s != INVALID_SOCKET; }

// The sessions of the sockets DS_ConnectTls and DS_ConnectPeer made and of secured peers the
// event service took: every send and read of such a socket, from any caller, goes through it.
std::mutex g_tlsLock;
std::map<SOCKET, std::shared_ptr<tether::Channel>> g_channels;
std::map<HWND, std::string> g_refusals;  // why the last secured connect to a window failed

void StartConnect(HWND window, UINT connectMsg, UINT socketMsg, const char* host, unsigned short port, bool tls,
                  const char* pin, bool peer = false, uint32_t toNumber = 0);

std::shared_ptr<tether::Channel> ChannelOf(SOCKET s) {
  std::lock_guard<std::mutex> hold(g_tlsLock);
  auto it = g_channels.find(s);
  return it == g_channels.end() ? nullptr : it->second;
}

// Sends every byte or fails. The sockets here are non-blocking (their owner's window gets
// their events), so a full send buffer is waited out with select(), within a bound.
bool SendAll(SOCKET s, const char* bytes, int count) {
  if (auto channel = ChannelOf(s)) return channel->Send(bytes, count, DS_SEND_TIMEOUT_MS);
  const DWORD start = GetTickCount();
  while (count > 0) {
    const int sent = send(s, bytes, count, 0);
    if (sent > 0) {
      bytes += sent;
      count -= sent;
      continue;
    }
    if (sent == 0 || WSAGetLastError() != WSAEWOULDBLOCK) return false;
    const DWORD elapsed = GetTickCount() - start;
    if (elapsed >= DS_SEND_TIMEOUT_MS) {
      WSASetLastError(WSAETIMEDOUT);
      return false;
    }
    const DWORD left = DS_SEND_TIMEOUT_MS - elapsed;
    fd_set writable;
    FD_ZERO(&writable);
    FD_SET(s, &writable);
    timeval wait = {static_cast<long>(left / 1000), static_cast<long>((left % 1000) * 1000)};
    if (select(0, nullptr, &writable, nullptr, &wait) == SOCKET_ERROR) return false;
  }
  return true;
}

bool SendFrame(SOCKET s, unsigned short type, const void* payload, int length, bool extended,
               int extra1, int extra2) {
  if (!ValidSocket(s)) {
    WSASetLastError(WSAENOTSOCK);
    return false;
  }
  if (length < 0 || (length > 0 && payload == nullptr)) {
    WSASetLastError(WSAEINVAL);
    return false;
  }
  uint8_t frame[wire::kMaxFrame];
  const size_t size =
      extended ? wire::EncodeExt(type, payload, static_cast<size_t>(length), extra1, extra2,
                                 frame, sizeof(frame))
               : wire::Encode(type, payload, static_cast<size_t>(length), frame, sizeof(frame));
  if (size == 0) {
    WSASetLastError(WSAEMSGSIZE);
    return false;
  }
  return SendAll(s, reinterpret_cast<const char*>(frame), static_cast<int>(size));
}

// Returns 0 and fills *addr, or the socket error code.
int Resolve(const char* host, unsigned short port, sockaddr_in* addr) {
  if (host == nullptr || *host == '\0') return WSAHOST_NOT_FOUND;
  addrinfo hints = {};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc = getaddrinfo(host, nullptr, &hints, &found);
  if (rc != 0) return rc;
  int result = WSAHOST_NOT_FOUND;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    if (a->ai_family != AF_INET || a->ai_addr == nullptr || a->ai_addrlen < sizeof(sockaddr_in))
      continue;
    sockaddr_in out = {};
    out.sin_family = AF_INET;
    out.sin_port = htons(port);
    out.sin_addr = reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr;
    *addr = out;
    result = 0;
    break;
  }
  freeaddrinfo(found);
  return result;
}

struct ConnectJob {
  HMODULE self;  // a reference to this module held for the thread's lifetime
  HWND window;
  UINT connectMsg;
  UINT socketMsg;
  std::string host;
  unsigned short port;
  bool tls;
  std::string pin;
  bool peer;
  uint32_t toNumber;
};

void Report(const ConnectJob& job, WPARAM code, int error) {
  PostMessage(job.window, job.connectMsg, code, static_cast<LPARAM>(error));
}

void Refused(const ConnectJob& job, SOCKET s, WPARAM code, long error, const std::string& why) {
  closesocket(s);
  {
    std::lock_guard<std::mutex> hold(g_tlsLock);
    g_refusals[job.window] = why;
  }
  Report(job, code, static_cast<int>(error));
}

// The handshake and the server's proof, before anyone is told of the socket.
bool Secure(const ConnectJob& job, SOCKET s) {
  tether::ServerIdentity id;
  id.host = job.host;
  id.pinned = !job.pin.empty();
  if (id.pinned && !tether::ParseKeyPin(job.pin.c_str(), id.pin)) {
    Refused(job, s, DS_BAD_PIN, WSAEINVAL, "the server key set for KAV is not a SHA-256 in hex");
    return false;
  }
  auto channel = std::make_shared<tether::TlsChannel>();
  long error = 0;
  std::string why;
  const tether::TlsResult result = channel->Handshake(s, id, DS_CONNECT_TIMEOUT_MS, &error, &why);
  if (result != tether::TlsResult::kOk) {
    Refused(job, s, result == tether::TlsResult::kNotVerified ? DS_NOT_VERIFIED : DS_TLS_FAILED, error, why);
    return false;
  }
  std::lock_guard<std::mutex> hold(g_tlsLock);
  g_refusals.erase(job.window);
  g_channels[s] = std::move(channel);
  return true;
}

int Connect(const ConnectJob& job, SOCKET* out) {
  sockaddr_in addr = {};
  const int resolveError = Resolve(job.host.c_str(), job.port, &addr);
  if (resolveError != 0) {
    Report(job, DS_NOT_RESOLVED, resolveError);
    return resolveError;
  }
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) {
    const int err = WSAGetLastError();
    Report(job, DS_NO_SOCKET, err);
    return err;
  }
  tether::ForgetChannel(s);
  const int connectError = tether::ConnectWithin(s, addr, DS_CONNECT_TIMEOUT_MS);
  if (connectError != 0) {
    closesocket(s);
    Report(job, DS_CONNECT_FAILED, connectError);
    return connectError;
  }
  *out = s;
  return 0;
}

// A member the server vouched a key for is reached only through a session that proves it.
// A failed proof may mean the member signed in again with a new key: the server is asked once
// more and one more attempt made under its newer word.
bool ConnectPeer(const ConnectJob& job, SOCKET* out) {
  tether::PeerPlan plan;
  const WPARAM refused = tether::PlanPeer(job.toNumber, &plan);
  if (refused != 0) {
    Report(job, refused, WSAECONNREFUSED);
    return false;
  }
  for (int attempt = 0;; ++attempt) {
    SOCKET s = INVALID_SOCKET;
    if (Connect(job, &s) != 0) return false;
    std::shared_ptr<tether::PeerChannel> channel;
    if (!plan.secure) {
      *out = s;
      return true;
    }
    if (tether::SecurePeerStream(s, plan, DS_CONNECT_TIMEOUT_MS, &channel)) {
      channel->NotifyTo(job.window, job.socketMsg);
      *out = s;
      return true;
    }
    closesocket(s);
    if (attempt > 0 || !tether::RenewPeerPlan(&plan)) {
      Report(job, DS_NOT_VERIFIED, WSAECONNABORTED);
      return false;
    }
  }
}

void RunConnect(const ConnectJob& job) {
  SOCKET s = INVALID_SOCKET;
  if (job.peer) {
    if (!ConnectPeer(job, &s)) return;
  } else if (Connect(job, &s) != 0) {
    return;
  }
  if (job.tls && !Secure(job, s)) return;
  // Bind the socket to the window with no events yet: an event posted before the connect
  // result would reach an owner that does not know the socket, and the data behind it
  // would never be announced again.
  if (WSAAsyncSelect(s, job.window, job.socketMsg, 0) == SOCKET_ERROR) {
    const int err = WSAGetLastError();
    DS_Close(s);
    return Report(job, DS_NO_NOTIFY, err);
  }
  if (!PostMessage(job.window, job.connectMsg, DS_CONNECTED, static_cast<LPARAM>(s))) {
    DS_Close(s);  // the window is gone; nobody would ever close it
    return;
  }
  // Events that are already due are posted now, behind the connect result.
  if (WSAAsyncSelect(s, job.window, job.socketMsg, FD_READ | FD_CLOSE) == SOCKET_ERROR) {
    const int err = WSAGetLastError();
    // The owner holds the socket now; tell it the connection is unusable unless it has
    // already closed the socket itself.
    if (err != WSAENOTSOCK)
      PostMessage(job.window, job.socketMsg, static_cast<WPARAM>(s),
                  WSAMAKESELECTREPLY(FD_CLOSE, err));
  }
}

DWORD WINAPI ConnectThread(void* param) {
  ConnectJob* job = static_cast<ConnectJob*>(param);
  RunConnect(*job);
  HMODULE self = job->self;
  delete job;
  if (self != nullptr) FreeLibraryAndExitThread(self, 0);
  return 0;
}

const char* Describe(int code) {
  switch (code) {
    case 0: return "No error";
    case WSAEINTR: return "Interrupted function call";
    case WSAEACCES: return "Permission denied";
    case WSAEFAULT: return "Bad address";
    case WSAEINVAL: return "Invalid argument";
    case WSAEMFILE: return "Too many open sockets";
    case WSAEWOULDBLOCK: return "Resource temporarily unavailable";
    case WSAEINPROGRESS: return "Operation now in progress";
    case WSAEALREADY: return "Operation already in progress";
    case WSAENOTSOCK: return "Socket operation on non-socket";
    case WSAEDESTADDRREQ: return "Destination address required";
    case WSAEMSGSIZE: return "Message too long";
    case WSAEPROTOTYPE: return "Protocol wrong type for socket";
    case WSAENOPROTOOPT: return "Bad protocol option";
    case WSAEPROTONOSUPPORT: return "Protocol not supported";
    case WSAESOCKTNOSUPPORT: return "Socket type not supported";
    case WSAEOPNOTSUPP: return "Operation not supported";
    case WSAEAFNOSUPPORT: return "Address family not supported";
    case WSAEADDRINUSE: return "Address already in use";
    case WSAEADDRNOTAVAIL: return "Cannot assign requested address";
    case WSAENETDOWN: return "Network is down";
    case WSAENETUNREACH: return "Network is unreachable";
    case WSAENETRESET: return "Network dropped connection on reset";
    case WSAECONNABORTED: return "Software caused connection abort";
    case WSAECONNRESET: return "Connection reset by peer";
    case WSAENOBUFS: return "No buffer space available";
    case WSAEISCONN: return "Socket is already connected";
    case WSAENOTCONN: return "Socket is not connected";
    case WSAESHUTDOWN: return "Cannot send after socket shutdown";
    case WSAETIMEDOUT: return "Connection timed out";
    case WSAECONNREFUSED: return "Connection refused";
    case WSAEHOSTDOWN: return "Host is down";
    case WSAEHOSTUNREACH: return "No route to host";
    case WSASYSNOTREADY: return "Network subsystem is unavailable";
    case WSAVERNOTSUPPORTED: return "Winsock version not supported";
    case WSANOTINITIALISED: return "Winsock not initialized";
    case WSAEDISCON: return "Graceful shutdown in progress";
    case WSAHOST_NOT_FOUND: return "Host not found";
    case WSATRY_AGAIN: return "Nonauthoritative host not found";
    case WSANO_RECOVERY: return "This is a nonrecoverable error";
    case WSANO_DATA: return "Valid name, no data record of requested type";
    default: return "Winsock error";
  }
}

}  // namespace

namespace tether {

void RegisterChannel(SOCKET s, std::shared_ptr<Channel> channel) {
  std::lock_guard<std::mutex> hold(g_tlsLock);
  g_channels[s] = std::move(channel);
}

void ForgetChannel(SOCKET s) {
  std::lock_guard<std::mutex> hold(g_tlsLock);
  g_channels.erase(s);
}

}  // namespace tether

extern "C" {

bool DS_Init(int major, int minor) {
  if (major < 0 || major > 255 || minor < 0 || minor > 255) return false;
  WSADATA data = {};
  return WSAStartup(MAKEWORD(major, minor), &data) == 0;
}

char* DS_Error(int* code) {
  int described = code != nullptr ? *code : 0;
  if (described == 0) described = WSAGetLastError();
  if (code != nullptr) *code = described;
  // Handed out as writable text, so each thread gets its own copy.
  thread_local char text[64];
  std::snprintf(text, sizeof(text), "%s", Describe(described));
  return text;
}

void DS_Connect(HWND window, UINT connectMsg, UINT socketMsg, const char* host,
                unsigned short port) {
  StartConnect(window, connectMsg, socketMsg, host, port, false, nullptr);
}

void DS_ConnectTls(HWND window, UINT connectMsg, UINT socketMsg, const char* host, unsigned short port,
                   const char* pin) {
  StartConnect(window, connectMsg, socketMsg, host, port, true, pin);
}

void DS_ConnectPeer(HWND window, UINT connectMsg, UINT socketMsg, const char* host,
                    unsigned short port, unsigned long toNumber) {
  StartConnect(window, connectMsg, socketMsg, host, port, false, nullptr, true, static_cast<uint32_t>(toNumber));
}

bool DS_PeerSecured(SOCKET s) {
  auto channel = ChannelOf(s);
  return channel && channel->PeerSecured();
}

void DS_TlsRefusal(HWND window, char* text, int size) {
  if (text == nullptr || size <= 0) return;
  std::lock_guard<std::mutex> hold(g_tlsLock);
  auto it = g_refusals.find(window);
  std::snprintf(text, static_cast<size_t>(size), "%s", it == g_refusals.end() ? "" : it->second.c_str());
}

int DS_Recv(SOCKET s, char* bytes, int size) {
  if (auto channel = ChannelOf(s)) return channel->Recv(bytes, size);
  return recv(s, bytes, size, 0);
}

int DS_Send(SOCKET s, const char* bytes, int size) {
  if (auto channel = ChannelOf(s)) return channel->Send(bytes, size, DS_SEND_TIMEOUT_MS) ? size : SOCKET_ERROR;
  return send(s, bytes, size, 0);
}

void DS_Close(SOCKET s) {
  if (!ValidSocket(s)) return;
  {
    std::lock_guard<std::mutex> hold(g_tlsLock);
    g_channels.erase(s);
  }
  closesocket(s);
}

}  // extern "C"

namespace {

void StartConnect(HWND window, UINT connectMsg, UINT socketMsg, const char* host, unsigned short port, bool tls,
                  const char* pin, bool peer, uint32_t toNumber) {
  if (window == nullptr) return;  // no one to report to
  // The worker keeps this module loaded until it is done, so an unload by the caller cannot
  // pull the code from under it.
  HMODULE self = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                          reinterpret_cast<LPCWSTR>(&DS_Connect), &self))
    self = nullptr;
  ConnectJob* job =
      new ConnectJob{self, window, connectMsg, socketMsg, host ? host : "", port, tls, pin ? pin : "", peer, toNumber};
  HANDLE thread = CreateThread(nullptr, 0, ConnectThread, job, 0, nullptr);
  if (thread == nullptr) {
    const DWORD err = GetLastError();
    delete job;
    if (self != nullptr) FreeLibrary(self);
    PostMessage(window, connectMsg, DS_NO_SOCKET, static_cast<LPARAM>(err));
    return;
  }
  CloseHandle(thread);
}

}  // namespace

extern "C" {

bool DS_Parse(char* buffer, int* fill, int received, PACKET_DATA* packet) {
  if (buffer == nullptr || fill == nullptr || packet == nullptr) return false;
  return wire::Parse(reinterpret_cast<uint8_t*>(buffer), fill, received, packet);
}

bool DS_WPacket(SOCKET s, unsigned short type, const void* payload, int length) {
  return SendFrame(s, type, payload, length, false, 0, 0);
}

bool DS_WPacketE(SOCKET s, unsigned short type, const void* payload, int length, int extra1,
                 int extra2) {
  return SendFrame(s, type, payload, length, true, extra1, extra2);
}

int DS_Write(SOCKET s, const char* bytes, int count, int flags) {
  if (!ValidSocket(s)) {
    WSASetLastError(WSAENOTSOCK);
    return SOCKET_ERROR;
  }
  if (count < 0 || (count > 0 && bytes == nullptr)) {
    WSASetLastError(WSAEINVAL);
    return SOCKET_ERROR;
  }
  return SendAll(s, bytes, count) ? count : SOCKET_ERROR;
}

bool DS_Resolve(const char* host, unsigned short port, sockaddr_in* out) {
  if (out == nullptr) return false;
  const int err = Resolve(host, port, out);
  if (err != 0) WSASetLastError(err);
  return err == 0;
}

}  // extern "C"
