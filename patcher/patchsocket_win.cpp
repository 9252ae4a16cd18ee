// Schannel's headers want WinSock 2 ahead of the patcher's WinSock 1.1 header, which then adds
// nothing.
#include "outside/tether/tlschannel_win.h"
#include "patcher/patchsocket_win.h"

#include "patcher/patchserver_win.h"

#include <cctype>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

// The server key this build trusts, as the client's (client/session_win.cpp).
#ifndef KAV_SERVER_KEY
#define KAV_SERVER_KEY ""
#endif

// A connection's TLS session, once its worker has made it; the worker leaves a connection
// that was closed meanwhile alone.
struct CPatchSocket::Link {
  std::mutex lock;
  bool closed = false;
  std::shared_ptr<tether::TlsChannel> channel;
};

namespace {

// As long as the client waits for its server.
constexpr DWORD kConnectTimeoutMs = 15000;

const char kNotVerifiedFormat[] =
    "The KAV server's identity could not be verified: %s.\n\nNo update was downloaded. Someone on this network "
    "may be posing as the server, or its certificate has changed. Ask your KAV server's operator.";

// The key of the server the patcher follows (patchserver_win.h), else the build's.
std::string ServerKey() {
  char folder[MAX_PATH] = {};
  const DWORD n = GetCurrentDirectoryA(MAX_PATH, folder);
  if (n == 0 || n >= MAX_PATH) return KAV_SERVER_KEY;
  return FindPatchServer(folder, "", KAV_SERVER_KEY).key;
}

}  // namespace

CPatchSocket::CPatchSocket(CPatchReporter* reporter) : reporter_(reporter) { Create(); }

CPatchSocket::~CPatchSocket() { Close(); }

void CPatchSocket::Create() {
  socket_ = socket(AF_INET, SOCK_STREAM, 0);
  if (socket_ == INVALID_SOCKET && WSAGetLastError() == WSANOTINITIALISED) {
    WSADATA data = {};
    WSAStartup(MAKEWORD(1, 1), &data);
    socket_ = socket(AF_INET, SOCK_STREAM, 0);
  }
  if (socket_ == INVALID_SOCKET) reporter_->ReportSocketError("Unable to create socket.");
}

void CPatchSocket::Close() {
  if (link_) {
    std::lock_guard<std::mutex> hold(link_->lock);
    link_->closed = true;
  }
  link_.reset();
  if (socket_ != INVALID_SOCKET) closesocket(socket_);
  socket_ = INVALID_SOCKET;
  buffer_ = patchwire::PacketBuffer();
}

void CPatchSocket::Reset() {
  Close();
  Create();
}

bool CPatchSocket::Resolve(const char* host, uint16_t port, sockaddr_in* out) {
  host_ = host;
  ZeroMemory(out, sizeof *out);
  out->sin_family = AF_INET;
  out->sin_port = htons(port);
  if (std::isalpha(static_cast<unsigned char>(host[0]))) {
    const hostent* h = gethostbyname(host);
    if (h == nullptr || h->h_addr_list == nullptr || h->h_addr_list[0] == nullptr || h->h_length != 4)
      return false;
    CopyMemory(&out->sin_addr, h->h_addr_list[0], 4);
    return true;
  }
  // A dotted address is taken as written; a malformed one simply will not connect.
  out->sin_addr.s_addr = inet_addr(host);
  return true;
}

bool CPatchSocket::Connect(HWND window, const sockaddr_in& address) {
  window_ = window;
  // No events until the server has proved itself: bytes in clear are never handed on.
  if (WSAAsyncSelect(socket_, window, PM_SOCKET, 0) == SOCKET_ERROR)
    return reporter_->ReportSocketError("Unable to initialize AsyncSocket.");
  tether::ServerIdentity id;
  id.host = host_;
  const std::string key = ServerKey();
  id.pinned = !key.empty();
  if (id.pinned && !tether::ParseKeyPin(key.c_str(), id.pin)) {
    reporter_->ShowMessage(kNotVerifiedFormat, "the server key set for KAV is not a SHA-256 in hex");
    return false;
  }
  auto link = std::make_shared<Link>();
  link_ = link;
  const SOCKET s = socket_;
  std::thread([link, s, window, address, id] {
    auto channel = std::make_shared<tether::TlsChannel>();
    long error = tether::ConnectWithin(s, address, kConnectTimeoutMs);
    std::string why;
    tether::TlsResult result = tether::TlsResult::kFailed;
    if (error == 0) result = channel->Handshake(s, id, kConnectTimeoutMs, &error, &why);
    if (result == tether::TlsResult::kNotVerified) {
      char text[1024];
      std::snprintf(text, sizeof text, kNotVerifiedFormat, why.c_str());
      MessageBoxA(window, text, "KAV server not verified", MB_OK | MB_ICONWARNING);
    }
    std::lock_guard<std::mutex> hold(link->lock);
    if (link->closed) return;
    if (result == tether::TlsResult::kOk) {
      link->channel = channel;
      if (WSAAsyncSelect(s, window, PM_SOCKET, FD_READ | FD_CLOSE) == SOCKET_ERROR) error = WSAGetLastError();
    }
    // Security codes do not fit the notification's error word: any failure is a refusal.
    const WORD code = result == tether::TlsResult::kOk && error == 0 ? 0 : WSAECONNREFUSED;
    PostMessageA(window, PM_SOCKET, static_cast<WPARAM>(s), WSAMAKESELECTREPLY(FD_CONNECT, code));
  }).detach();
  return true;
}

std::shared_ptr<tether::TlsChannel> CPatchSocket::Channel() const {
  if (!link_) return nullptr;
  std::lock_guard<std::mutex> hold(link_->lock);
  return link_->channel;
}

int CPatchSocket::Read(char* into, int size) {
  const std::shared_ptr<tether::TlsChannel> channel = Channel();
  if (!channel) {
    WSASetLastError(WSAENOTCONN);
    return SOCKET_ERROR;
  }
  const int n = channel->Recv(into, size);
  // What the session opened beyond `size` raises no socket notification: one is posted.
  if (n > 0 && channel->Holds()) PostMessageA(window_, PM_SOCKET, static_cast<WPARAM>(socket_), WSAMAKESELECTREPLY(FD_READ, 0));
  return n;
}

bool CPatchSocket::SendPacket(uint16_t type, const void* payload, size_t length) {
  std::vector<uint8_t> framed;
  if (!patchwire::Frame(type, payload, length, &framed)) return false;
  if (SendAll(framed.data(), framed.size(), 10) == 0) return reporter_->ReportSocketError("Unable to send data.");
  return true;
}

size_t CPatchSocket::SendAll(const uint8_t* bytes, size_t count, int timeoutSeconds) {
  const std::shared_ptr<tether::TlsChannel> channel = Channel();
  if (!channel) {
    reporter_->ReportSocketError("Error on send.");
    return 0;
  }
  if (channel->Send(reinterpret_cast<const char*>(bytes), static_cast<int>(count), timeoutSeconds * 1000u))
    return count;
  reporter_->ReportSocketError(WSAGetLastError() == WSAETIMEDOUT ? "Timeout on send()." : "Error on send.");
  return 0;
}

bool CPatchSocket::ReceivePackets(const Handler& handler) {
  if (buffer_.Room() > 0) {
    const int n = Read(reinterpret_cast<char*>(buffer_.Tail()), static_cast<int>(buffer_.Room()));
    if (n == SOCKET_ERROR) return true;  // nothing changed; the next event tries again
    if (n > 0) buffer_.Received(static_cast<size_t>(n));
  }
  std::vector<patchwire::PacketBuffer::Packet> packets;
  const auto state = buffer_.Drain(&packets);
  for (const auto& p : packets) handler(p.type, p.payload.data(), p.payload.size());
  return state != patchwire::PacketBuffer::State::kBlocked;
}

int CPatchSocket::ReceiveRaw(uint8_t* buffer, int size) {
  // Bytes of the stream that came in behind the last packet are still in the packet buffer.
  if (buffer_.held() > 0) {
    const size_t n = buffer_.held() < static_cast<size_t>(size) ? buffer_.held() : static_cast<size_t>(size);
    const size_t held = buffer_.held();
    std::vector<uint8_t> rest(buffer_.Tail() - held, buffer_.Tail());
    CopyMemory(buffer, rest.data(), n);
    buffer_ = patchwire::PacketBuffer();
    buffer_.Append(rest.data() + n, held - n);
    return static_cast<int>(n);
  }
  const int n = Read(reinterpret_cast<char*>(buffer), size);
  return n == SOCKET_ERROR ? -1 : n;
}
