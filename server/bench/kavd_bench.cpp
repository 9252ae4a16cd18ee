// Load benchmark of kavd on loopback: many simultaneous clients sign up and sign in, and the
// figures are printed. Not a test: run it through tools/bench.sh on a release build.
//
//   kavd_bench KAVD [--clients N] [--iterations N] [--real-iterations N] [--real-clients N]
//                   [--held N] [--storm N] [--pg ADMIN_URL]
//
// Each setup (one node on SQLite; with --pg also one and two nodes on PostgreSQL) is measured
// with a cheap password hash, so the figures show the server itself, and with the real hash
// cost on a few clients, since that is what bounds sign-ins in practice. Then: memory per
// connection with --held connections signed in at once, and the restart storm: --storm members,
// all signed in before every node restarted, sign in again at once at the real hash cost.
// Each figure is taken in clear (--plain) and over TLS, one beside the other.
#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "proto/records.h"
#include "proto/bytes.h"
#include "proto/wire.h"
#include "server/fields.h"
#include "server/kavd_process.h"
#include "server/password.h"
#include "server/pg.h"
#include "server/signin_cache.h"
#include "server/store.h"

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

// The TLS the clients speak; null for the figures in clear.
SSL_CTX* g_tls = nullptr;

struct Client {
  bool returning = false;  // a member already: logs in instead of signing up
  int fd = -1;
  SSL* ssl = nullptr;
  State state = State::kGreeting;
  uint32_t number = 0;
  uint8_t in[wire::kMaxFrame * 2];
  size_t fill = 0;
};

bool SendFrame(const Client& c, uint16_t type, const void* payload, size_t length) {
  uint8_t frame[wire::kMaxFrame];
  const size_t n = wire::Encode(type, payload, length, frame, sizeof(frame));
  if (n == 0) return false;
  if (c.ssl) return SSL_write(c.ssl, frame, static_cast<int>(n)) == static_cast<int>(n);
  return send(c.fd, frame, n, MSG_NOSIGNAL) == static_cast<ssize_t>(n);
}

// What the socket (and TLS) holds for c now; -1 when nothing whole has come.
ssize_t Receive(Client& c) {
  if (!c.ssl) return recv(c.fd, c.in + c.fill, sizeof(c.in) - c.fill, 0);
  ssize_t total = 0;
  do {
    const int n = SSL_read(c.ssl, c.in + c.fill + total, static_cast<int>(sizeof(c.in) - c.fill - total));
    if (n <= 0) {
      const bool more = SSL_get_error(c.ssl, n) == SSL_ERROR_WANT_READ;
      ERR_clear_error();
      if (total > 0) break;
      errno = more ? EAGAIN : ECONNRESET;
      return more ? -1 : 0;
    }
    total += n;
  } while (SSL_has_pending(c.ssl) && c.fill + total < sizeof(c.in));
  return total;
}

void CloseClient(Client& c) {
  if (c.ssl) SSL_free(c.ssl);
  c.ssl = nullptr;
  if (c.fd >= 0) close(c.fd);
  c.fd = -1;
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
      const ssize_t got = Receive(c);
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
        if (c.state == State::kGreeting && f.type == PK_GREETING && c.returning) {
          c.state = State::kSignup;  // greeted; the login follows
        } else if (c.state == State::kGreeting && f.type == PK_GREETING) {
          c.state = State::kSignup;
          USER_INFO_STRUCT r;
          std::memset(&r, 0, sizeof(r));
          const std::string nick = "bench" + std::to_string(events[i].data.u32);
          SetField(r.nick, nick);
          SetField(r.email, nick + "@example.com");
          SetField(r.password, "pass1");
          SendFrame(c, PK_SIGNUP, &r, sizeof(r));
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

// Where the members are kept and how many nodes serve them.
struct Setup {
  std::string name;
  std::string store;  // empty: each node's own SQLite file (then only one node)
  int nodes = 1;
};

class Nodes {
 public:
  ~Nodes() { Stop(); }
  bool Start(const std::string& kavd, const Setup& setup, const std::string& dir, size_t room, uint32_t iterations,
             const std::vector<std::string>& extra = {}) {
    for (int i = 0; i < setup.nodes; ++i) {
      std::vector<std::string> args = {"--port", "0", "--data", dir + "/node" + std::to_string(i), "--quiet",
                                       "--hash-iterations", std::to_string(iterations), "--signin-key-file",
                                       dir + "/signin.key", "--max-connections", std::to_string(room + 100),
                                       // Every client comes from loopback and waits unsigned meanwhile.
                                       "--max-unsigned", std::to_string(room + 100), "--max-unsigned-per-address",
                                       std::to_string(room + 100), "--hash-queue", std::to_string(room + 100),
                                       "--signups-per-address", std::to_string(room + 100),
                                       "--handshakes-per-minute", std::to_string(room + 100)};
      if (!g_tls) {
        args.push_back("--plain");
      } else if (WriteTestCertificate(dir + "/cert.pem", dir + "/key.pem", "127.0.0.1")) {
        args.insert(args.end(), {"--tls-cert", dir + "/cert.pem", "--tls-key", dir + "/key.pem"});
      }
      if (!setup.store.empty()) args.insert(args.end(), {"--store", setup.store});
      args.insert(args.end(), extra.begin(), extra.end());
      nodes_.push_back(std::make_unique<KavdProcess>());
      std::string error;
      if (!nodes_.back()->Start(kavd, args, &error, dir + "/node" + std::to_string(i) + ".log")) {
        fprintf(stderr, "bench: %s\n", error.c_str());
        return false;
      }
    }
    return true;
  }
  long RssKb() const {
    long sum = 0;
    for (const auto& n : nodes_) sum += ::RssKb(n->pid());
    return sum;
  }
  uint16_t Port(size_t client) const { return nodes_[client % nodes_.size()]->port(); }
  void Stop() {
    for (auto& n : nodes_) {
      const int status = n->Stop();
      if (status != 0) fprintf(stderr, "bench: kavd exited with %d\n", status);
    }
    nodes_.clear();
  }

 private:
  std::vector<std::unique_ptr<KavdProcess>> nodes_;
};

// Connects `clients` to the nodes (in turn) and sends each its build.
size_t ConnectAll(int ep, std::vector<Client>& clients, const Nodes& nodes) {
  size_t connected = 0;
  for (size_t i = 0; i < clients.size(); ++i) {
    Client& c = clients[i];
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(nodes.Port(i));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    c.fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (c.fd < 0 || connect(c.fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) {
      fprintf(stderr, "bench: connection %zu failed: %s\n", i, strerror(errno));
      c.state = State::kFailed;
      break;
    }
    const int one = 1;
    setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    if (g_tls) {
      c.ssl = SSL_new(g_tls);
      SSL_set_fd(c.ssl, c.fd);
      if (SSL_connect(c.ssl) != 1) {
        fprintf(stderr, "bench: TLS handshake %zu failed\n", i);
        c.state = State::kFailed;
        break;
      }
    }
    ++connected;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u32 = static_cast<uint32_t>(i);
    epoll_ctl(ep, EPOLL_CTL_ADD, c.fd, &ev);
    SendFrame(c, PK_BUILD, &KAV_BUILD, sizeof(KAV_BUILD));
  }
  return connected;
}

bool Settled(const std::vector<Client>& clients, State from1, State from2) {
  for (const Client& c : clients)
    if (c.state == from1 || c.state == from2) return false;
  return true;
}

// Sends every client that is `ready` its login and waits until all are answered.
double LogInAll(int ep, std::vector<Client>& clients, State ready) {
  const double t = Now();
  for (Client& c : clients) {
    if (c.state != ready) continue;
    LOGIN_STRUCT l{};
    l.number = static_cast<int32_t>(c.number);
    std::strcpy(l.password, "pass1");
    c.state = State::kLogin;
    SendFrame(c, PK_LOGIN, &l, sizeof(l));
  }
  Pump(ep, clients, [&] { return Settled(clients, State::kLogin, State::kLogin); }, 1800);
  return Now() - t;
}

// A fresh database for one setup on the benchmark's PostgreSQL cluster.
std::string FreshDatabase(const std::string& admin, const std::string& name) {
  PgConn db;
  std::string error;
  if (!db.Connect(admin, &error)) {
    fprintf(stderr, "bench: %s\n", error.c_str());
    return {};
  }
  db.Exec(("DROP DATABASE IF EXISTS " + name + " WITH (FORCE);").c_str());
  if (!db.Exec(("CREATE DATABASE " + name + ";").c_str()).ok()) return {};
  const size_t at = admin.find("/postgres?");
  return admin.substr(0, at) + "/" + name + admin.substr(at + 9);
}

bool RunRound(const std::string& kavd, const Setup& setup, size_t count, uint32_t iterations, Round* r) {
  const std::string dir = MakeTempDir("kavd-bench");
  Nodes nodes;
  if (!nodes.Start(kavd, setup, dir, count, iterations)) {
    RemoveTree(dir);
    return false;
  }
  r->clients = count;
  r->rssBeforeKb = nodes.RssKb();

  const int ep = epoll_create1(0);
  std::vector<Client> clients(count);
  const double t0 = Now();
  r->connected = ConnectAll(ep, clients, nodes);
  Pump(ep, clients, [&] { return Settled(clients, State::kGreeting, State::kSignup); }, 1800);
  r->signupSeconds = Now() - t0;
  for (const Client& c : clients) r->signedUp += c.state == State::kSignedUp;

  r->loginSeconds = LogInAll(ep, clients, State::kSignedUp);
  for (const Client& c : clients) r->online += c.state == State::kOnline;
  r->rssAfterKb = nodes.RssKb();

  for (Client& c : clients) CloseClient(c);
  close(ep);
  nodes.Stop();
  RemoveTree(dir);
  return true;
}

// Every node restarts while `count` members who had signed in before reconnect at once, at the
// real hash cost. Their quick checks are what a day of normal operation leaves in the store.
bool RunStorm(const std::string& kavd, const Setup& setup, size_t count, uint32_t iterations, double* seconds,
              size_t* online) {
  const std::string dir = MakeTempDir("kavd-storm");
  std::string error;
  SignInCache keys;
  if (mkdir((dir + "/node0").c_str(), 0700) != 0 || !keys.Load(dir + "/signin.key", &error)) {
    fprintf(stderr, "bench: %s\n", error.c_str());
    RemoveTree(dir);
    return false;
  }
  {
    std::unique_ptr<Store> store =
        OpenStore(setup.store.empty() ? dir + "/node0/kavd.db" : setup.store, &error);
    if (!store) {
      fprintf(stderr, "bench: %s\n", error.c_str());
      RemoveTree(dir);
      return false;
    }
    // One real-cost hash serves every member: checking it costs the same as checking its own.
    const std::string hash = HashPassword("pass1", iterations);
    USER_INFO_STRUCT r;
    std::memset(&r, 0, sizeof(r));
    for (size_t i = 0; i < count; ++i) {
      SetField(r.nick, "storm" + std::to_string(i));
      const uint32_t n = store->CreateMember(r, hash, 0, 10000);
      store->SetSignInVerifier(n, keys.Verifier(n, "pass1"), time(nullptr) + 86400);
    }
  }
  Nodes nodes;
  if (!nodes.Start(kavd, setup, dir, count, iterations)) {
    RemoveTree(dir);
    return false;
  }
  const int ep = epoll_create1(0);
  std::vector<Client> clients(count);
  for (size_t i = 0; i < count; ++i) {
    clients[i].number = static_cast<uint32_t>(10000 + i);
    clients[i].returning = true;
  }
  const double t0 = Now();
  ConnectAll(ep, clients, nodes);
  // Greeted clients log in as soon as they are: they come back as a restart leaves them.
  Pump(ep, clients, [&] { return Settled(clients, State::kGreeting, State::kGreeting); }, 1800);
  LogInAll(ep, clients, State::kSignup);
  *seconds = Now() - t0;
  *online = 0;
  for (const Client& c : clients) *online += c.state == State::kOnline;
  for (Client& c : clients) CloseClient(c);
  close(ep);
  nodes.Stop();
  RemoveTree(dir);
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
    fprintf(stderr,
            "usage: kavd_bench KAVD [--clients N] [--iterations N] [--real-iterations N] [--real-clients N]"
            " [--held N] [--storm N] [--pg ADMIN_URL]\n");
    return 2;
  }
  const std::string kavd = argv[1];
  size_t clients = 2000, realClients = 20, held = 15000, storm = 10000;
  uint32_t iterations = 1000, realIterations = kDefaultHashIterations;
  std::string pg;
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const unsigned long v = std::strtoul(argv[i + 1], nullptr, 10);
    if (name == "--clients") clients = v;
    else if (name == "--iterations") iterations = static_cast<uint32_t>(v);
    else if (name == "--real-iterations") realIterations = static_cast<uint32_t>(v);
    else if (name == "--real-clients") realClients = v;
    else if (name == "--held") held = v;
    else if (name == "--storm") storm = v;
    else if (name == "--pg") pg = argv[i + 1];
  }
  rlimit rl;
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0) {
    rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);
    const size_t room = rl.rlim_cur > 128 ? rl.rlim_cur - 64 : 64;
    for (size_t* n : {&clients, &held, &storm})
      if (*n > room) {
        fprintf(stderr, "bench: file limit %lu: %zu clients instead of %zu\n",
                static_cast<unsigned long>(rl.rlim_cur), room, *n);
        *n = room;
      }
  }
  std::vector<Setup> setups = {{"one node, SQLite", "", 1}};
  if (!pg.empty()) {
    setups.push_back({"one node, PostgreSQL", "", 1});
    setups.push_back({"two nodes, PostgreSQL", "", 2});
  }
  int db = 0;
  auto prepare = [&](Setup s) {
    if (!pg.empty() && s.name.find("PostgreSQL") != std::string::npos)
      s.store = FreshDatabase(pg, "kavd_bench" + std::to_string(db++));
    return s;
  };
  bool ok = true;
  SSL_CTX* tls = SSL_CTX_new(TLS_client_method());
  // The clients trust the throwaway certificate: the figures are the server's cost, not a check.
  SSL_CTX_set_verify(tls, SSL_VERIFY_NONE, nullptr);
  SSL_CTX_clear_mode(tls, SSL_MODE_AUTO_RETRY);
  signal(SIGPIPE, SIG_IGN);
  for (SSL_CTX* mode : {static_cast<SSL_CTX*>(nullptr), tls}) {
    g_tls = mode;
    printf("######## %s ########\n", mode ? "over TLS" : "in clear (--plain)");
    for (const Setup& base : setups) {
      Round cheap, real;
      const Setup s = prepare(base);
      printf("== %s ==\n", s.name.c_str());
      if (!RunRound(kavd, s, clients, iterations, &cheap)) return 1;
      Print("Server overhead", cheap, iterations);
      ok = ok && cheap.online == cheap.clients;
      if (realClients > 0) {
        if (!RunRound(kavd, prepare(base), realClients, realIterations, &real)) return 1;
        Print("Real password cost", real, realIterations);
        if (real.online > 0 && real.loginSeconds > 0)
          printf("  a restart storm of %zu members without quick checks would take about %.0f s\n", storm,
                 storm / (real.online / real.loginSeconds));
      }
    }
    for (const Setup& base : setups) {
      if (held == 0) break;
      Round r;
      if (!RunRound(kavd, prepare(base), held, iterations, &r)) return 1;
      printf("== memory: %zu connections signed in at once, %s ==\n", held, base.name.c_str());
      Print("Held", r, iterations);
    }
    if (storm > 0) {
      for (const Setup& base : setups) {
        double seconds = 0;
        size_t online = 0;
        if (!RunStorm(kavd, prepare(base), storm, realIterations, &seconds, &online)) return 1;
        printf("== restart storm, %s: %zu of %zu members signed in again in %.1f s (%.0f/s), PBKDF2 %u ==\n",
               base.name.c_str(), online, storm, seconds, online / (seconds > 0 ? seconds : 1), realIterations);
      }
    }
  }
  SSL_CTX_free(tls);
  return ok ? 0 : 1;
}
