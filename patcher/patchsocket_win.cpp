#include "patcher/patchsocket_win.h"

#include <cctype>
#include <vector>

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
  if (socket_ != INVALID_SOCKET) closesocket(socket_);
  socket_ = INVALID_SOCKET;
  buffer_ = patchwire::PacketBuffer();
}

void CPatchSocket::Reset() {
  Close();
  Create();
}

bool CPatchSocket::Resolve(const char* host, uint16_t port, sockaddr_in* out) {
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
  if (WSAAsyncSelect(socket_, window, PM_SOCKET, FD_READ | FD_CONNECT | FD_CLOSE) == SOCKET_ERROR)
    return reporter_->ReportSocketError("Unable to initialize AsyncSocket.");
  if (connect(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == SOCKET_ERROR &&
      WSAGetLastError() != WSAEWOULDBLOCK)
    return reporter_->ReportSocketError("Unable to connect.");
  return true;
}

bool CPatchSocket::SendPacket(uint16_t type, const void* payload, size_t length) {
  std::vector<uint8_t> framed;
  if (!patchwire::Frame(type, payload, length, &framed)) return false;
  if (SendAll(framed.data(), framed.size(), 10) == 0) return reporter_->ReportSocketError("Unable to send data.");
  return true;
}

size_t CPatchSocket::SendAll(const uint8_t* bytes, size_t count, int timeoutSeconds) {
  size_t sent = 0;
  while (sent < count) {
    fd_set writable;
    FD_ZERO(&writable);
    FD_SET(socket_, &writable);
    timeval wait = {timeoutSeconds, 0};
    if (select(0, nullptr, &writable, nullptr, &wait) <= 0) {
      reporter_->ReportSocketError("Timeout on send().");
      break;
    }
    const int n = send(socket_, reinterpret_cast<const char*>(bytes + sent), static_cast<int>(count - sent), 0);
    if (n == SOCKET_ERROR) {
      if (WSAGetLastError() == WSAEWOULDBLOCK) continue;
      reporter_->ReportSocketError("Error on send.");
      break;
    }
    sent += static_cast<size_t>(n);
  }
  return sent;
}

bool CPatchSocket::ReceivePackets(const Handler& handler) {
  if (buffer_.Room() > 0) {
    const int n = recv(socket_, reinterpret_cast<char*>(buffer_.Tail()), static_cast<int>(buffer_.Room()), 0);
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
  const int n = recv(socket_, reinterpret_cast<char*>(buffer), size, 0);
  return n == SOCKET_ERROR ? -1 : n;
}
