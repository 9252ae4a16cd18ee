/*
 * Gives tests loopback sockets, connected pairs and framed messages over them. Waits go through
 * Readable, which either blocks in select or pumps the thread's messages, so a test can also serve
 * window messages while it waits. The socket classes close what they hold unless it was released
 * to the caller first. FrameReader collects bytes in pending_ until they decode to a frame, while
 * the frame helpers encode in the other direction. A Winsock object has to exist before any socket
 * is made.
 */
#include "testing/win/net_win.h"

#include <cstdio>
#include <cstdlib>

#include "proto/wire.h"
#include "testing/win/wait_win.h"

namespace testwin {

std::vector<uint8_t> PingDatagram(uint16_t kind, uint32_t from, uint32_t to, uint16_t status) {
  wire::Ping p;
  p.kind = kind;
  p.from = from;
  p.to = to;
  p.status = status;
  std::vector<uint8_t> out(wire::kPingSize);
  // Cut to the length the encoder reports.
  out.resize(wire::EncodePing(p, out.data(), out.size()));
  return out;
}

Winsock::Winsock() {
  WSADATA data = {};
  ok_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

Winsock::~Winsock() {
  // Only a successful WSAStartup may be paired with a cleanup.
  if (ok_) WSACleanup();
}

// The port is given in host byte order, the address in network byte order.
sockaddr_in Loopback(unsigned short port, uint32_t address) {
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = address;
  a.sin_port = htons(port);
  return a;
}

bool Readable(SOCKET s, DWORD timeoutMs, Waiting how) {
  // Pumps messages and polls with a zero timeout in between, since a plain select would leave this
  // thread's windows unserved.
  if (how == Waiting::kPumping) return PumpUntil([s] { return Readable(s, 0); }, timeoutMs);
  fd_set r;
  FD_ZERO(&r);
  FD_SET(s, &r);
  // Split into seconds and microseconds: 1500 ms becomes 1 s and 500000 us.
  timeval tv = {static_cast<long>(timeoutMs / 1000), static_cast<long>(timeoutMs % 1000) * 1000};
  // Winsock ignores the first argument. A listening socket counts as readable when a connection is
  // waiting, and a connected one also when its peer has closed.
  return select(0, &r, nullptr, nullptr, &tv) == 1;
}

// Returns what came, possibly less than `want`, when the time is up or the connection ends.
std::string ReadSome(SOCKET s, size_t want, DWORD timeoutMs) {
  std::string got;
  const DWORD start = GetTickCount();
  char buf[4096];
  while (got.size() < want) {
    // The unsigned difference stays right when the tick count wraps around.
    const DWORD elapsed = GetTickCount() - start;
    if (elapsed >= timeoutMs || !Readable(s, timeoutMs - elapsed)) break;
    // Never asks for more than is still wanted, so later bytes stay on the socket.
    const size_t room = want - got.size() < sizeof(buf) ? want - got.size() : sizeof(buf);
    const int n = recv(s, buf, static_cast<int>(room), 0);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

// Binding to port 0 lets the system pick a free port; it is closed again at once, so nothing
// listens there.
unsigned short ClosedPort() {
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in a = Loopback(0);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  int len = sizeof(a);
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  closesocket(s);
  return ntohs(a.sin_port);
}

Listener::Listener() {
  socket_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in a = Loopback(0);
  int len = sizeof(a);
  if (bind(socket_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || listen(socket_, 8) != 0 ||
      getsockname(socket_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    Close();
    return;
  }
  // Set only once the socket is listening, with the port the system chose.
  port_ = ntohs(a.sin_port);
}

Listener::Listener(unsigned short fixedPort, uint32_t address) {
  // Tries 25 times with 200 ms between, about 5 seconds in all. If the port never comes free,
  // socket_ stays unset.
  for (int attempt = 0; attempt < 25; ++attempt) {
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    const sockaddr_in a = Loopback(fixedPort, address);
    if (bind(s, reinterpret_cast<const sockaddr*>(&a), sizeof(a)) == 0 && listen(s, 8) == 0) {
      socket_ = s;
      port_ = fixedPort;
      return;
    }
    closesocket(s);
    Sleep(200);  // the holder gives the port back on its own time; nothing to wait on
  }
}

Listener::~Listener() { Close(); }

void Listener::Close() {
  if (socket_ != INVALID_SOCKET) closesocket(socket_);
  socket_ = INVALID_SOCKET;
}

SOCKET Listener::Accept(DWORD timeoutMs, Waiting how) {
  if (socket_ == INVALID_SOCKET || !Readable(socket_, timeoutMs, how)) return INVALID_SOCKET;
  return accept(socket_, nullptr, nullptr);
}

Pair::Pair(bool oursNonBlocking) {
  // Needed only to make the connection: it closes when the constructor ends, and the accepted
  // socket lives on.
  Listener server;
  if (!server.ok()) return;
  ours = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  const sockaddr_in a = Loopback(server.port());
  // One thread is enough, as the system completes the connection from the listen backlog before
  // Accept is called.
  if (connect(ours, reinterpret_cast<const sockaddr*>(&a), sizeof(a)) != 0) return;
  peer = server.Accept();
  // Done after connecting, so that connect itself still waits for its result.
  if (oursNonBlocking) {
    u_long on = 1;
    ioctlsocket(ours, FIONBIO, &on);
  }
}

Pair::~Pair() {
  if (ours != INVALID_SOCKET) closesocket(ours);
  if (peer != INVALID_SOCKET) closesocket(peer);
}

// The caller owns the socket from here on; the destructor then finds nothing to close.
SOCKET Pair::ReleaseOurs() {
  SOCKET s = ours;
  ours = INVALID_SOCKET;
  return s;
}

SOCKET Pair::ReleasePeer() {
  SOCKET s = peer;
  peer = INVALID_SOCKET;
  return s;
}

void Socket::Reset(SOCKET s) {
  Close();
  socket_ = s;
}

SOCKET Socket::Release() {
  SOCKET s = socket_;
  socket_ = INVALID_SOCKET;
  return s;
}

void Socket::Close() {
  if (socket_ != INVALID_SOCKET) closesocket(socket_);
  socket_ = INVALID_SOCKET;
}

// Tries to decode what is pending, and reads more only if the frame is incomplete. The time limit
// covers the whole frame, not each read.
FrameReader::Got FrameReader::Next(uint16_t* type, std::vector<uint8_t>* payload, DWORD timeoutMs,
                                   wire::Frame* header) {
  const DWORD start = GetTickCount();
  std::vector<uint8_t>& pending = pending_;  // a frame cut short by a timeout goes on next time
  for (;;) {
    wire::Frame f;
    switch (wire::Decode(pending.data(), pending.size(), &f)) {
      case wire::Result::kFrame:
        *type = f.type;
        payload->assign(f.payload, f.payload + f.length);
        if (header != nullptr) {
          *header = f;
          header->payload = nullptr;  // pointed into bytes about to go
        }
        // Reads stop at the frame's end, so no bytes of a following frame are lost here.
        pending.clear();
        return Got::kFrame;
      case wire::Result::kBad:
        pending.clear();
        return Got::kBad;
      case wire::Result::kNeedMore:
        break;
    }
    // No further than this frame's end: what follows stays on the socket for whoever reads next.
    const size_t want = wire::Span(pending.data(), pending.size()) - pending.size();
    const DWORD elapsed = GetTickCount() - start;
    if (elapsed >= timeoutMs || !Readable(socket_, timeoutMs - elapsed, how_)) return Got::kTimeout;
    char bytes[wire::kMaxFrame];
    const int n = recv(socket_, bytes, static_cast<int>(want < sizeof bytes ? want : sizeof bytes), 0);
    // An orderly close and a receive error are reported alike.
    if (n <= 0) return Got::kClosed;
    pending.insert(pending.end(), bytes, bytes + n);
  }
}

// A payload that cannot be encoded gives an empty vector, since Encode then returns 0.
std::vector<uint8_t> FrameBytes(uint16_t type, const void* payload, size_t length) {
  std::vector<uint8_t> out(wire::kMaxFrame);
  out.resize(wire::Encode(type, payload, length, out.data(), out.size()));
  return out;
}

std::string FrameText(uint16_t type, const std::string& payload) {
  const std::vector<uint8_t> bytes = FrameBytes(type, payload.data(), payload.size());
  return std::string(bytes.begin(), bytes.end());
}

bool SendFrame(SOCKET s, uint16_t type, const std::string& payload) {
  const std::vector<uint8_t> bytes = FrameBytes(type, payload.data(), payload.size());
  const int n = static_cast<int>(bytes.size());
  // False for an empty encoding too, so a frame that could not be built is not taken as sent.
  return n > 0 && send(s, reinterpret_cast<const char*>(bytes.data()), n, 0) == n;
}

// Reads lines of name, port and pin, and stops at the first that doesn't yield all three. With the
// variable unset or the file not opened, the map is empty.
std::map<std::string, TlsPeer> TlsPeers() {
  std::map<std::string, TlsPeer> peers;
  const char* path = std::getenv("KAV_TLS_PEERS");
  FILE* f = path ? std::fopen((std::string("Z:") + path).c_str(), "r") : nullptr;
  // The widths in the scan format, 31 and 79, leave one byte in each buffer for the terminator.
  char name[32], pin[80];
  unsigned port = 0;
  while (f && std::fscanf(f, "%31s %u %79s", name, &port, pin) == 3)
    peers[name] = {static_cast<unsigned short>(port), pin};
  if (f) std::fclose(f);
  return peers;
}

}  // namespace testwin
