/*
 * Runs the server on one epoll loop: sign-in connections, control requests, signals, finished
 * password hashes, cluster notices and patch downloads. Each event carries a tag that Run uses to
 * pick a handler; handlers pass input to the hub, which marks connections with work as dirty, and
 * ProcessDirty then writes or closes them. Setup has to succeed before the loop starts, and a
 * timed Sweep enforces the deadlines. The hub, streams and control connections are touched from
 * the loop's thread, while hashing threads report back through an eventfd. ControlRequest is the
 * other end of the control socket, for a separate process or for Setup's own check.
 */
#include "server/loop.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <unordered_map>

#include "server/epolltags.h"
#include "server/hub.h"
#include "server/log.h"
#include "server/patchport.h"
#include "server/release.h"
#include "server/store_pg.h"
#include "server/tls.h"

namespace kavd {
namespace {


// Counts the whole request, command line included: "broadcast" and its newline take 10 bytes,
// which leaves 8182 for the text.
constexpr size_t kMaxControlRequest = 8192;
// Used at both ends: Sweep drops a control connection older than this, and ControlRequest waits no
// longer than this for its answer.
constexpr int64_t kControlTimeoutMs = 5000;

// A steady clock, so setting the system time neither cuts connections off nor keeps them alive.
int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The path must fit together with its terminating zero. Linux gives sun_path 108 bytes, so 107
// characters are the longest accepted; a longer path is refused rather than cut to a different
// name.
bool FillUnixAddress(const std::string& path, sockaddr_un* sa) {
  std::memset(sa, 0, sizeof(*sa));
  sa->sun_family = AF_UNIX;
  if (path.size() >= sizeof(sa->sun_path)) return false;
  std::memcpy(sa->sun_path, path.c_str(), path.size() + 1);
  return true;
}

// Many simultaneous members need many descriptors: take what the hard limit allows.
void RaiseFileLimit() {
  rlimit rl;
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
    rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);
  }
}

struct ControlConn {
  int fd = -1;
  std::string in;
  int64_t startedMs = 0;
};

// Owns every part of the running server. The hub works through plain pointers to the store, hasher
// and cluster, so those must outlive it, and the destructor takes them down in a fixed order
// instead of relying on member order.
class Server {
 public:
  explicit Server(const Options& o) : o_(o) {}
  ~Server();
  int Run();

 private:
  bool Setup();
  bool SetupListener();
  bool SetupControl();
  void Accept();
  void AcceptControl();
  void OnClient(uint64_t id, uint32_t events);
  void OnControl(uint64_t tag);
  void AnswerControl(ControlConn* cc);
  void CloseControl(uint64_t tag);
  void Flush(Conn* c);
  bool SetupTls();
  void ReloadTls();
  Stream* StreamOf(const Conn* c);
  void Arm(Conn* c, bool write);
  void Close(Conn* c, const char* why);
  void ProcessDirty();
  void Sweep(int64_t now);
  bool SetupStore();
  void WatchCluster();
  void OnCluster();

  Options o_;
  std::unique_ptr<Store> store_;
  std::unique_ptr<PgCluster> cluster_;
  std::unique_ptr<ThreadHasher> hasher_;
  std::unique_ptr<Hub> hub_;
  // -1 means not open, which lets the destructor run after a Setup that stopped halfway. spare_ is
  // a descriptor kept in reserve for Accept.
  int epoll_ = -1, listen_ = -1, signal_ = -1, wake_ = -1, control_ = -1, spare_ = -1;
  std::string controlPath_;
  bool controlBound_ = false;
  uint64_t nextControl_ = 1;
  std::unordered_map<uint64_t, ControlConn> controls_;
  int64_t idleMs_ = 0;
  int64_t helloMs_ = 0;
  int64_t lastRefusedLogMs_ = 0;
  bool stop_ = false;
  PatchPort patch_;
  TlsContext tls_;
  HandshakeGate handshakes_;
  std::unordered_map<uint64_t, std::unique_ptr<Stream>> streams_;  // by connection id
  void LoadCurrentRelease(HubConfig* hc);
};

Server::~Server() {
  if (hub_) {
    // Remove changes the map behind Conns(), so the pointers are gathered first and the map is not
    // walked while it shrinks.
    std::vector<Conn*> all;
    for (const auto& entry : hub_->Conns()) all.push_back(entry.second.get());
    for (Conn* c : all) {
      if (c->fd >= 0) close(c->fd);
      hub_->Remove(c->id);
    }
  }
  for (auto& entry : controls_) close(entry.second.fd);
  hasher_.reset();  // joins the workers before the hub and store go
  hub_.reset();
  if (cluster_) cluster_->Stop();  // after the hub: its members' entries leave with the node
  cluster_.reset();
  store_.reset();
  // Only a socket file bound by this process is removed. A second server that gave up because the
  // folder was in use must leave the first one's file in place.
  if (controlBound_) unlink(controlPath_.c_str());
  for (int fd : {epoll_, listen_, signal_, wake_, control_, spare_})
    if (fd >= 0) close(fd);
}

// Opens everything in dependency order and returns false at the first failure that matters. The
// listener is opened before the hub exists; that works because Accept runs only from the loop, so
// early connections wait in the kernel's queue.
bool Server::Setup() {
  RaiseFileLimit();
  // A write to a peer that has gone then fails with EPIPE instead of ending the process.
  signal(SIGPIPE, SIG_IGN);
  // Blocked before the hashing threads start, so they inherit the mask and the signals
  // arrive only through the signalfd.
  sigset_t mask;
  sigemptyset(&mask);
  sigaddset(&mask, SIGINT);
  sigaddset(&mask, SIGTERM);
  sigaddset(&mask, SIGHUP);
  if (sigprocmask(SIG_BLOCK, &mask, nullptr) != 0) return false;
  signal_ = signalfd(-1, &mask, SFD_NONBLOCK | SFD_CLOEXEC);

  if (mkdir(o_.data.c_str(), 0700) != 0 && errno != EEXIST) {
    Warn("cannot create data folder %s: %s", o_.data.c_str(), strerror(errno));
    return false;
  }
  if (!SetupTls() || !SetupStore()) return false;

  epoll_ = epoll_create1(EPOLL_CLOEXEC);
  wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  spare_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (epoll_ < 0 || wake_ < 0 || signal_ < 0) {
    Warn("cannot set up the event loop: %s", strerror(errno));
    return false;
  }
  if (!SetupControl() || !SetupListener()) return false;

  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = kSignalTag;
  epoll_ctl(epoll_, EPOLL_CTL_ADD, signal_, &ev);
  ev.data.u64 = kWakeTag;
  epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &ev);

  // The callback takes a copy of the descriptor number, not the Server. Writes to an eventfd add
  // up, so three hashes finished before the loop looks are picked up by a single read.
  const int wakeFd = wake_;
  // hardware_concurrency may return 0 when the number is unknown; one thread is used then.
  unsigned threads = o_.hashThreads ? o_.hashThreads : std::thread::hardware_concurrency();
  hasher_ = std::make_unique<ThreadHasher>(threads ? threads : 1, o_.hub.hashIterations, [wakeFd] {
    const uint64_t one = 1;
    ssize_t n = write(wakeFd, &one, sizeof(one));
    (void)n;
  });
  HubConfig hc = o_.hub;
  hc.hashSlots = threads ? threads : 1;
  // Has to run before the hub is built, because a release found here sets hc.minBuild.
  LoadCurrentRelease(&hc);
  // Without its port the patch listener stays off; signing in must not depend on it.
  PatchLimits patchLimits = o_.patch;
  patchLimits.helloMs = static_cast<int64_t>(o_.helloTimeout * 1000);
  patchLimits.handshakesPerMinute = o_.handshakesPerMinute;
  if (!patch_.Setup(epoll_, o_.listen, o_.patchPort, patchLimits, o_.plain || o_.plainPatches ? nullptr : &tls_))
    Warn("patch listener off");
  if (o_.signInCacheDays > 0) {
    // Needed only to read the key: the hub gets the key through its config. A key that cannot be
    // loaded stops the start instead of turning the cache off. Days become seconds, so 30 days are
    // 2592000.
    SignInCache keys;
    std::string error;
    if (!keys.Load(SignInKeyPath(o_), &error)) {
      Warn("quick sign-in checks: %s", error.c_str());
      return false;
    }
    hc.signInKey = keys.Key();
    hc.signInCacheSeconds = static_cast<int64_t>(o_.signInCacheDays * 86400);
  }
  hub_ = std::make_unique<Hub>(store_.get(), hasher_.get(), hc);
  hub_->SetCluster(cluster_.get());
  WatchCluster();
  idleMs_ = static_cast<int64_t>(o_.idleTimeout * 1000);
  // Zero does not mean "no limit": a timeout that comes out below one millisecond, here or for
  // helloMs_, is raised to 1.
  if (idleMs_ < 1) idleMs_ = 1;
  helloMs_ = static_cast<int64_t>(o_.helloTimeout * 1000);
  if (helloMs_ < 1) helloMs_ = 1;
  return true;
}

bool Server::SetupTls() {
  // Made in plain mode too, since Sweep calls Expire on it either way.
  handshakes_ = HandshakeGate(o_.handshakesPerMinute);
  if (o_.plain) {
    Warn("--plain: members' passwords and messages cross the network in clear");
    return true;
  }
  if (o_.tlsCert.empty() || o_.tlsKey.empty()) {
    Warn("kavd needs --tls-cert and --tls-key (or --plain behind a TLS terminator)");
    return false;
  }
  std::string error;
  if (!tls_.Load(o_.tlsCert, o_.tlsKey, &error)) {
    Warn("%s", error.c_str());
    return false;
  }
  return true;
}

// A renewed certificate is taken without a restart: connections already open keep the
// context they began under.
void Server::ReloadTls() {
  if (o_.plain) return;
  std::string error;
  if (tls_.Load(o_.tlsCert, o_.tlsKey, &error)) Info("TLS certificate and key read again");
  else Warn("TLS certificate not replaced: %s", error.c_str());
}

// Returns null for a connection without a stream. The pointer is good until Close erases the
// entry, so it must not be kept across a call that can close the connection.
Stream* Server::StreamOf(const Conn* c) {
  auto it = streams_.find(c->id);
  return it == streams_.end() ? nullptr : it->second.get();
}

// Opens either a local file or PostgreSQL, depending on the location. Only the second makes a
// cluster_, so a null cluster_ elsewhere means that this server runs alone.
bool Server::SetupStore() {
  std::string error;
  const std::string location = StoreLocation(o_);
  if (!IsPostgresLocation(location)) {
    store_ = OpenStore(location, &error, o_.sqliteFullSync);
    if (!store_) {
      Warn("cannot open %s: %s", location.c_str(), error.c_str());
      return false;
    }
    chmod(location.c_str(), 0600);
    return true;
  }
  // The URL may carry a password: it is never logged.
  auto pg = std::make_unique<PgStore>();
  if (!pg->Open(location, &error)) {
    Warn("cannot open the PostgreSQL store: %s", error.c_str());
    return false;
  }
  cluster_ = std::make_unique<PgCluster>(pg.get(), o_.nodeTimeout);
  // The cluster was given the raw pointer just before; moving the unique_ptr changes the owner,
  // not the object's address, so that pointer stays good.
  store_ = std::move(pg);
  if (!cluster_->Start(location, &error)) {
    Warn("cannot join the cluster: %s", error.c_str());
    return false;
  }
  return true;
}

// The notification connection's socket; it changes when the connection is made again.
void Server::WatchCluster() {
  // Called once from Setup and again from Sweep whenever Tick reports true. EEXIST is accepted
  // below because it means the descriptor is already being watched.
  if (!cluster_) return;
  // A new connection may reuse the old descriptor's number, which left the set when it closed.
  const int fd = cluster_->Socket();
  if (fd < 0) return;
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = kClusterTag;
  if (epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) != 0 && errno != EEXIST)
    Warn("cannot watch the cluster's notifications: %s", strerror(errno));
}

// Hands each notice to the local hub. A broadcast received here is not passed to
// cluster_->Broadcast again, or it would circle between the nodes. Output queued by the hub leaves
// with the caller's next ProcessDirty.
void Server::OnCluster() {
  for (const ClusterNotice& n : cluster_->TakeNotices()) {
    switch (n.kind) {
      case ClusterNotice::kSignIn:
        hub_->SignedInElsewhere(n.member, n.seq);
        break;
      case ClusterNotice::kEvent:
        hub_->Deliver(n.member);
        break;
      case ClusterNotice::kBroadcast: {
        const size_t reached = hub_->Broadcast(n.text);
        Info("server message from the cluster sent to %zu members", reached);
        break;
      }
    }
  }
}

bool Server::SetupListener() {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(o_.port);
  if (inet_pton(AF_INET, o_.listen.c_str(), &sa.sin_addr) != 1) {
    Warn("--listen needs an IPv4 address, not %s", o_.listen.c_str());
    return false;
  }
  listen_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  const int one = 1;
  // Lets a restarted server bind again while connections of the previous one are still in
  // TIME_WAIT.
  setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  if (listen_ < 0 || bind(listen_, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0 ||
      listen(listen_, SOMAXCONN) != 0) {
    Warn("cannot listen on %s:%u: %s", o_.listen.c_str(), o_.port, strerror(errno));
    return false;
  }
  socklen_t len = sizeof(sa);
  getsockname(listen_, reinterpret_cast<sockaddr*>(&sa), &len);
  // With port 0 the kernel picks one; storing it here makes the lines printed by Run show the real
  // number.
  o_.port = ntohs(sa.sin_port);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = kListenTag;
  epoll_ctl(epoll_, EPOLL_CTL_ADD, listen_, &ev);
  return true;
}

bool Server::SetupControl() {
  controlPath_ = ControlPath(o_);
  sockaddr_un sa;
  if (!FillUnixAddress(controlPath_, &sa)) {
    Warn("data folder path too long for the control socket: %s", controlPath_.c_str());
    return false;
  }
  // A socket file that still answers belongs to a running server; one that does not is stale.
  std::string answer;
  if (ControlRequest(o_, "ping\n", &answer)) {
    Warn("another kavd is using %s", o_.data.c_str());
    return false;
  }
  // bind fails on a path that exists, so the stale file has to go first. The ping above must come
  // before this, or a running server would lose its socket file.
  unlink(controlPath_.c_str());
  control_ = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  const mode_t old = umask(0077);  // the socket is created 0600: only this user may command
  const int rc = control_ < 0 ? -1 : bind(control_, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
  // The umask belongs to the whole process, so the old one is put back at once, before other files
  // are created with it.
  umask(old);
  if (rc != 0 || listen(control_, 16) != 0) {
    Warn("cannot create control socket %s: %s", controlPath_.c_str(), strerror(errno));
    return false;
  }
  controlBound_ = true;
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = kControlTag;
  epoll_ctl(epoll_, EPOLL_CTL_ADD, control_, &ev);
  return true;
}

// Returns 0 after a stop signal, and 1 when Setup or epoll_wait fails.
int Server::Run() {
  if (!Setup()) return 1;
  Info("listening on %s:%u%s, data in %s", o_.listen.c_str(), o_.port, o_.plain ? " in clear" : " with TLS",
       o_.data.c_str());
  // Printed once the port accepts connections, and flushed below so that a process reading it
  // through a pipe sees it without delay.
  printf("kavd listening on %s:%u\n", o_.listen.c_str(), o_.port);
  if (patch_.port() != 0) printf("kavd patches on %s:%u\n", o_.listen.c_str(), patch_.port());
  fflush(stdout);

  // Often enough that no deadline is overrun by more than a quarter of itself (or a second).
  const int64_t shortest = (idleMs_ < helloMs_ ? idleMs_ : helloMs_) / 4;
  // The result lies between 10 and 1000 ms: a shortest timeout of 2 s gives 500, one of 20 ms
  // gives 10 instead of 5, and anything from 4 s up gives 1000.
  const int sweepMs = static_cast<int>(shortest < 1000 ? (shortest > 10 ? shortest : 10) : 1000);
  int64_t lastSweep = NowMs();
  epoll_event events[256];
  while (!stop_) {
    int timeout = sweepMs;
    // Zero means nobody is held back. Otherwise it is a point in time: 300 ms ahead with sweepMs
    // 1000 waits 300, one already past waits 0, and a distant one is capped so that sweeps stay on
    // time.
    if (const int64_t resume = hub_->NextResumeMs()) {
      const int64_t wait = resume - NowMs();
      timeout = static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(wait, sweepMs)));
    }
    const int n = epoll_wait(epoll_, events, 256, timeout);
    if (n < 0 && errno != EINTR) {
      Warn("epoll: %s", strerror(errno));
      return 1;
    }
    for (int i = 0; i < n; ++i) {
      // Tags are numbers, not pointers. If a connection was closed by an earlier event of the same
      // batch, its later event finds nothing in the lookup and is dropped.
      const uint64_t tag = events[i].data.u64;
      if (tag == kListenTag) {
        Accept();
      } else if (tag == kSignalTag) {
        signalfd_siginfo si;
        // The descriptor does not block, so this takes all waiting signals and ends on the first
        // short read. SIGHUP reads the certificate again; SIGINT and SIGTERM end the loop after
        // the current pass.
        while (read(signal_, &si, sizeof(si)) == sizeof(si)) {
          if (si.ssi_signo == SIGHUP) ReloadTls();
          else stop_ = true;
        }
      } else if (tag == kWakeTag) {
        uint64_t count;
        // Emptied before the results are fetched. A hash that finishes in between raises the count
        // again and wakes the loop once more; in the opposite order its wake-up could be
        // swallowed.
        while (read(wake_, &count, sizeof(count)) == sizeof(count)) {
        }
        hub_->PumpHashes(NowMs());
      } else if (tag == kControlTag) {
        AcceptControl();
      } else if (tag == kClusterTag) {
        OnCluster();
      } else if (!(tag & kControlConnBit) && patch_.Owns(tag)) {
        patch_.OnEvent(tag, events[i].events);
      } else if (tag & kControlConnBit) {
        OnControl(tag);
      } else {
        OnClient(tag, events[i].events);
      }
      // After every event, so that replies leave now and connections marked dead are gone before
      // the next event is handled.
      ProcessDirty();
    }
    const int64_t now = NowMs();
    // Members held back for asking too fast, whose allowance has come back: read on.
    for (uint64_t id : hub_->Resume(now)) {
      if (Conn* c = hub_->Find(id)) Arm(c, c->wantWrite);
      OnClient(id, EPOLLIN);
    }
    ProcessDirty();
    if (now - lastSweep >= sweepMs) {
      lastSweep = now;
      Sweep(now);
    }
  }
  Info("stopping: %zu connections open", hub_->Conns().size());
  return 0;
}

// Takes connections until accept4 fails, normally because none is waiting. A connection passes the
// handshake gate first, then the hub's limit per address, and gets a stream only after both.
void Server::Accept() {
  for (;;) {
    sockaddr_in sa{};
    socklen_t len = sizeof(sa);
    const int fd = accept4(listen_, reinterpret_cast<sockaddr*>(&sa), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      // An interrupted call or a peer that gave up while queued says nothing about the next
      // connection, so the loop goes on.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE) {
        // Out of descriptors: take the waiting connection with the spare one and refuse it,
        // or the listener would stay readable and spin.
        if (spare_ >= 0) {
          close(spare_);
          const int refused = accept(listen_, nullptr, nullptr);
          if (refused >= 0) close(refused);
          spare_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
        }
        Warn("out of file descriptors: connection refused");
      } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
        Warn("accept: %s", strerror(errno));
      }
      return;
    }
    char text[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &sa.sin_addr, text, sizeof(text));
    const int64_t now = NowMs();
    // Checked before the hub or TLS spends anything on the connection. Plain mode has no
    // handshakes to limit.
    if (!o_.plain && !handshakes_.Admit(sa.sin_addr.s_addr, now)) {
      close(fd);
      InfoFrom(sa.sin_addr.s_addr, "%s: refused: too many TLS handshakes from this address", text);
      continue;
    }
    Conn* c = hub_->Open(sa.sin_addr.s_addr, std::string(text) + ":" + std::to_string(ntohs(sa.sin_port)), now);
    if (!c) {
      close(fd);
      // One time stamp serves all addresses, so however many are refused, this warning appears
      // about once a second at most.
      if (now - lastRefusedLogMs_ > 1000) {
        lastRefusedLogMs_ = now;
        Warn("%s holds %zu connections not signed in: refusing more", text, o_.hub.maxUnsignedPerAddress);
      }
      continue;
    }
    ProcessDirty();  // closes whatever gave way to it
    const int one = 1;
    // Small packets leave at once instead of waiting for earlier ones to be acknowledged.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    c->fd = fd;
    streams_[c->id] = o_.plain ? Stream::Plain(fd) : Stream::Tls(tls_.get(), fd);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = c->id;
    if (epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) != 0) {
      // Undoes all three records of the connection: descriptor, stream and hub entry. One left
      // behind would never get an event.
      close(fd);
      streams_.erase(c->id);
      hub_->Remove(c->id);
    }
  }
}

// Writes first, then reads until the stream would block, the connection ends or the hub holds it
// back. Each call that closes the connection is followed by a return or a fresh lookup, because c
// is no longer valid then.
void Server::OnClient(uint64_t id, uint32_t events) {
  Conn* c = hub_->Find(id);
  if (!c || c->dead) return;
  if (events & EPOLLOUT) {
    Flush(c);
    // Flush may have closed the connection, so the old pointer cannot be trusted.
    c = hub_->Find(id);
    if (!c) return;
  }
  Stream* stream = StreamOf(c);
  if (!stream) return;
  if (c->heldUntilMs != 0) {
    // Not read while held; a hang-up is still reported, and ends it.
    if (events & (EPOLLHUP | EPOLLERR)) Close(c, nullptr);
    return;
  }
  // A handshake under way may have waited for room to send its reply.
  bool more = (events & (EPOLLIN | EPOLLHUP | EPOLLERR)) != 0 || stream->Handshaking();
  while (more) {
    // New bytes go behind the inFill bytes already in the buffer, and the length passed is the
    // room that is left.
    const long n = stream->Read(c->in + c->inFill, sizeof(c->in) - c->inFill);
    if (n == 0) {
      Close(c, nullptr);
      return;
    }
    if (n == Stream::kFailed) {
      Close(c, stream->Error());
      return;
    }
    if (n == Stream::kWouldBlock) {
      // Only a handshake changes the write interest here. Afterwards it belongs to Flush, and
      // clearing it at this point would strand output that is waiting for room.
      if (stream->Handshaking()) Arm(c, stream->WantsWrite());
      return;
    }
    c->inFill += static_cast<size_t>(n);
    if (!hub_->OnInput(c, NowMs())) {
      Close(c, "malformed packet");
      return;
    }
    if (c->heldUntilMs != 0) {
      // Asking too fast: read no further until the allowance refills (Resume reads on, also
      // what TLS already holds).
      Arm(c, c->wantWrite);
      return;
    }
    // Records TLS has already taken off the socket raise no socket event of their own.
    more = stream->Holds();
  }
}

// Sends what is pending until it is gone, the socket is full or an error comes up, and tells the
// hub about each part written. It can end in Close, so callers must not use c afterwards without
// looking it up again.
void Server::Flush(Conn* c) {
  Stream* stream = StreamOf(c);
  while (stream && c->Pending() > 0) {
    const long n = stream->Write(c->out.data() + c->outHead, c->Pending());
    if (n > 0) {
      hub_->OnWritten(c, static_cast<size_t>(n));
      continue;
    }
    if (n == Stream::kWouldBlock) {
      // A TLS write can be waiting for input as well as for room, so the stream decides whether
      // EPOLLOUT is wanted.
      Arm(c, stream->WantsWrite());
      return;
    }
    Close(c, n < 0 ? stream->Error() : "write failed");
    return;
  }
  if (c->closeWhenFlushed) {
    Close(c, nullptr);
    return;
  }
  // With nothing left to send, write interest is dropped; a writable socket would otherwise wake
  // the loop over and over. A handshake that still has to write keeps it.
  Arm(c, stream && stream->Handshaking() && stream->WantsWrite());
}

// The one place that changes what epoll watches for a client, so wantRead and wantWrite match the
// kernel's set. Unchanged wishes cost no system call. A held connection with output waiting gets
// EPOLLOUT alone; even with neither, epoll still reports hang-ups and errors, which OnClient
// relies on.
void Server::Arm(Conn* c, bool write) {
  const bool read = c->heldUntilMs == 0;
  if (c->wantWrite == write && c->wantRead == read) return;
  c->wantWrite = write;
  c->wantRead = read;
  epoll_event ev{};
  ev.events = (read ? EPOLLIN : 0u) | (write ? EPOLLOUT : 0u);
  ev.data.u64 = c->id;
  epoll_ctl(epoll_, EPOLL_CTL_MOD, c->fd, &ev);
}

// A null reason means an ordinary end and logs nothing. The line is written first because it needs
// c, which must not be used once Remove has run.
void Server::Close(Conn* c, const char* why) {
  if (why) InfoFrom(c->address, "%s: closed: %s", c->peer.c_str(), why);
  close(c->fd);  // also leaves the epoll set
  streams_.erase(c->id);
  hub_->Remove(c->id);
}

void Server::ProcessDirty() {
  // Flushing can queue more (the next batch of events), so drain until nothing is left.
  for (int round = 0; round < 8; ++round) {
    // Eight rounds at most, so connections that keep causing output for each other cannot hold up
    // the loop. Marks made in the last round wait for the next call.
    const std::vector<uint64_t> dirty = hub_->TakeDirty();
    if (dirty.empty()) return;
    for (uint64_t id : dirty) {
      Conn* c = hub_->Find(id);
      if (!c) continue;
      if (c->dead) Close(c, nullptr);
      else Flush(c);
    }
  }
}

// Late connections are collected first and closed after the walk, since Close changes the map
// being read. Each gets one reason, with idleness tested first. Closing ones get their deadline at
// the first sweep that sees them: with helloMs_ 10000 and now 50000 it is 60000, and a later sweep
// past that cuts them off.
void Server::Sweep(int64_t now) {
  std::vector<std::pair<Conn*, const char*>> late;
  for (const auto& entry : hub_->Conns()) {
    Conn* c = entry.second.get();
    if (now - c->lastHeardMs > idleMs_) {
      late.emplace_back(c, "idle");
    } else if (!c->heard && now - c->openedMs > helloMs_) {
      late.emplace_back(c, "sent no packet in time");
    } else if (c->closeWhenFlushed) {
      // Its last packets get a while to leave; a peer that does not read them is cut off.
      if (c->closeByMs == 0) c->closeByMs = now + helloMs_;
      else if (now > c->closeByMs) late.emplace_back(c, "did not take its last packets");
    }
  }
  for (const auto& entry : late) Close(entry.first, entry.second);
  hub_->Expire(now);
  handshakes_.Expire(now);
  if (cluster_) {
    // True leads to watching the socket anew and having the hub rejoin; without the first, notices
    // would be noticed only at sweeps.
    if (cluster_->Tick(now)) {
      WatchCluster();
      hub_->Rejoin();
    }
    OnCluster();  // notices read while reconnecting wait in libpq, not on the socket
  }
  // Gathered first as well: CloseControl erases from controls_, which would break the loop over
  // it.
  std::vector<uint64_t> stale;
  for (const auto& entry : controls_)
    if (now - entry.second.startedMs > kControlTimeoutMs) stale.push_back(entry.first);
  for (uint64_t tag : stale) CloseControl(tag);
  patch_.Sweep(now, idleMs_);
  FlushLineSummaries();
  ProcessDirty();
}

// The release's client build is the minimum build: one setting for both listeners.
void Server::LoadCurrentRelease(HubConfig* hc) {
  auto release = std::make_shared<Release>();
  std::string error;
  if (!LoadRelease(ReleaseDir(o_.data), release.get(), &error)) {
    Info("patches: %s", error.c_str());
    // minBuild is left as the caller set it: the configured value at start, or 0 for the "release"
    // command, which reads that as failure.
    patch_.SetRelease(nullptr);
    return;
  }
  hc->minBuild = release->client.build;
  Info("patches: client build %u%s", release->client.build, release->hasPatcher ? ", with a patcher update" : "");
  // Moved last, because the lines above still read the release.
  patch_.SetRelease(std::move(release));
}

void Server::AcceptControl() {
  for (;;) {
    const int fd = accept4(control_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    // The socket's mode already keeps others out; the peer's identity is checked as well.
    ucred cred{};
    socklen_t len = sizeof(cred);
    // Accepts the server's own user and root. A peer whose identity cannot be read is refused too.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || (cred.uid != geteuid() && cred.uid != 0)) {
      Warn("control connection from uid %u refused", cred.uid);
      close(fd);
      continue;
    }
    // The high bit keeps these tags apart from member connections, and the counter gives each
    // control connection its own.
    const uint64_t tag = kControlConnBit | nextControl_++;
    ControlConn& cc = controls_[tag];
    cc.fd = fd;
    cc.startedMs = NowMs();
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = tag;
    epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev);
  }
}

// Collects one request per connection. Each event reads once; epoll reports again if more is
// waiting. There is no length field, so the request is complete only when recv returns 0.
void Server::OnControl(uint64_t tag) {
  auto it = controls_.find(tag);
  if (it == controls_.end()) return;
  ControlConn& cc = it->second;
  char buf[2048];
  const ssize_t n = recv(cc.fd, buf, sizeof(buf), 0);
  if (n < 0) {
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) CloseControl(tag);
    return;
  }
  if (n > 0) {
    // Tested before appending, so the stored text never exceeds the limit. An oversized request is
    // dropped without an answer.
    if (cc.in.size() + static_cast<size_t>(n) > kMaxControlRequest) {
      CloseControl(tag);
      return;
    }
    cc.in.append(buf, static_cast<size_t>(n));
    return;
  }
  AnswerControl(&cc);  // the request ends where the writer shut its side
  CloseControl(tag);
}

// Requests: "ping", "deliver NUMBER", "broadcast\n<text>". Answers: "ok N" or "error TEXT".
void Server::AnswerControl(ControlConn* cc) {
  // Without a newline the whole text is the command and the body is empty, so "ping" works with or
  // without one. Later newlines stay in the body.
  const size_t eol = cc->in.find('\n');
  const std::string command = cc->in.substr(0, eol);
  const std::string body = eol == std::string::npos ? std::string() : cc->in.substr(eol + 1);
  std::string answer;
  if (command == "ping") {
    answer = "ok 0\n";
  } else if (command == "broadcast") {
    // The number answered covers this server's hub only; members on other nodes are reached
    // through the cluster and not counted.
    const size_t reached = hub_->Broadcast(body);
    if (cluster_) cluster_->Broadcast(body);
    Info("server message sent to %zu members", reached);
    answer = "ok " + std::to_string(reached) + "\n";
  } else if (command == "release") {
    HubConfig hc;
    // Zero marks "nothing loaded". If a release with build 1234 loads, the answer is "ok 1234"; if
    // none does, the hub keeps its old minimum and the answer is an error.
    hc.minBuild = 0;
    LoadCurrentRelease(&hc);
    if (hc.minBuild != 0) hub_->SetMinBuild(hc.minBuild);
    answer = hc.minBuild != 0 ? "ok " + std::to_string(hc.minBuild) + "\n" : "error no release\n";
  } else if (command.compare(0, 8, "deliver ") == 0) {
    // Text without digits gives 0, and "-1" wraps to a huge value; both fail the range test, so
    // the hub is not asked and the answer is "ok 0". The test also comes before the cast to 32
    // bits, which would otherwise turn a large number into another member's.
    const unsigned long number = std::strtoul(command.c_str() + 8, nullptr, 10);
    answer = std::string("ok ") + (number > 0 && number <= 0x7FFFFFFF && hub_->Deliver(static_cast<uint32_t>(number))
                                       ? "1\n"
                                       : "0\n");
  } else {
    answer = "error unknown request\n";
  }
  ProcessDirty();
  ssize_t w = send(cc->fd, answer.data(), answer.size(), MSG_NOSIGNAL);  // a few bytes: fits the buffer
  (void)w;
}

// An unknown tag is ignored. References into controls_ for this tag are invalid afterwards.
void Server::CloseControl(uint64_t tag) {
  auto it = controls_.find(tag);
  if (it == controls_.end()) return;
  close(it->second.fd);
  controls_.erase(it);
}

}  // namespace

// The Server lives on this stack frame, so its destructor releases everything on return, also when
// Setup failed halfway.
int RunServer(const Options& options) {
  Server server(options);
  const int rc = server.Run();
  if (rc == 0) Info("stopped");
  return rc;
}

// Sends one request and waits for the reply, using blocking calls outside the loop. SetupControl
// uses it to find a running server, so a missing or silent one is an ordinary false, not something
// to log.
bool ControlRequest(const Options& options, const std::string& request, std::string* answer) {
  sockaddr_un sa;
  if (!FillUnixAddress(ControlPath(options), &sa)) return false;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0;
  size_t sent = 0;
  while (ok && sent < request.size()) {
    const ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    ok = n > 0;
    if (ok) sent += static_cast<size_t>(n);
  }
  // Marks the end of the request while the reading side stays open for the answer. Without it
  // OnControl would keep waiting for more until the timeout.
  if (ok) shutdown(fd, SHUT_WR);
  answer->clear();
  // One deadline for the whole answer: if the first part takes 2 s, the next poll gets the
  // remaining 3000 ms, so a slow trickle cannot stretch the wait.
  const int64_t deadline = NowMs() + kControlTimeoutMs;
  while (ok) {
    pollfd p{fd, POLLIN, 0};
    const int64_t left = deadline - NowMs();
    if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) {
      ok = false;
      break;
    }
    char buf[256];
    const ssize_t n = recv(fd, buf, sizeof(buf), 0);
    // The server closes after answering, so the end of the stream is the normal way out.
    if (n <= 0) break;
    answer->append(buf, static_cast<size_t>(n));
    if (answer->size() > 4096) ok = false;
  }
  close(fd);
  // True means only that a reply arrived; one that starts with "error" counts as well, so callers
  // must read the text. "ok 0" comes back without its newline.
  if (!ok || answer->empty()) return false;
  while (!answer->empty() && (answer->back() == '\n' || answer->back() == '\r')) answer->pop_back();
  return true;
}

}  // namespace kavd
