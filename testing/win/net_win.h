// Loopback sockets for the Windows tests: Winsock set-up, a listener on a free port, a
// connected pair, bounded reads, and a reader that takes whole frames out of a stream.
// Nothing here talks to anything but 127.0.0.0/8.
#pragma once
#include <winsock2.h>
#include <windows.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "proto/wire.h"

namespace testwin {

// WSAStartup for the lifetime of the object (one at namespace scope covers a test program).
class Winsock {
 public:
  Winsock();
  ~Winsock();
  Winsock(const Winsock&) = delete;
  Winsock& operator=(const Winsock&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
};

// How a wait on a socket passes the time: blocked, or dispatching this thread's messages, for
// code under test that works through them on the same thread (WSAAsyncSelect sockets, dialogs).
enum class Waiting { kBlocked, kPumping };

// 127.0.0.1 (or another loopback address, in network order) at `port`.
sockaddr_in Loopback(unsigned short port, uint32_t address = htonl(INADDR_LOOPBACK));

// True when s has something to read (data or the peer's close) within the time.
bool Readable(SOCKET s, DWORD timeoutMs, Waiting how = Waiting::kBlocked);

// Reads until `want` bytes came, the peer closed, or the time ran out: what came.
std::string ReadSome(SOCKET s, size_t want, DWORD timeoutMs = 5000);

// A plain presence datagram (proto/wire.h's layout) as a peer sends it.
std::vector<uint8_t> PingDatagram(uint16_t kind, uint32_t from, uint32_t to, uint16_t status);

// A port on 127.0.0.1 that nothing listens on (bound for a moment, then released).
unsigned short ClosedPort();

// A listening TCP socket on 127.0.0.1. The default is a free port; a fixed one is retried for
// a few seconds, since another test program on this machine may hold it for a moment.
class Listener {
 public:
  Listener();
  explicit Listener(unsigned short fixedPort, uint32_t address = htonl(INADDR_LOOPBACK));
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  bool ok() const { return socket_ != INVALID_SOCKET; }
  unsigned short port() const { return port_; }
  SOCKET socket() const { return socket_; }
  // The next connection, or INVALID_SOCKET when none came within the time. The caller owns it.
  SOCKET Accept(DWORD timeoutMs = 5000, Waiting how = Waiting::kBlocked);
  void Close();

 private:
  SOCKET socket_ = INVALID_SOCKET;
  unsigned short port_ = 0;
};

// A connected loopback pair: `ours` is the side handed to the code under test, `peer` the
// side the test plays. Both are closed at the end unless released.
class Pair {
 public:
  explicit Pair(bool oursNonBlocking = false);
  ~Pair();
  Pair(const Pair&) = delete;
  Pair& operator=(const Pair&) = delete;

  bool ok() const { return ours != INVALID_SOCKET && peer != INVALID_SOCKET; }
  // For code under test that closes its side itself.
  SOCKET ReleaseOurs();
  // For a test that keeps its side longer than the pair.
  SOCKET ReleasePeer();

  SOCKET ours = INVALID_SOCKET;
  SOCKET peer = INVALID_SOCKET;
};

// A socket of the test's, closed at the end of its scope unless released.
class Socket {
 public:
  Socket() = default;
  explicit Socket(SOCKET s) : socket_(s) {}
  ~Socket() { Close(); }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  SOCKET get() const { return socket_; }
  // Takes `s` over, closing the one held before.
  void Reset(SOCKET s);
  SOCKET Release();
  void Close();

 private:
  SOCKET socket_ = INVALID_SOCKET;
};

// Whole frames from one socket, however the bytes arrive. It never reads past the end of the
// frame it is after, so the socket can be handed on between frames.
class FrameReader {
 public:
  enum class Got { kFrame, kTimeout, kClosed, kBad };

  explicit FrameReader(SOCKET s, Waiting how = Waiting::kBlocked) : socket_(s), how_(how) {}
  // The next frame's type and payload (and its extended fields, when it has them).
  Got Next(uint16_t* type, std::vector<uint8_t>* payload, DWORD timeoutMs = 5000,
           wire::Frame* header = nullptr);

 private:
  SOCKET socket_;
  Waiting how_;
  std::vector<uint8_t> pending_;  // never more than one frame: reads stop at its end
};

// One frame as bytes.
std::vector<uint8_t> FrameBytes(uint16_t type, const void* payload, size_t length);
std::string FrameText(uint16_t type, const std::string& payload);

// One of the TLS servers the test run's tls_peer (server/tls_peer.cpp) keeps on loopback.
struct TlsPeer {
  unsigned short port = 0;
  std::string pin;  // its key's SHA-256 in hex, "-" for one without TLS
};
// tls_peer's list (the file KAV_TLS_PEERS names) by server name; empty without one.
std::map<std::string, TlsPeer> TlsPeers();
// Sends one frame whole: false when the socket did not take all of it.
bool SendFrame(SOCKET s, uint16_t type, const std::string& payload = std::string());

}  // namespace testwin
