/*
 * Serves update archives to patchers from an epoll loop. OnEvent splits events by tag: the
 * listener's lead to Accept, which pairs a new socket with a Stream and a PatchSession, and the
 * others to OnConn, which feeds received bytes to the session and has Flush send the replies, then
 * the archive. Setup must succeed before events arrive, and until SetRelease has supplied a
 * release, accepted connections are closed at once. Nothing here runs on a timer: the caller has
 * to call Sweep to drop stalled connections.
 */
#include "server/patchport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "server/log.h"

namespace kavd {

namespace {

// The patcher reads the stream 4 KiB at a time: records no larger are opened whole by each
// read, so none waits opened after the connection's close has been announced.
constexpr size_t kPatchRecordBytes = 4096;

// The steady clock does not jump when the system time is set, so timeouts stay right. The nowMs
// given to Sweep must come from the same clock, as it is compared with lastMs and openedMs.
int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Sends what the socket takes of bytes from *sent on; false when the connection broke.
bool SendSome(Stream* stream, const std::vector<uint8_t>& bytes, size_t* sent) {
  // A full socket is not a failure. With 10000 bytes, if 4096 are taken and the next write would
  // block, *sent is 4096 and the result is true; the next call goes on from there. Callers compare
  // *sent with the size to learn whether all has left.
  while (*sent < bytes.size()) {
    const long n = stream->Write(bytes.data() + *sent, bytes.size() - *sent);
    if (n > 0) {
      *sent += static_cast<size_t>(n);
      continue;
    }
    return n == Stream::kWouldBlock;
  }
  return true;
}

}  // namespace

PatchPort::~PatchPort() {
  for (auto& entry : conns_) close(entry.second.fd);
  if (listen_ >= 0) close(listen_);
  if (spare_ >= 0) close(spare_);
}

bool PatchPort::Setup(int epoll, const std::string& address, uint16_t port, const PatchLimits& limits,
                      const TlsContext* tls) {
  epoll_ = epoll;
  limits_ = limits;
  tls_ = tls;
  handshakes_ = HandshakeGate(limits.handshakesPerMinute);
  // Held open only to be given up in RefuseWithSpare when descriptors run out.
  spare_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  if (inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1) return false;
  listen_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  const int one = 1;
  // Lets a restarted server bind again while connections of the previous run linger in TIME_WAIT.
  if (listen_ >= 0) setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  if (listen_ < 0 || bind(listen_, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0 || listen(listen_, 64) != 0) {
    Warn("cannot listen for patches on %s:%u: %s", address.c_str(), port, strerror(errno));
    return false;
  }
  socklen_t len = sizeof(sa);
  // With port 0 the kernel picks a free port, so the real one is read back for port().
  getsockname(listen_, reinterpret_cast<sockaddr*>(&sa), &len);
  port_ = ntohs(sa.sin_port);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = kPatchListenTag;
  epoll_ctl(epoll_, EPOLL_CTL_ADD, listen_, &ev);
  return true;
}

void PatchPort::OnEvent(uint64_t tag, uint32_t events) {
  if (tag == kPatchListenTag) Accept();
  else OnConn(tag, events);
}

bool PatchPort::RefuseWithSpare() {
  if (spare_ < 0) return false;
  // Closing the spare frees the one descriptor accept4 needs; the refused connection is closed
  // before the spare is opened again, so it can have that slot back.
  close(spare_);
  const int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd >= 0) close(fd);
  spare_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
  InfoFrom(0, "patch listener: out of descriptors, a connection was refused");
  // True tells Accept to try the next waiting connection. If nothing was accepted or the spare
  // could not be regained, Accept stops instead of looping.
  return fd >= 0 && spare_ >= 0;
}

size_t PatchPort::FromAddress(uint32_t address) const {
  size_t n = 0;
  for (const auto& entry : conns_) n += entry.second.address == address ? 1 : 0;
  return n;
}

void PatchPort::Accept() {
  for (;;) {
    sockaddr_in peer{};
    socklen_t len = sizeof(peer);
    const int fd = accept4(listen_, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if ((errno == EMFILE || errno == ENFILE) && RefuseWithSpare()) continue;
      return;
    }
    const uint32_t address = peer.sin_addr.s_addr;
    // Accepted and closed rather than left waiting, since a connection in the queue would keep the
    // listener readable.
    if (!release_) {
      close(fd);  // nothing to offer
      continue;
    }
    if (conns_.size() >= limits_.maxConnections || FromAddress(address) >= limits_.perAddress) {
      close(fd);
      InfoFrom(address, "patch connection refused: %s", conns_.size() >= limits_.maxConnections
                                                                      ? "the listener is full"
                                                                      : "too many from this address");
      continue;
    }
    const int64_t now = NowMs();
    // Comes after the connection limits, so a connection refused there is not put to the handshake
    // gate. A plain listener skips the gate.
    if (tls_ && !handshakes_.Admit(address, now)) {
      close(fd);
      InfoFrom(address, "patch connection refused: too many TLS handshakes from this address");
      continue;
    }
    // Tags come from a counter, not from the descriptor, which the kernel reuses. An event still
    // queued for a closed connection thus finds no entry in conns_ instead of reaching a newer
    // one.
    const uint64_t tag = kPatchConnBit | next_++;
    Conn& c = conns_[tag];
    c.fd = fd;
    c.stream = tls_ ? Stream::Tls(tls_->get(), fd, kPatchRecordBytes) : Stream::Plain(fd);
    c.session = std::make_unique<PatchSession>(release_);
    c.address = address;
    c.openedMs = c.lastMs = now;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = tag;
    epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev);
  }
}

void PatchPort::OnConn(uint64_t tag, uint32_t events) {
  auto it = conns_.find(tag);
  if (it == conns_.end()) return;
  Conn* c = &it->second;
  // Writable events count as activity too, so a slow download that keeps draining is not taken for
  // a stalled one.
  c->lastMs = NowMs();
  // Bytes TLS has already decrypted are read on without waiting for the socket.
  bool more = (events & (EPOLLIN | EPOLLHUP | EPOLLERR)) != 0;
  while (more) {
    uint8_t buf[4096];
    const long n = c->stream->Read(buf, sizeof buf);
    if (n == 0 || n == Stream::kFailed) {
      if (n == Stream::kFailed && c->stream->Handshaking()) InfoFrom(c->address, "patch connection: %s", c->stream->Error());
      Close(tag);
      return;
    }
    if (n > 0) c->heard = true;
    if (n > 0 && !c->session->OnInput(buf, static_cast<size_t>(n), &c->out)) {
      Close(tag);
      return;
    }
    // Bytes the stream already holds raise no new epoll event, so they must be read now or they
    // could sit there until the peer sends again.
    more = n > 0 && c->stream->Holds();
  }
  if (!Flush(tag, c)) Close(tag);
}

bool PatchPort::Flush(uint64_t tag, Conn* c) {
  if (!SendSome(c->stream.get(), c->out, &c->sent)) return false;
  // Sent bytes stay at the front of out until all have gone; then both are reset together, keeping
  // sent a valid offset for the next reply.
  if (c->sent == c->out.size()) {
    c->out.clear();
    c->sent = 0;
  }
  // The archive waits until out is empty, so its bytes cannot overtake a framed reply.
  const std::vector<uint8_t>* archive = c->out.empty() ? c->session->archive() : nullptr;
  if (archive && !SendSome(c->stream.get(), *archive, &c->archiveSent)) return false;
  // The patcher resets its socket once it has the whole archive; closing here is fine too.
  if (archive && c->archiveSent == archive->size()) return false;
  // A handshake under way may wait for the socket to take its reply.
  const bool want = !c->out.empty() || archive != nullptr || (c->stream->Handshaking() && c->stream->WantsWrite());
  // EPOLLOUT is asked for only while something waits to be sent: a socket with room is nearly
  // always writable, and the loop would otherwise wake without end.
  if (want != c->writing) {
    c->writing = want;
    epoll_event ev{};
    ev.events = EPOLLIN | (want ? EPOLLOUT : 0u);
    ev.data.u64 = tag;
    epoll_ctl(epoll_, EPOLL_CTL_MOD, c->fd, &ev);
  }
  return true;
}

void PatchPort::Close(uint64_t tag) {
  auto it = conns_.find(tag);
  if (it == conns_.end()) return;
  close(it->second.fd);
  conns_.erase(it);
}

void PatchPort::Sweep(int64_t nowMs, int64_t timeoutMs) {
  // Tags are collected first because Close erases from conns_, which would invalidate the iterator
  // of the running loop. With helloMs at 10000, a silent connection opened at 5000 goes once nowMs
  // reaches 15001, even if events kept lastMs fresh.
  std::vector<uint64_t> late;
  for (const auto& entry : conns_) {
    const Conn& c = entry.second;
    if (nowMs - c.lastMs > timeoutMs || (!c.heard && nowMs - c.openedMs > limits_.helloMs)) late.push_back(entry.first);
  }
  for (uint64_t tag : late) Close(tag);
  handshakes_.Expire(nowMs);
}

}  // namespace kavd
