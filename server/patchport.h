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

namespace kavd {

class PatchPort {
 public:
  PatchPort() = default;
  ~PatchPort();
  PatchPort(const PatchPort&) = delete;
  PatchPort& operator=(const PatchPort&) = delete;

  bool Setup(int epoll, const std::string& address, uint16_t port);
  uint16_t port() const { return port_; }
  void SetRelease(std::shared_ptr<const Release> release) { release_ = std::move(release); }
  bool Owns(uint64_t tag) const { return tag == kPatchListenTag || (tag & kPatchConnBit) != 0; }
  void OnEvent(uint64_t tag, uint32_t events);
  // Drops connections that stalled for longer than timeoutMs.
  void Sweep(int64_t nowMs, int64_t timeoutMs);

 private:
  struct Conn {
    int fd = -1;
    std::unique_ptr<PatchSession> session;
    std::vector<uint8_t> out;
    size_t sent = 0;
    size_t archiveSent = 0;  // of the session's archive, sent once out has gone
    int64_t lastMs = 0;
    bool writing = false;
  };
  void Accept();
  void OnConn(uint64_t tag, uint32_t events);
  bool Flush(Conn* c);  // false when the connection is finished or broken
  void Close(uint64_t tag);

  int epoll_ = -1;
  int listen_ = -1;
  uint16_t port_ = 0;
  uint64_t next_ = 1;
  std::shared_ptr<const Release> release_;
  std::unordered_map<uint64_t, Conn> conns_;
};

}  // namespace kavd
