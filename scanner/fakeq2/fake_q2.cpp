/*
 * Plays many game servers on loopback UDP sockets from one serving thread. Start binds the sockets
 * and builds each reply in advance, keeping servers, sockets, ports and replies in vectors that
 * share one index, then launches Run. Run waits for readable sockets, recognises status requests
 * and queues each answer by its due time, sending it from the socket that was asked. For a
 * flooding server it only records the asker under a mutex, and the Flood threads send to the
 * recorded askers from sockets of their own. Stop raises the shared flag and joins the threads
 * before it closes anything.
 */
#include "scanner/fakeq2/fake_q2.h"

#include <chrono>
#include <cstring>
#include <queue>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
using SockLen = int;
static void CloseSocket(intptr_t s) { closesocket(static_cast<SOCKET>(s)); }
static const intptr_t kBad = static_cast<intptr_t>(INVALID_SOCKET);
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>
using SockLen = socklen_t;
static void CloseSocket(intptr_t s) { close(static_cast<int>(s)); }
static const intptr_t kBad = -1;
#endif

namespace {

// The total for the whole farm, however many of its servers flood.
constexpr int kFloodThreads = 3;

// Waits for datagrams on many sockets and names the ones that have some. On Linux with
// epoll, so a wake costs the same with a thousand servers as with one and the farm's own
// work stays small beside the scanner it serves; elsewhere by polling them all.
class Waiter {
 public:
  // Only a reference to the vector is kept, so it must outlive the waiter and stay unchanged
  // meanwhile.
  explicit Waiter(const std::vector<intptr_t>& sockets) : sockets_(sockets) {
#ifdef _WIN32
    fds_.resize(sockets.size());
    for (size_t i = 0; i < fds_.size(); ++i) {
      fds_[i].fd = static_cast<SOCKET>(sockets[i]);
      fds_[i].events = POLLIN;
    }
#else
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    for (size_t i = 0; i < sockets.size() && epoll_ >= 0; ++i) {
      epoll_event e{};
      e.events = EPOLLIN;
      // The event carries the index, not the descriptor, so that Wait's results can be used
      // directly on the farm's parallel vectors.
      e.data.u64 = i;
      epoll_ctl(epoll_, EPOLL_CTL_ADD, static_cast<int>(sockets[i]), &e);
    }
#endif
  }
  ~Waiter() {
#ifndef _WIN32
    if (epoll_ >= 0) close(epoll_);
#endif
  }
  // A copy would close the same epoll descriptor a second time.
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;

  // Indexes of the readable sockets after waiting at most `ms`.
  const std::vector<size_t>& Wait(int ms) {
    // The result lives in this member and is overwritten by the next call, so callers must finish
    // with it first.
    ready_.clear();
    if (sockets_.empty()) return ready_;
#ifdef _WIN32
    for (auto& f : fds_) f.revents = 0;
    if (WSAPoll(fds_.data(), static_cast<ULONG>(fds_.size()), ms) > 0)
      for (size_t i = 0; i < fds_.size(); ++i)
        if (fds_[i].revents & POLLIN) ready_.push_back(i);
#else
    epoll_event events[256];
    // Epoll is level-triggered here: sockets beyond the 256 that fit, and sockets with datagrams
    // still unread, are reported again by the next call.
    const int n = epoll_ >= 0 ? epoll_wait(epoll_, events, 256, ms) : 0;
    for (int i = 0; i < n; ++i) ready_.push_back(static_cast<size_t>(events[i].data.u64));
#endif
    return ready_;
  }

 private:
  const std::vector<intptr_t>& sockets_;
  std::vector<size_t> ready_;
#ifdef _WIN32
  std::vector<WSAPOLLFD> fds_;
#else
  int epoll_ = -1;
#endif
};

}  // namespace

namespace fakeq2 {

Server Typical(const std::string& hostname, const std::string& map, int players, int maxPlayers) {
  Server s;
  s.rules = {{"hostname", hostname},
             {"mapname", map},
             {"gamename", "baseq2"},
             {"maxclients", std::to_string(maxPlayers)},
             {"dmflags", "16"},
             {"version", "3.20 x86"}};
  // With three players the last is "player2", 20 frags, ping 42.
  for (int i = 0; i < players; ++i) s.players.push_back({"player" + std::to_string(i), 10 * i, 40 + i});
  return s;
}

std::string StatusReply(const Server& server) {
  if (!server.raw.empty()) return server.raw;
  // A hex escape swallows every hex digit after it. The text may follow directly because "p" is
  // not one.
  std::string out("\xFF\xFF\xFF\xFFprint\n");
  for (const auto& r : server.rules) out += "\\" + r.first + "\\" + r.second;
  out += "\n";
  for (const auto& p : server.players)
    out += std::to_string(p.frags) + " " + std::to_string(p.ping) + " \"" + p.name + "\"\n";
  return out;
}

bool Farm::Start(const std::vector<Server>& servers, uint16_t basePort) {
  // Lets a running farm be started anew. The request and flood counters are not reset, so they run
  // on across restarts.
  Stop();
#ifdef _WIN32
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);
#endif
  servers_ = servers;
  for (size_t i = 0; i < servers.size(); ++i) {
    const intptr_t s = static_cast<intptr_t>(socket(AF_INET, SOCK_DGRAM, 0));
    if (s == kBad) break;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(basePort ? static_cast<uint16_t>(basePort + i) : 0);
    SockLen len = sizeof a;
    // getsockname writes the bound port back into the address, which is how the port is learnt
    // when the system picked it.
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      // This socket is not in the vector yet, so Stop would not close it.
      CloseSocket(s);
      break;
    }
    sockets_.push_back(s);
    ports_.push_back(ntohs(a.sin_port));
    replies_.push_back(StatusReply(servers[i]));
  }
  if (sockets_.size() != servers.size()) {
    Stop();
    return false;
  }
  // Stop left the flag raised. It must be lowered before any thread starts, or the loops would end
  // at once.
  stop_ = false;
  bool floods = false;
  for (const Server& server : servers) floods = floods || server.flood;
  for (int i = 0; floods && i < kFloodThreads; ++i) {
    const intptr_t s = static_cast<intptr_t>(socket(AF_INET, SOCK_DGRAM, 0));
    if (s == kBad) {
      Stop();
      return false;
    }
    floodSockets_.push_back(s);
    floodThreads_.emplace_back(&Farm::Flood, this, s);
  }
  // Started last, because Run reads the server vectors without a lock and relies on their staying
  // unchanged until it is joined.
  thread_ = std::thread(&Farm::Run, this);
  return true;
}

void Farm::Flood(intptr_t from) {
  static const char kNoise[] = "\xFF\xFF\xFF\xFFprint\n\\hostname\\flood\n";
  std::vector<std::pair<uint32_t, uint16_t>> targets;
  while (!stop_) {
    {
      std::lock_guard<std::mutex> lock(floodMutex_);
      // Copied under the lock so that sending happens outside it and Run is not held up when it
      // adds an asker.
      targets = floodTargets_;
    }
    if (targets.empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    // New askers and the stop flag are noticed only between bursts of 64 rounds.
    for (int burst = 0; burst < 64; ++burst) {
      for (const auto& t : targets) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = t.first;
        a.sin_port = t.second;
        // The size less one leaves out the terminating NUL.
        if (sendto(from, kNoise, static_cast<int>(sizeof kNoise - 1), 0, reinterpret_cast<const sockaddr*>(&a),
                   sizeof a) > 0)
          ++flooded_;
      }
    }
  }
}

void Farm::Stop() {
  stop_ = true;
  // Threads are joined before their sockets are closed, otherwise one could still use a descriptor
  // that is already gone. A farm that never started has nothing to join.
  if (thread_.joinable()) thread_.join();
  for (std::thread& t : floodThreads_) t.join();
  floodThreads_.clear();
  for (intptr_t s : floodSockets_) CloseSocket(s);
  floodSockets_.clear();
  floodTargets_.clear();
  for (intptr_t s : sockets_) CloseSocket(s);
  sockets_.clear();
  ports_.clear();
  replies_.clear();
  servers_.clear();
}

void Farm::Run() {
  using Clock = std::chrono::steady_clock;
  struct Pending {
    Clock::time_point due;
    size_t server;
    sockaddr_in peer;
    bool operator>(const Pending& o) const { return due > o.due; }
  };
  // std::greater turns the queue round, so the earliest due answer is on top.
  std::priority_queue<Pending, std::vector<Pending>, std::greater<Pending>> pending;
  Waiter waiter(sockets_);
  static const char kRequest[] = "\xFF\xFF\xFF\xFFstatus";
  char buffer[2048];
  while (!stop_) {
    // Stop is looked at every 20 ms at most; answers due sooner wake the loop sooner.
    int wait = 20;
    const auto now = Clock::now();
    if (!pending.empty()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(pending.top().due - now).count();
      // With 150 ms left the wait stays 20, with 7 left it is 7, and an overdue answer makes it 0.
      wait = left < 0 ? 0 : (left < wait ? static_cast<int>(left) : wait);
    }
    for (const size_t i : waiter.Wait(wait)) {
      sockaddr_in peer{};
      SockLen len = sizeof peer;
      const int got = static_cast<int>(recvfrom(sockets_[i], buffer, sizeof buffer, 0,
                                                reinterpret_cast<sockaddr*>(&peer), &len));
      // Ten bytes are the four FF and "status"; whatever follows them is ignored. A failed receive
      // gives -1 and is dropped by the same length test.
      if (got < 10 || std::memcmp(buffer, kRequest, 10) != 0) continue;
      ++requests_;
      if (servers_[i].flood) {
        std::lock_guard<std::mutex> lock(floodMutex_);
        floodTargets_.emplace_back(peer.sin_addr.s_addr, peer.sin_port);
        continue;
      }
      if (servers_[i].silent) continue;
      // The delay runs from each request's receipt, so a repeated request gets its own answer.
      pending.push({Clock::now() + std::chrono::milliseconds(servers_[i].delayMs), i, peer});
    }
    while (!pending.empty() && pending.top().due <= Clock::now()) {
      // Copied because pop destroys the top element.
      const Pending p = pending.top();
      pending.pop();
      const std::string& reply = replies_[p.server];
      sendto(sockets_[p.server], reply.data(), static_cast<int>(reply.size()), 0,
             reinterpret_cast<const sockaddr*>(&p.peer), sizeof p.peer);
    }
  }
}

}  // namespace fakeq2
