// The scan engine: one coordinator deals the servers of "q2serv.txt" out to 1 to 50 workers as
// they ask for work. They hand queries over by thread messages only. A worker keeps up to
// kQueriesPerWorker queries in flight and waits on all of them and on its message queue at
// once: a silent server costs one place for its time-out, not a whole worker. The stop flag
// is read directly, so a running scan never waits on the window. A worker posts its finished
// queries to the window itself, before it reports its end, so the window has every result in
// its queue when the coordinator sends WM_SPY_DONE.
//
// Under Wine every message, wait and socket call is a trip to one shared server process, and
// those trips are what a scan of answering servers costs. So servers go to a worker and
// results to the window in batches, one message each, and a worker looks at its sockets
// between sends at most once a clock tick.
//
// Ending is acknowledged: a worker that reports TM_SPY_QUIT keeps reading its queue, deleting
// any query still handed to it, until the coordinator answers TM_SPY_ENDED. The coordinator
// posts nothing to a worker after that answer, so no query is left in a dead thread's queue.
// Both messages are told until they get through, and the coordinator also watches the worker
// threads themselves, so no lost post leaves a scan without its end.
#include "scanner/scan_win.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <vector>

#include "scanner/q2list.h"
#include "scanner/scout.h"

namespace scout {

namespace {

ScanLimits g_limits;
std::atomic<ThreadPost> g_post{nullptr};
std::atomic<Resolver> g_resolve{nullptr};

BOOL Post(DWORD thread, UINT message, WPARAM wParam, LPARAM lParam) {
  const ThreadPost post = g_post;
  return (post ? post : &PostThreadMessageA)(thread, message, wParam, lParam);
}

bool LookUp(const char* host, int port, uint32_t* address) {
  const Resolver resolve = g_resolve;
  return (resolve ? resolve : &ResolveHost)(host, port, address);
}

// A host name is looked up on a thread of its own and waited for one look at the stop flag at
// a time, so a stop never waits for the name service: an abandoned look-up ends by itself and
// its answer is dropped. A dotted quad needs no name service and is taken at once.
bool Resolve(CServerQuery* query, const std::atomic<bool>& stop) {
  struct Lookup {
    std::string host;
    int port = 0;
    std::mutex lock;
    std::condition_variable over;
    bool done = false, found = false;
    uint32_t address = 0;
  };
  uint32_t address = 0;
  if (IsDottedQuad(query->Host())) {
    if (!LookUp(query->Host(), query->Port(), &address)) return false;
  } else {
    auto lookup = std::make_shared<Lookup>();
    lookup->host = query->Host();
    lookup->port = query->Port();
    try {
      std::thread([lookup] {
        uint32_t found = 0;
        const bool ok = LookUp(lookup->host.c_str(), lookup->port, &found);
        std::lock_guard<std::mutex> hold(lookup->lock);
        lookup->done = true;
        lookup->found = ok;
        lookup->address = found;
        lookup->over.notify_all();
      }).detach();
    } catch (const std::system_error&) {
      return false;  // no thread to spare: the server is not listed, as a failed look-up
    }
    std::unique_lock<std::mutex> hold(lookup->lock);
    while (!lookup->done) {
      if (stop) return false;
      lookup->over.wait_for(hold, std::chrono::milliseconds(kStopLookMs));
    }
    if (!lookup->found) return false;
    address = lookup->address;
  }
  query->ClearReply();
  query->SetAddress(address);
  return true;
}

// Tries between the posts of a message that must get through: a post fails while the
// receiver's queue is full, and a queue empties in far less than the time this takes.
constexpr int kTellTries = 100;
constexpr DWORD kTellPauseMs = 10;

// Posts a message the receiver waits for; false once the receiver is gone or never took it.
bool Tell(DWORD thread, UINT message, WPARAM wParam, LPARAM lParam) {
  for (int i = 0; i < kTellTries; ++i) {
    if (Post(thread, message, wParam, lParam)) return true;
    if (GetLastError() == ERROR_INVALID_THREAD_ID) return false;
    Sleep(kTellPauseMs);
  }
  return false;
}

// wParam of the coordinator's answer to a TM_SPY_READY (TM_SPY_QUERY with servers, or
// TM_SPY_QUIT without) when the list has no servers after these.
constexpr WPARAM kListEnds = 1;

// A worker's sockets are never connected, so one socket carries requests to many servers at
// once. One never carries two attempts to the same server: an answer counts only when it comes
// from the server of an attempt waiting on that very socket, so a late answer to an earlier
// attempt (or to another query of the same server) is never taken for the current one, as if
// each attempt had a socket of its own.
constexpr size_t kMaxSockets = 2 * kQueriesPerWorker;
// Room for every answer in flight on one socket, at the largest size a reply may have.
constexpr int kReceiveBuffer = kQueriesPerWorker * static_cast<int>(kReplySize);

uint64_t ServerKey(uint32_t address, uint16_t networkPort) {
  return static_cast<uint64_t>(address) << 16 | networkPort;
}

// Lists results; a window whose queue is full takes them synchronously instead.
void Deliver(HWND window, std::unique_ptr<QueryBatch> batch) {
  if (PostMessageA(window, WM_SPY_RESULT, 0, reinterpret_cast<LPARAM>(batch.get()))) {
    batch.release();
  } else if (IsWindow(window)) {
    SendMessageA(window, WM_SPY_RESULT, 0, reinterpret_cast<LPARAM>(batch.release()));
  }
}

class Worker {
 public:
  Worker(DWORD coordinator, ScanJob* job)
      : coordinator_(coordinator),
        job_(job),
        self_(GetCurrentThreadId()),
        attempts_(Limits().attempts),
        timeoutMs_(static_cast<DWORD>(Limits().timeoutSeconds) * 1000),
        scratch_(kReplySize) {}

  DWORD Run() {
    MSG m;
    PeekMessageA(&m, nullptr, WM_USER, WM_USER, PM_NOREMOVE);  // the queue exists before anyone posts
    // Auto-reset: the wait that sees it set clears it, and every answer after that sets it again.
    event_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (!event_) return End();
    for (;;) {
      if (job_->stop) return End();
      if (!held_.empty() && flights_.empty()) {
        LaunchHeld();
        continue;
      }
      // One request for work at a time, once half the places are free, so that servers come
      // in batches.
      const size_t busy = flights_.size() + held_.size();
      if (!listDone_ && !asking_ && held_.empty() && busy <= static_cast<size_t>(kQueriesPerWorker / 2)) {
        const auto want = static_cast<LPARAM>(static_cast<size_t>(kQueriesPerWorker) - busy);
        asking_ = Post(coordinator_, TM_SPY_READY, self_, want) != FALSE;
      }
      // What has finished reaches the window before the worker waits, so no row shows late.
      Flush();
      if (flights_.empty() && held_.empty() && !asking_) return End();

      // Each look at the queue or the sockets costs a trip to the system, so only what woke
      // the worker is looked at.
      const DWORD next = flights_.empty() ? INFINITE : NextWait();
      const DWORD wait = next < kStopLookMs ? next : kStopLookMs;
      const DWORD woke = MsgWaitForMultipleObjectsEx(1, &event_, wait, QS_ALLPOSTMESSAGE, MWMO_INPUTAVAILABLE);
      const bool answers = woke == WAIT_OBJECT_0;
      if (answers) {
        lastLook_ = GetTickCount();
        Read(lastLook_ + 1);
      }
      // The queue brings work only when work was asked for (a stop is the flag above; its
      // message just wakes a waiting worker). Then it is read at least every second time, so
      // a flood of datagrams cannot keep the coordinator's answer waiting. One message is
      // taken per round: a wait returns at once while more are queued.
      const bool readQueue = (!answers && woke != WAIT_TIMEOUT) || (asking_ && queueSkipped_);
      queueSkipped_ = answers && asking_ && !readQueue;
      if (readQueue && PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
        if (m.message == WM_QUIT) return End();  // the queue is closing
        if (m.message == TM_SPY_QUERY) {
          asking_ = false;
          listDone_ = listDone_ || m.wParam == kListEnds;
          std::unique_ptr<QueryBatch> batch(reinterpret_cast<QueryBatch*>(m.lParam));
          if (batch)
            for (auto& query : batch->queries) Take(query.release());
        } else if (m.message == TM_SPY_QUIT && m.wParam == kListEnds) {
          asking_ = false;
          listDone_ = true;
        }
        // A TM_SPY_QUIT from a stop request only wakes the worker: the stop flag says the rest.
      }
      Expire();
    }
  }

 private:
  struct Flight {
    CServerQuery* query;
    sockaddr_in server;
    uint64_t key;
    int socket;  // index in sockets_ of the current attempt, -1 when none waits
    DWORD sent;
    int begun;   // attempts begun so far
    bool ended;  // the current attempt has just ended
  };
  struct Socket {
    SOCKET s;
    int waiting;                      // attempts waiting on it
    std::unordered_set<uint64_t> servers;  // every server it has sent to
  };

  void Take(CServerQuery* query) {
    if (job_->stop) {
      delete query;
      return;
    }
    // A name lookup can take a while, and replies that arrive meanwhile would be read late
    // with longer pings: a host name waits until nothing else of this worker is in flight.
    if (!flights_.empty() && !IsDottedQuad(query->Host())) {
      held_.push_back(query);
      return;
    }
    if (Resolve(query, job_->stop))
      Launch(query);
    else
      delete query;  // not listed, not counted
  }

  // Looks up every held name while nothing is in flight, then sends them all. Each look-up may
  // take its time, so a stop between them drops the rest.
  void LaunchHeld() {
    std::vector<CServerQuery*> resolved;
    for (CServerQuery* query : held_) {
      if (!job_->stop && Resolve(query, job_->stop))
        resolved.push_back(query);
      else
        delete query;
    }
    held_.clear();
    for (CServerQuery* query : resolved) Launch(query);
  }

  void Launch(CServerQuery* query) {
    Flight f = {};
    f.query = query;
    f.server.sin_family = AF_INET;
    f.server.sin_port = htons(static_cast<unsigned short>(query->Port()));
    f.server.sin_addr.s_addr = query->Address();
    f.key = ServerKey(f.server.sin_addr.s_addr, f.server.sin_port);
    f.socket = -1;
    flights_.push_back(f);
    if (!Begin(flights_.back())) Finish(flights_.size() - 1);
  }

  // Starts the next attempt of `f` that gets its request out; false when none is left.
  bool Begin(Flight& f) {
    while (f.begun < attempts_) {
      ++f.begun;
      Release(f);
      const int k = SocketFor(f.key);
      if (k >= 0) {
        sockets_[k].servers.insert(f.key);
        f.sent = GetTickCount();
        if (sendto(sockets_[k].s, reinterpret_cast<const char*>(kStatusRequest), sizeof kStatusRequest, 0,
                   reinterpret_cast<const sockaddr*>(&f.server), sizeof f.server) == static_cast<int>(sizeof kStatusRequest)) {
          f.socket = k;
          ++sockets_[k].waiting;
          Glance();
          return true;
        }
      }
      f.query->AttemptLost();
    }
    Release(f);
    f.query->FinishAttempts();
    return false;
  }

  void Release(Flight& f) {
    if (f.socket >= 0) --sockets_[f.socket].waiting;
    f.socket = -1;
  }

  // A socket that has never sent to `key`: one of the pool, or a fresh one, in place of an
  // idle one when the pool is full. -1 when none can be had.
  int SocketFor(uint64_t key) {
    int idle = -1;
    for (size_t k = 0; k < sockets_.size(); ++k) {
      if (!sockets_[k].servers.count(key)) return static_cast<int>(k);
      if (sockets_[k].waiting == 0) idle = static_cast<int>(k);
    }
    int k = static_cast<int>(sockets_.size());
    if (sockets_.size() >= kMaxSockets) {
      if (idle < 0) return -1;
      closesocket(sockets_[idle].s);
      k = idle;
    } else {
      sockets_.push_back(Socket{INVALID_SOCKET, 0, {}});
    }
    Socket& fresh = sockets_[k];
    fresh.servers.clear();
    fresh.waiting = 0;
    fresh.s = OpenSocket();
    if (fresh.s != INVALID_SOCKET) return k;
    sockets_.erase(sockets_.begin() + k);
    for (Flight& f : flights_)
      if (f.socket > k) --f.socket;
    return -1;
  }

  SOCKET OpenSocket() {
    SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) return s;
    sockaddr_in local = {};
    local.sin_family = AF_INET;
    const int size = kReceiveBuffer;
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&size), sizeof size);
    if ((bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 && WSAGetLastError() != WSAEADDRINUSE) ||
        WSAEventSelect(s, event_, FD_READ) != 0) {
      closesocket(s);
      return INVALID_SOCKET;
    }
    return s;
  }

  // Takes the answers that have arrived to the requests sent before tick `before`. With one
  // or two sockets, reading each costs less than asking which are readable.
  void Read(DWORD before) {
    fd_set readable;
    FD_ZERO(&readable);
    for (const Socket& k : sockets_) FD_SET(k.s, &readable);
    if (sockets_.size() > 2) {
      timeval zero = {0, 0};
      if (select(0, &readable, nullptr, nullptr, &zero) < 0) FD_ZERO(&readable);
    }
    for (size_t k = 0; k < sockets_.size(); ++k)
      if (FD_ISSET(sockets_[k].s, &readable)) Drain(static_cast<int>(k), before);
  }

  // Ends the waits that have run out, and moves every query whose attempt has ended on to its
  // next attempt or to the window.
  void Expire() {
    // Sending and posting read the answers that come meanwhile; those are moved on too.
    for (bool again = true; again;) {
      again = false;
      const DWORD now = GetTickCount();
      // Backwards, so that a finished flight can take the last one's place.
      for (size_t i = flights_.size(); i-- > 0;) {
        if (i >= flights_.size()) continue;
        Flight& f = flights_[i];
        if (!f.ended && now - f.sent >= timeoutMs_) {
          f.query->AttemptLost();
          f.ended = true;
        }
        if (!f.ended) continue;
        f.ended = false;
        if (!Begin(f)) Finish(i);
      }
      for (const Flight& f : flights_) again = again || f.ended;
    }
  }

  // Reads the datagrams waiting on socket `k`, until none is left, no request sent before tick
  // `before` awaits its answer or kReadsPerLook have been read: each read that finds nothing
  // costs a trip to the system, and every read re-arms the event, so a datagram left behind
  // still wakes the worker.
  void Drain(int k, DWORD before) {
    for (int reads = 0; reads < kReadsPerLook && (reads == 0 || Awaits(k, before)); ++reads) {
      sockaddr_in from = {};
      int fromLength = sizeof from;
      const int got = recvfrom(sockets_[k].s, scratch_.data(), static_cast<int>(kReplySize), 0,
                               reinterpret_cast<sockaddr*>(&from), &fromLength);
      const DWORD now = GetTickCount();
      if (got < 0) {
        const int error = WSAGetLastError();
        // Nothing more to read, or an error nobody can be blamed for: the event tells of the rest.
        if (error != WSAEMSGSIZE) return;
      }
      Flight* f = Waiting(k, ServerKey(from.sin_addr.s_addr, from.sin_port));
      if (!f) continue;  // late, or from a server nobody asked on this socket
      if (got >= 0) {
        f->query->SetReply(scratch_.data(), static_cast<size_t>(got));
        f->query->AttemptAnswered(static_cast<size_t>(got), now - f->sent);
      } else {
        f->query->AttemptLost();  // an answer too large for the reply buffer
      }
      f->ended = true;
    }
  }

  bool Awaits(int socket, DWORD before) const {
    for (const Flight& f : flights_)
      if (f.socket == socket && !f.ended && static_cast<int32_t>(f.sent - before) < 0) return true;
    return false;
  }

  Flight* Waiting(int socket, uint64_t key) {
    for (Flight& f : flights_)
      if (f.socket == socket && f.key == key && !f.ended) return &f;
    return nullptr;
  }

  // Milliseconds until the first wait in flight runs out.
  DWORD NextWait() const {
    const DWORD now = GetTickCount();
    DWORD wait = INFINITE;
    for (const Flight& f : flights_) {
      if (f.ended) return 0;  // an answer read in passing is still to be moved on
      const DWORD elapsed = now - f.sent;
      const DWORD left = elapsed >= timeoutMs_ ? 0 : timeoutMs_ - elapsed;
      if (left < wait) wait = left;
    }
    return wait;
  }

  // A finished query joins the batch for the window; one stopped meanwhile is not listed.
  void Finish(size_t i) {
    std::unique_ptr<CServerQuery> query(flights_[i].query);
    Release(flights_[i]);
    flights_[i] = flights_.back();
    flights_.pop_back();
    if (job_->stop) return;
    if (!finished_) finished_.reset(new QueryBatch);
    finished_->queries.push_back(std::move(query));
  }

  void Flush() {
    if (finished_ && !finished_->queries.empty()) Deliver(job_->window, std::move(finished_));
    finished_.reset();
  }

  // A ping runs until its answer is read: between the sends of a busy moment, answers that
  // have arrived are read within a clock tick, not after the whole batch, so the pings shown
  // stay those of the answers. Looking costs a trip to the system, so not more often than
  // once a tick, and a look reads the answers to the requests of earlier ticks: those sent
  // this tick are read next time.
  void Glance() {
    const DWORD now = GetTickCount();
    if (now - lastLook_ < 1) return;
    lastLook_ = now;
    if (WaitForSingleObject(event_, 0) == WAIT_OBJECT_0) Read(now);
  }

  // Hands the window what finished before now, even on a stop: those servers were scanned,
  // and a stopped scan lists every server that had answered. Drops what is still in flight,
  // reports its end and waits for the coordinator to hear it.
  DWORD End() {
    Flush();
    for (Flight& f : flights_) delete f.query;
    flights_.clear();
    for (Socket& k : sockets_) closesocket(k.s);
    sockets_.clear();
    for (CServerQuery* query : held_) delete query;
    held_.clear();
    // Told until heard: the coordinator waits for every worker it started. Should it never
    // take the news, it still sees this thread end.
    if (Tell(coordinator_, TM_SPY_QUIT, self_, 0)) {
      MSG m;
      while (GetMessageA(&m, nullptr, 0, 0) > 0) {
        if (m.message == TM_SPY_QUERY) delete reinterpret_cast<QueryBatch*>(m.lParam);
        if (m.message == TM_SPY_ENDED) break;
      }
    }
    if (event_) CloseHandle(event_);
    return 0;
  }

  const DWORD coordinator_;
  ScanJob* const job_;
  const DWORD self_;
  const int attempts_;
  const DWORD timeoutMs_;
  HANDLE event_ = nullptr;  // set when an answer reaches any of the sockets
  std::vector<Flight> flights_;
  std::vector<Socket> sockets_;
  std::vector<char> scratch_;     // an answer before it is known whose it is
  std::vector<CServerQuery*> held_;  // host names waiting for this worker to be empty
  std::unique_ptr<QueryBatch> finished_;  // results not yet posted to the window
  DWORD lastLook_ = 0;            // tick of the last look at the sockets
  bool asking_ = false;           // a request for work is unanswered
  bool listDone_ = false;
  bool queueSkipped_ = false;     // the last time round looked only at the sockets
};

struct WorkerStart {
  DWORD coordinator;
  ScanJob* job;
  HMODULE self;  // a reference to this module held for the thread's lifetime
};

DWORD WINAPI WorkerThread(LPVOID param) {
  const WorkerStart start = *static_cast<WorkerStart*>(param);
  delete static_cast<WorkerStart*>(param);
  {
    Worker worker(start.coordinator, start.job);
    worker.Run();
  }
  // The scan may end, and the library be unloaded, while this thread is still on its way out.
  if (start.self) FreeLibraryAndExitThread(start.self, 0);
  return 0;
}

DWORD WINAPI Coordinator(LPVOID param) {
  auto* job = static_cast<ScanJob*>(param);
  MSG m;
  PeekMessageA(&m, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
  const DWORD self = GetCurrentThreadId();

  FILE* list = std::fopen("q2serv.txt", "rb");
  ServerListReader reader([list]() { return list ? std::fgetc(list) : -1; });
  // Starting a thread takes milliseconds under Wine, so the workers already running are
  // served between the starts, not after the last one. A worker that cannot start is not
  // waited for: the scan ends when every started one has.
  const int wanted = job->workers < kMaxWorkers ? job->workers : kMaxWorkers;
  int tried = 0, started = 0, ended = 0;
  // The threads of the workers whose end is not heard yet: one that is gone without being
  // heard (its news never got through) has ended all the same.
  std::vector<HANDLE> unheard;
  std::vector<DWORD> unheardIds;
  const auto heard = [&](DWORD worker) {
    for (size_t i = 0; i < unheardIds.size(); ++i) {
      if (unheardIds[i] != worker) continue;
      CloseHandle(unheard[i]);
      unheard.erase(unheard.begin() + static_cast<std::ptrdiff_t>(i));
      unheardIds.erase(unheardIds.begin() + static_cast<std::ptrdiff_t>(i));
      ++ended;
      for (auto& id : job->workerIds)
        if (id == worker) id = 0;
      return true;
    }
    return false;
  };
  for (;;) {
    const bool starting = tried < wanted && !job->stop;
    if (starting && !PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
      ++tried;
      DWORD id = 0;
      if (HANDLE thread = StartWorker(self, job, &id)) {
        unheard.push_back(thread);
        unheardIds.push_back(id);
        job->workerIds[started++] = id;
      }
      continue;
    }
    if (!starting) {
      if (ended >= started) break;
      const auto count = static_cast<DWORD>(unheard.size());
      const DWORD woke = MsgWaitForMultipleObjects(count, unheard.data(), FALSE, kStopLookMs, QS_ALLPOSTMESSAGE);
      if (woke < WAIT_OBJECT_0 + count) {
        heard(unheardIds[woke - WAIT_OBJECT_0]);
        continue;
      }
      if (!PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) continue;
      if (m.message == WM_QUIT) break;
    }
    const auto worker = static_cast<DWORD>(m.wParam);
    switch (m.message) {
      case TM_SPY_READY: {
        // lParam: how many servers the worker has room for (at least one). One answer comes
        // back, with as many as the list still has.
        const size_t want = m.lParam > 0 ? static_cast<size_t>(m.lParam) : 1;
        std::unique_ptr<QueryBatch> batch(new QueryBatch);
        ListEntry entry;
        while (batch->queries.size() < want && !job->stop && reader.Next(&entry))
          batch->queries.emplace_back(new CServerQuery(entry.host.c_str(), entry.port));
        const WPARAM ends = batch->queries.size() < want ? kListEnds : 0;
        // The worker waits for this answer, so it is told until it gets through.
        if (batch->queries.empty())
          Tell(worker, TM_SPY_QUIT, kListEnds, 0);
        else if (Tell(worker, TM_SPY_QUERY, ends, reinterpret_cast<LPARAM>(batch.get())))
          batch.release();
        break;
      }
      case TM_SPY_QUIT:
        if (heard(worker)) Tell(worker, TM_SPY_ENDED, 0, 0);
        break;
      default:
        break;
    }
  }
  for (HANDLE thread : unheard) CloseHandle(thread);
  job->stop = false;
  if (list) std::fclose(list);
  // Every worker has been answered and touches nothing of the scan any more; the scan is over
  // without waiting for the threads to wind down.
  SendMessageA(job->window, WM_SPY_DONE, 0, 0);
  return 0;
}

}  // namespace

ScanLimits& Limits() { return g_limits; }

void SetEngineHooks(ThreadPost post, Resolver resolve) {
  g_post = post;
  g_resolve = resolve;
}

HANDLE StartWorker(DWORD coordinator, ScanJob* job, DWORD* id) {
  auto* start = new WorkerStart{coordinator, job, nullptr};
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCSTR>(&WorkerThread), &start->self);
  HANDLE thread = CreateThread(nullptr, 64 * 1024, WorkerThread, start, STACK_SIZE_PARAM_IS_A_RESERVATION, id);
  if (!thread) {
    if (start->self) FreeLibrary(start->self);
    delete start;
  }
  return thread;
}

namespace {

struct RefreshStart {
  HWND window;
  std::string host;
  int port;
  HMODULE self;
};

DWORD WINAPI RefreshThread(LPVOID param) {
  std::unique_ptr<RefreshStart> start(static_cast<RefreshStart*>(param));
  const HMODULE self = start->self;
  try {
    std::unique_ptr<CServerQuery> query(new CServerQuery(start->host.c_str(), start->port));
    static const std::atomic<bool> never{false};
    if (Resolve(query.get(), never)) query->Query(Limits().attempts, Limits().timeoutSeconds);
    std::unique_ptr<QueryBatch> batch(new QueryBatch);
    batch->queries.push_back(std::move(query));
    if (PostMessageA(start->window, WM_SPY_REFRESHED, 0, reinterpret_cast<LPARAM>(batch.get()))) batch.release();
  } catch (const std::bad_alloc&) {
  }
  start.reset();
  if (self) FreeLibraryAndExitThread(self, 0);
  return 0;
}

}  // namespace

bool StartRefresh(HWND window, const std::string& host, int port) {
  auto* start = new RefreshStart{window, host, port, nullptr};
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCSTR>(&RefreshThread), &start->self);
  HANDLE thread = CreateThread(nullptr, 64 * 1024, RefreshThread, start, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (!thread) {
    if (start->self) FreeLibrary(start->self);
    delete start;
    return false;
  }
  CloseHandle(thread);
  return true;
}

bool StartScan(ScanJob* job) {
  for (auto& id : job->workerIds) id = 0;
  job->stop = false;
  HANDLE thread = CreateThread(nullptr, 0, Coordinator, job, 0, nullptr);
  if (!thread) return false;
  CloseHandle(thread);
  return true;
}

void RequestStop(ScanJob* job) {
  job->stop = true;
  for (auto& id : job->workerIds)
    if (const DWORD worker = id) Post(worker, TM_SPY_QUIT, 0, 0);
}

}  // namespace scout
