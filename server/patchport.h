// kavd's patch listener (TCP 2670 by default) in the server's one event loop: each connection
// runs a PatchSession over the current release and closes once the archive has left.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "server/epolltags.h"
#include "server/release.h"
#include "server/tls.h"

namespace kavd {

// What the patch listener holds at most. A release day brings every out-of-date member's
// patcher within minutes, each for the seconds its download takes: 256 at once is far more
// than that needs, yet keeps the listener's descriptors well inside a default limit of 1024,
// so the client port always has its own. Eight per address, as on the client port, lets a
// LAN party update its machines together.
struct PatchLimits {
  size_t maxConnections = 256;
  size_t perAddress = 8;
  int64_t helloMs = 10000;  // a connection that sends nothing for this long is let go
  size_t handshakesPerMinute = HandshakeGate::kDefaultPerMinute;
};

class PatchPort {
 public:
  PatchPort() = default;
  ~PatchPort();
  PatchPort(const PatchPort&) = delete;
  PatchPort& operator=(const PatchPort&) = delete;

  // tls: the context the connections speak TLS under (it may be reloaded meanwhile); null for
  // a plain listener.
  bool Setup(int epoll, const std::string& address, uint16_t port, const PatchLimits& limits = PatchLimits(),
             const TlsContext* tls = nullptr);
  uint16_t port() const { return port_; }
  void SetRelease(std::shared_ptr<const Release> release) { release_ = std::move(release); }
  bool Owns(uint64_t tag) const { return tag == kPatchListenTag || (tag & kPatchConnBit) != 0; }
  void OnEvent(uint64_t tag, uint32_t events);
  // Drops connections that stalled for longer than timeoutMs, and those that said nothing
  // within the limits' helloMs.
  void Sweep(int64_t nowMs, int64_t timeoutMs);
  size_t connections() const { return conns_.size(); }

 private:
  struct Conn {
    int fd = -1;
    std::unique_ptr<Stream> stream;
    std::unique_ptr<PatchSession> session;
    std::vector<uint8_t> out;
    size_t sent = 0;
    size_t archiveSent = 0;  // of the session's archive, sent once out has gone
    int64_t openedMs = 0;
    int64_t lastMs = 0;
    uint32_t address = 0;  // network byte order
    bool heard = false;
    bool writing = false;
  };
  void Accept();
  // Out of descriptors: the waiting connection is taken with the spare one and refused at once,
  // so the level-triggered listener does not wake the loop again and again for it.
  bool RefuseWithSpare();
  size_t FromAddress(uint32_t address) const;
  void OnConn(uint64_t tag, uint32_t events);
  bool Flush(uint64_t tag, Conn* c);  // false when the connection is finished or broken
  void Close(uint64_t tag);

  int epoll_ = -1;
  int listen_ = -1;
  int spare_ = -1;
  PatchLimits limits_;
  const TlsContext* tls_ = nullptr;
  HandshakeGate handshakes_;
  uint16_t port_ = 0;
  uint64_t next_ = 1;
  std::shared_ptr<const Release> release_;
  std::unordered_map<uint64_t, Conn> conns_;
};

}  // namespace kavd
