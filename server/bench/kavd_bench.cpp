// Load benchmark of kavd on loopback: many simultaneous clients sign up and sign in, and the
// figures are printed. Not a test: run it through tools/bench.sh on a release build.
//
//   kavd_bench KAVD [--clients N] [--iterations N] [--real-iterations N] [--real-clients N]
//
// The first run uses a cheap password hash so the figures show the server itself; the second
// uses the real hash cost on a few clients, since that is what bounds sign-ins in practice.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "proto/records.h"
#include "proto/bytes.h"
#include "proto/wire.h"
#include "server/fields.h"
#include "server/kavd_process.h"
#include "server/password.h"

using namespace kavd;

namespace {

double Now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

long RssKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.compare(0, 6, "VmRSS:") == 0) return std::atol(line.c_str() + 6);
  return -1;
}

enum class State { kGreeting, kSignup, kSignedUp, kLogin, kOnline, kFailed };

struct Client {
  int fd = -1;
  State state = State::kGreeting;
  uint32_t number = 0;
  uint8_t in[wire::kMaxFrame * 2];
  size_t fill = 0;
};

bool SendFrame(int fd, uint16_t type, const void* payload, size_t length) {
  uint8_t frame[wire::kMaxFrame];
  const size_t n = wire::Encode(type, payload, length, frame, sizeof(frame));
  return n > 0 && send(fd, frame, n, MSG_NOSIGNAL) == static_cast<ssize_t>(n);
}

struct Round {
  size_t clients = 0;
  size_t connected = 0;
  size_t signedUp = 0;
  size_t online = 0;
  double signupSeconds = 0;
  double loginSeconds = 0;
  long rssBeforeKb = 0;
  long rssAfterKb = 0;
};

// Moves every client one packet further; returns when `done` says so or time runs out.
template <typename Done>
bool Pump(int ep, std::vector<Client>& clients, Done done, double timeout) {
  const double deadline = Now() + timeout;
  epoll_event events[512];
  while (!done()) {
    if (Now() > deadline) return false;
    const int n = epoll_wait(ep, events, 512, 100);
    for (int i = 0; i < n; ++i) {
      Client& c = clients[events[i].data.u32];
      const ssize_t got = recv(c.fd, c.in + c.fill, sizeof(c.in) - c.fill, 0);
      if (got <= 0) {
        if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
          c.state = State::kFailed;
          epoll_ctl(ep, EPOLL_CTL_DEL, c.fd, nullptr);
        }
        continue;
      }
      c.fill += static_cast<size_t>(got);
      wire::Frame f;
      size_t used = 0;
      while (wire::Decode(c.in + used, c.fill - used, &f) == wire::Result::kFrame) {
        used += f.size;
        if (c.state == State::kGreeting && f.type == PK_GREETING) {
          c.state = State::kSignup;
          USER_INFO_STRUCT r;
          std::memset(&r, 0, sizeof(r));
          const std::string nick = "bench" + std::to_string(events[i].data.u32);
          SetField(r.nick, nick);
          SetField(r.email, nick + "@example.com");
          SetField(r.password, "pass1");
          SendFrame(c.fd, PK_SIGNUP, &r, sizeof(r));
        } else if (c.state == State::kSignup && f.type == PK_SIGNUP && f.length >= 4) {
          c.number = proto::Reader(f.payload, f.length).u32();
          c.state = c.number ? State::kSignedUp : State::kFailed;
        } else if (c.state == State::kLogin && (f.type == PK_LOGIN_ACCEPTED || f.type == PK_LOGIN_REFUSED)) {
          c.state = f.type == PK_LOGIN_ACCEPTED ? State::kOnline : State::kFailed;
        }
      }
      std::memmove(c.in, c.in + used, c.fill - used);
      c.fill -= used;
    }
  }
  return true;
}

bool RunRound(const std::string& kavd, size_t count, uint32_t iterations, Round* r) {
  const std::string dir = MakeTempDir("kavd-bench");
  KavdProcess server;
  std::string error;
  if (!server.Start(kavd,
                    {"--port", "0", "--data", dir + "/data", "--quiet", "--hash-iterations", std::to_string(iterations),
                     "--max-connections", std::to_string(count + 100),
                     // Every client comes from loopback and waits unsigned while all sign up.
                     "--max-unsigned", std::to_string(count + 100), "--max-unsigned-per-address",
                     std::to_string(count + 100)},
                    &error, dir + "/kavd.log")) {
    fprintf(stderr, "bench: %s\n", error.c_str());
    RemoveTree(dir);
    return false;
  }
  r->clients = count;
  r->rssBeforeKb = RssKb(server.pid());

  const int ep = epoll_create1(0);
  std::vector<Client> clients(count);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(server.port());
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const double t0 = Now();
  for (size_t i = 0; i < count; ++i) {
    Client& c = clients[i];
    c.fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (c.fd < 0 || connect(c.fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) {
      fprintf(stderr, "bench: connection %zu failed: %s\n", i, strerror(errno));
      c.state = State::kFailed;
      break;
    }
    ++r->connected;
    const int one = 1;
    setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u32 = static_cast<uint32_t>(i);
    epoll_ctl(ep, EPOLL_CTL_ADD, c.fd, &ev);
    SendFrame(c.fd, PK_BUILD, &KAV_BUILD, sizeof(KAV_BUILD));
  }
  auto settled = [&](State from1, State from2) {
    for (const Client& c : clients)
      if (c.state == from1 || c.state == from2) return false;
    return true;
  };
  Pump(ep, clients, [&] { return settled(State::kGreeting, State::kSignup); }, 600);
  r->signupSeconds = Now() - t0;
  for (const Client& c : clients) r->signedUp += c.state == State::kSignedUp;

  const double t1 = Now();
  for (Client& c : clients) {
    if (c.state != State::kSignedUp) continue;
    LOGIN_STRUCT l{};
    l.number = static_cast<int32_t>(c.number);
    std::strcpy(l.password, "pass1");
    c.state = State::kLogin;
    SendFrame(c.fd, PK_LOGIN, &l, sizeof(l));
  }
  Pump(ep, clients, [&] { return settled(State::kLogin, State::kLogin); }, 600);
  r->loginSeconds = Now() - t1;
  for (const Client& c : clients) r->online += c.state == State::kOnline;
  r->rssAfterKb = RssKb(server.pid());

  for (Client& c : clients)
    if (c.fd >= 0) close(c.fd);
  close(ep);
  const int status = server.Stop();
  RemoveTree(dir);
  if (status != 0) fprintf(stderr, "bench: kavd exited with %d\n", status);
  return true;
}

void Print(const char* title, const Round& r, uint32_t iterations) {
  printf("%s (PBKDF2 %u iterations)\n", title, iterations);
  printf("  clients connected at once:   %zu of %zu\n", r.connected, r.clients);
  printf("  signed up:                   %zu in %.2f s (%.0f/s)\n", r.signedUp, r.signupSeconds,
         r.signedUp / (r.signupSeconds > 0 ? r.signupSeconds : 1));
  printf("  signed in at once:           %zu in %.2f s (%.0f sign-ins/s)\n", r.online, r.loginSeconds,
         r.online / (r.loginSeconds > 0 ? r.loginSeconds : 1));
  if (r.rssBeforeKb > 0 && r.rssAfterKb > 0 && r.online > 0)
    printf("  kavd RSS:                    %ld KiB idle, %ld KiB with %zu online (%.1f KiB per connection)\n",
           r.rssBeforeKb, r.rssAfterKb, r.online, static_cast<double>(r.rssAfterKb - r.rssBeforeKb) / r.online);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: kavd_bench KAVD [--clients N] [--iterations N] [--real-iterations N] [--real-clients N]\n");
    return 2;
  }
  const std::string kavd = argv[1];
  size_t clients = 2000, realClients = 20;
  uint32_t iterations = 1000, realIterations = kDefaultHashIterations;
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const unsigned long v = std::strtoul(argv[i + 1], nullptr, 10);
    if (name == "--clients") clients = v;
    else if (name == "--iterations") iterations = static_cast<uint32_t>(v);
    else if (name == "--real-iterations") realIterations = static_cast<uint32_t>(v);
    else if (name == "--real-clients") realClients = v;
  }
  rlimit rl;
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0) {
    rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);
    if (rl.rlim_cur < clients + 64) {
      clients = rl.rlim_cur > 128 ? rl.rlim_cur - 64 : 64;
      fprintf(stderr, "bench: file limit %lu: using %zu clients\n", static_cast<unsigned long>(rl.rlim_cur), clients);
    }
  }
  Round cheap, real;
  if (!RunRound(kavd, clients, iterations, &cheap)) return 1;
  Print("Server overhead", cheap, iterations);
  if (realClients > 0) {
    if (!RunRound(kavd, realClients, realIterations, &real)) return 1;
    Print("Real password cost", real, realIterations);
  }
  return cheap.online == cheap.clients ? 0 : 1;
}
