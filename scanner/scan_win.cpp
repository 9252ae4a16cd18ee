// The scan engine: one coordinator deals the servers of "q2serv.txt" out to 1 to 50 workers as
// they ask for work. They hand queries over by thread messages only. A worker keeps up to
// kQueriesPerWorker queries in flight, each attempt on a fresh socket of its own, and waits
// on all of them and on its message queue at once: a silent server costs one place for its
// time-out, not a whole worker. The stop flag is read directly, so a running scan never waits
// on the window; results reach the window posted, in the order the coordinator got them.
//
// Ending is acknowledged: a worker that reports TM_SPY_QUIT keeps reading its queue, deleting
// any query still handed to it, until the coordinator answers TM_SPY_ENDED. The coordinator
// posts nothing to a worker after that answer, so no query is left in a dead thread's queue.
#include "scanner/scan_win.h"

#include <cstdio>
#include <vector>

#include "scanner/q2list.h"
#include "scanner/scout.h"

namespace scout {

namespace {

ScanLimits g_limits;

// wParam of the coordinator's TM_SPY_QUIT that answers a TM_SPY_READY: the list is done.
constexpr WPARAM kNoMoreServers = 1;

class Worker {
 public:
  Worker(DWORD coordinator, ScanJob* job)
      : coordinator_(coordinator),
        job_(job),
        self_(GetCurrentThreadId()),
        attempts_(Limits().attempts),
        timeoutMs_(static_cast<DWORD>(Limits().timeoutSeconds) * 1000) {}

  DWORD Run() {
    MSG m;
    PeekMessageA(&m, nullptr, WM_USER, WM_USER, PM_NOREMOVE);  // the queue exists before anyone posts
    event_ = WSACreateEvent();
    if (event_ == WSA_INVALID_EVENT) return End();
    for (;;) {
      if (job_->stop) return End();
      if (held_ && flights_.empty()) {
        CServerQuery* name = held_;
        held_ = nullptr;
        Launch(name);
        continue;
      }
      while (!listDone_ && !held_ && flights_.size() + asked_ < static_cast<size_t>(kQueriesPerWorker)) {
        if (!PostThreadMessageA(coordinator_, TM_SPY_READY, self_, 0)) break;
        ++asked_;
      }
      if (flights_.empty() && !held_ && asked_ == 0) return End();

      const DWORD wait = flights_.empty() ? INFINITE : NextWait();
      MsgWaitForMultipleObjectsEx(1, &event_, wait, QS_ALLPOSTMESSAGE, MWMO_INPUTAVAILABLE);
      while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
        if (m.message == WM_QUIT) return End();  // the queue is closing
        if (m.message == TM_SPY_QUERY) {
          if (asked_ > 0) --asked_;
          Take(reinterpret_cast<CServerQuery*>(m.lParam));
        } else if (m.message == TM_SPY_QUIT && m.wParam == kNoMoreServers) {
          if (asked_ > 0) --asked_;
          listDone_ = true;
        }
        // A TM_SPY_QUIT from a stop request only wakes the worker: the stop flag says the rest.
      }
      if (!flights_.empty()) Receive();
    }
  }

 private:
  struct Flight {
    CServerQuery* query;
    SOCKET socket;
    DWORD sent;
    int begun;  // attempts begun so far
  };

  void Take(CServerQuery* query) {
    if (job_->stop) {
      delete query;
      return;
    }
    // A name lookup can take a while, and replies that arrive meanwhile would be read late
    // with longer pings: a host name waits until nothing else of this worker is in flight.
    if (!flights_.empty() && !IsDottedQuad(query->Host())) {
      held_ = query;
      return;
    }
    Launch(query);
  }

  void Launch(CServerQuery* query) {
    if (!query->Resolve()) {
      delete query;  // not listed, not counted
      return;
    }
    flights_.push_back({query, INVALID_SOCKET, 0, 0});
    if (!Begin(flights_.back())) Finish(flights_.size() - 1);
  }

  // Starts the next attempt of `f` that gets its request out; false when none is left.
  bool Begin(Flight& f) {
    while (f.begun < attempts_) {
      ++f.begun;
      CloseSocket(f);
      if (Send(f)) return true;
      f.query->AttemptLost();
    }
    CloseSocket(f);
    f.query->FinishAttempts();
    return false;
  }

  bool Send(Flight& f) {
    f.socket = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (f.socket == INVALID_SOCKET) return false;
    sockaddr_in local = {};
    local.sin_family = AF_INET;
    if (bind(f.socket, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 && WSAGetLastError() != WSAEADDRINUSE)
      return false;
    sockaddr_in server = {};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<unsigned short>(f.query->Port()));
    server.sin_addr.s_addr = f.query->Address();
    if (connect(f.socket, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) return false;
    if (WSAEventSelect(f.socket, event_, FD_READ) != 0) return false;
    f.sent = GetTickCount();
    return send(f.socket, reinterpret_cast<const char*>(kStatusRequest), sizeof kStatusRequest, 0) ==
           static_cast<int>(sizeof kStatusRequest);
  }

  static void CloseSocket(Flight& f) {
    if (f.socket != INVALID_SOCKET) closesocket(f.socket);
    f.socket = INVALID_SOCKET;
  }

  // Takes the replies that have arrived and ends the waits that have run out.
  void Receive() {
    WSAResetEvent(event_);  // before looking, so a reply arriving after the look wakes us again
    fd_set readable;
    FD_ZERO(&readable);
    for (const Flight& f : flights_) FD_SET(f.socket, &readable);
    timeval now0 = {0, 0};
    if (select(0, &readable, nullptr, nullptr, &now0) < 0) FD_ZERO(&readable);
    const DWORD now = GetTickCount();
    // Backwards, so that a finished flight can take the last one's place.
    for (size_t i = flights_.size(); i-- > 0;) {
      Flight& f = flights_[i];
      bool ended = false;
      if (FD_ISSET(f.socket, &readable)) {
        const int got = recv(f.socket, f.query->ReplyBuffer(), static_cast<int>(kReplySize), 0);
        if (got >= 0) {
          f.query->AttemptAnswered(static_cast<size_t>(got), GetTickCount() - f.sent);
          ended = true;
        } else if (WSAGetLastError() != WSAEWOULDBLOCK) {
          f.query->AttemptLost();
          ended = true;
        }
      }
      if (!ended && now - f.sent >= timeoutMs_) {
        f.query->AttemptLost();
        ended = true;
      }
      if (ended && !Begin(f)) Finish(i);
    }
  }

  // Milliseconds until the first wait in flight runs out.
  DWORD NextWait() const {
    const DWORD now = GetTickCount();
    DWORD wait = INFINITE;
    for (const Flight& f : flights_) {
      const DWORD elapsed = now - f.sent;
      const DWORD left = elapsed >= timeoutMs_ ? 0 : timeoutMs_ - elapsed;
      if (left < wait) wait = left;
    }
    return wait;
  }

  void Finish(size_t i) {
    CServerQuery* query = flights_[i].query;
    CloseSocket(flights_[i]);
    flights_[i] = flights_.back();
    flights_.pop_back();
    if (job_->stop || !PostThreadMessageA(coordinator_, TM_SPY_RESULT, self_, reinterpret_cast<LPARAM>(query)))
      delete query;
  }

  // Drops what it holds, reports its end and waits for the coordinator to hear it.
  DWORD End() {
    for (Flight& f : flights_) {
      CloseSocket(f);
      delete f.query;
    }
    flights_.clear();
    delete held_;
    held_ = nullptr;
    if (PostThreadMessageA(coordinator_, TM_SPY_QUIT, self_, 0)) {
      MSG m;
      while (GetMessageA(&m, nullptr, 0, 0) > 0) {
        if (m.message == TM_SPY_QUERY) delete reinterpret_cast<CServerQuery*>(m.lParam);
        if (m.message == TM_SPY_ENDED) break;
      }
    }
    if (event_ != WSA_INVALID_EVENT) WSACloseEvent(event_);
    return 0;
  }

  const DWORD coordinator_;
  ScanJob* const job_;
  const DWORD self_;
  const int attempts_;
  const DWORD timeoutMs_;
  WSAEVENT event_ = WSA_INVALID_EVENT;  // set when a reply reaches any socket in flight
  std::vector<Flight> flights_;
  CServerQuery* held_ = nullptr;  // a host name waiting for this worker to be empty
  size_t asked_ = 0;              // TM_SPY_READY not answered yet
  bool listDone_ = false;
};

struct WorkerStart {
  DWORD coordinator;
  ScanJob* job;
};

DWORD WINAPI WorkerThread(LPVOID param) {
  const WorkerStart start = *static_cast<WorkerStart*>(param);
  delete static_cast<WorkerStart*>(param);
  Worker worker(start.coordinator, start.job);
  return worker.Run();
}

// Lists a result; a window whose queue is full takes it synchronously instead.
void Deliver(HWND window, CServerQuery* query) {
  if (PostMessageA(window, WM_SPY_RESULT, 0, reinterpret_cast<LPARAM>(query))) return;
  if (IsWindow(window))
    SendMessageA(window, WM_SPY_RESULT, 0, reinterpret_cast<LPARAM>(query));
  else
    delete query;
}

DWORD WINAPI Coordinator(LPVOID param) {
  auto* job = static_cast<ScanJob*>(param);
  MSG m;
  PeekMessageA(&m, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
  const DWORD self = GetCurrentThreadId();

  // A worker that cannot start is not waited for: the scan ends when every started one has.
  HANDLE threads[kMaxWorkers] = {};
  int started = 0;
  for (int i = 0; i < job->workers && i < kMaxWorkers; ++i) {
    DWORD id = 0;
    if (HANDLE thread = StartWorker(self, job, &id)) {
      threads[started] = thread;
      job->workerIds[started++] = id;
    }
  }

  FILE* list = std::fopen("q2serv.txt", "rb");
  ServerListReader reader([list]() { return list ? std::fgetc(list) : -1; });
  int ended = 0;
  while (ended < started && GetMessageA(&m, nullptr, 0, 0) > 0) {
    const auto worker = static_cast<DWORD>(m.wParam);
    switch (m.message) {
      case TM_SPY_READY: {
        ListEntry entry;
        if (!job->stop && reader.Next(&entry)) {
          auto* query = new CServerQuery(entry.host.c_str(), entry.port);
          if (PostThreadMessageA(worker, TM_SPY_QUERY, 0, reinterpret_cast<LPARAM>(query))) break;
          delete query;
        }
        PostThreadMessageA(worker, TM_SPY_QUIT, kNoMoreServers, 0);
        break;
      }
      case TM_SPY_QUIT:
        ++ended;
        for (auto& id : job->workerIds)
          if (id == worker) id = 0;
        PostThreadMessageA(worker, TM_SPY_ENDED, 0, 0);
        break;
      case TM_SPY_RESULT:
        Deliver(job->window, reinterpret_cast<CServerQuery*>(m.lParam));
        break;
      default:
        break;
    }
  }
  job->stop = false;
  if (list) std::fclose(list);
  // Every worker has been answered and leaves at once; its thread is gone before the end is told.
  if (started > 0) WaitForMultipleObjects(static_cast<DWORD>(started), threads, TRUE, 10000);
  for (int i = 0; i < started; ++i) CloseHandle(threads[i]);
  SendMessageA(job->window, WM_SPY_DONE, 0, 0);
  return 0;
}

}  // namespace

ScanLimits& Limits() { return g_limits; }

HANDLE StartWorker(DWORD coordinator, ScanJob* job, DWORD* id) {
  auto* start = new WorkerStart{coordinator, job};
  HANDLE thread = CreateThread(nullptr, 64 * 1024, WorkerThread, start, STACK_SIZE_PARAM_IS_A_RESERVATION, id);
  if (!thread) delete start;
  return thread;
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
    if (const DWORD worker = id) PostThreadMessageA(worker, TM_SPY_QUIT, 0, 0);
}

}  // namespace scout
