#include "scanner/fakeq2/fake_q2.h"

#include <chrono>
#include <cstring>
#include <queue>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
using SockLen = int;
static void CloseSocket(intptr_t s) { closesocket(static_cast<SOCKET>(s)); }
static int PollAll(pollfd* fds, size_t n, int ms) { return WSAPoll(fds, static_cast<ULONG>(n), ms); }
static const intptr_t kBad = static_cast<intptr_t>(INVALID_SOCKET);
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
using SockLen = socklen_t;
static void CloseSocket(intptr_t s) { close(static_cast<int>(s)); }
static int PollAll(pollfd* fds, size_t n, int ms) { return poll(fds, static_cast<nfds_t>(n), ms); }
static const intptr_t kBad = -1;
#endif

namespace fakeq2 {

Server Typical(const std::string& hostname, const std::string& map, int players, int maxPlayers) {
  Server s;
  s.rules = {{"hostname", hostname},
             {"mapname", map},
             {"gamename", "baseq2"},
             {"maxclients", std::to_string(maxPlayers)},
             {"dmflags", "16"},
             {"version", "3.20 x86"}};
  for (int i = 0; i < players; ++i) s.players.push_back({"player" + std::to_string(i), 10 * i, 40 + i});
  return s;
}

std::string StatusReply(const Server& server) {
  if (!server.raw.empty()) return server.raw;
  std::string out("\xFF\xFF\xFF\xFFprint\n");
  for (const auto& r : server.rules) out += "\\" + r.first + "\\" + r.second;
  out += "\n";
  for (const auto& p : server.players)
    out += std::to_string(p.frags) + " " + std::to_string(p.ping) + " \"" + p.name + "\"\n";
  return out;
}

bool Farm::Start(const std::vector<Server>& servers, uint16_t basePort) {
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
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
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
  stop_ = false;
  thread_ = std::thread(&Farm::Run, this);
  return true;
}

void Farm::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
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
  std::priority_queue<Pending, std::vector<Pending>, std::greater<Pending>> pending;
  std::vector<pollfd> fds(sockets_.size());
  for (size_t i = 0; i < fds.size(); ++i) {
    fds[i].fd = static_cast<decltype(fds[i].fd)>(sockets_[i]);
    fds[i].events = POLLIN;
  }
  static const char kRequest[] = "\xFF\xFF\xFF\xFFstatus";
  char buffer[2048];
  while (!stop_) {
    // Stop is looked at every 20 ms at most; answers due sooner wake the loop sooner.
    int wait = 20;
    const auto now = Clock::now();
    if (!pending.empty()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(pending.top().due - now).count();
      wait = left < 0 ? 0 : (left < wait ? static_cast<int>(left) : wait);
    }
    for (auto& f : fds) f.revents = 0;
    const int ready = fds.empty() ? 0 : PollAll(fds.data(), fds.size(), wait);
    for (size_t i = 0; ready > 0 && i < fds.size(); ++i) {
      if (!(fds[i].revents & POLLIN)) continue;
      sockaddr_in peer{};
      SockLen len = sizeof peer;
      const int got = static_cast<int>(recvfrom(sockets_[i], buffer, sizeof buffer, 0,
                                                reinterpret_cast<sockaddr*>(&peer), &len));
      if (got < 10 || std::memcmp(buffer, kRequest, 10) != 0) continue;
      ++requests_;
      if (servers_[i].silent) continue;
      pending.push({Clock::now() + std::chrono::milliseconds(servers_[i].delayMs), i, peer});
    }
    while (!pending.empty() && pending.top().due <= Clock::now()) {
      const Pending p = pending.top();
      pending.pop();
      const std::string& reply = replies_[p.server];
      sendto(sockets_[p.server], reply.data(), static_cast<int>(reply.size()), 0,
             reinterpret_cast<const sockaddr*>(&p.peer), sizeof p.peer);
    }
  }
}

}  // namespace fakeq2
