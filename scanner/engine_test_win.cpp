// The scan engine without the scanner window, against fake servers on loopback: a worker keeps
// many queries in flight and still gives each its own ping and answer, a late answer is never
// taken for another attempt or another query, a stop while many are in flight lists none of
// them and leaves no query behind, and a worker that is ending still takes (and drops) a query
// handed to it at that moment, until the coordinator has heard its end. A hostile entry that
// floods a worker from another port, slow name look-ups and an end whose news is lost never
// keep a scan from ending, nor a stop from ending it within a second.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "scanner/fakeq2/fake_q2.h"
#include "scanner/q2query.h"
#include "scanner/scan_win.h"
#include "scanner/scout.h"
#include "testing/win/folder_win.h"
#include "testing/win/msgwindow_win.h"
#include "testing/win/net_win.h"
#include "testing/win/wait_win.h"

namespace {

using scout::CServerEntry;
using scout::CServerQuery;
using testwin::PumpUntil;
const testwin::Winsock g_winsock;

// Stands in for the scanner window: builds the entry of every result and counts the ends,
// noting how many results it had when each end arrived.
class Listing {
 public:
  Listing() {
    window_.answer = [this](UINT msg, WPARAM, LPARAM lParam, LRESULT* out) {
      if (msg == WM_SPY_RESULT) {
        scout::TakeResults(lParam, [this](CServerQuery* q) { Take(q); });
      } else if (msg == WM_SPY_DONE) {
        scout::TakeQueuedResults(window_.hwnd(), [this](CServerQuery* q) { Take(q); });
        rowsAtDone.push_back(rows.size());
      } else {
        return false;
      }
      *out = 0;
      return true;
    };
    job.window = window_.hwnd();
  }
  bool Start(int workers, int attempts, int timeoutSeconds) {
    rows.clear();
    scout::Limits().attempts = attempts;
    scout::Limits().timeoutSeconds = timeoutSeconds;
    job.workers = workers;
    return scout::StartScan(&job);
  }
  bool WaitDone(size_t scans, DWORD ms) { return PumpUntil([&] { return rowsAtDone.size() >= scans; }, ms); }
  const CServerEntry* Row(int port) const {
    for (const auto& e : rows)
      if (e->port == port) return e.get();
    return nullptr;
  }

  scout::ScanJob job;
  std::vector<std::unique_ptr<CServerEntry>> rows;
  std::vector<size_t> rowsAtDone;

 private:
  void Take(CServerQuery* query) {
    rows.emplace_back(new CServerEntry(*query));
    delete query;
  }
  testwin::MessageWindow window_;
};

std::string ListOf(const fakeq2::Farm& farm, const char* host = "127.0.0.1") {
  std::string text;
  for (size_t i = 0; i < farm.Size(); ++i) text += std::string(host) + ":" + std::to_string(farm.Port(i)) + "\r\n";
  return text;
}

std::vector<fakeq2::Server> Named(int count, int delayMs) {
  std::vector<fakeq2::Server> servers;
  for (int i = 0; i < count; ++i) {
    servers.push_back(fakeq2::Typical("server" + std::to_string(i), "q2dm1", i % 4, 8));
    servers.back().delayMs = delayMs;
  }
  return servers;
}

TEST(Engine, OneWorkerKeepsManyQueriesInFlightEachWithItsOwnAnswerAndPing) {
  testwin::TempDir folder(true);
  const int count = scout::kQueriesPerWorker + 5;
  std::vector<fakeq2::Server> servers = Named(count, 3000);
  fakeq2::Farm farm;
  ASSERT_TRUE(farm.Start(servers));
  // Host names wait for the worker to be empty; they are listed all the same.
  std::string list = ListOf(farm);
  fakeq2::Farm named;
  ASSERT_TRUE(named.Start(Named(2, 0)));
  list += ListOf(named, "localhost");
  folder.Write("q2serv.txt", list);

  Listing listing;
  const long live = CServerQuery::Live();
  ASSERT_TRUE(listing.Start(1, 1, 6));
  // One worker has a full set of requests out before the first answer is due.
  ASSERT_TRUE(PumpUntil([&] { return farm.Requests() >= static_cast<size_t>(scout::kQueriesPerWorker); }, 2500));
  EXPECT_TRUE(listing.rows.empty());
  EXPECT_EQ(static_cast<size_t>(scout::kQueriesPerWorker), farm.Requests()) << "no more than its places at once";

  ASSERT_TRUE(listing.WaitDone(1, 30000));
  ASSERT_EQ(static_cast<size_t>(count + 2), listing.rows.size());
  EXPECT_EQ(listing.rows.size(), listing.rowsAtDone[0]) << "every result is listed before the end";
  for (int i = 0; i < count; ++i) {
    const CServerEntry* e = listing.Row(farm.Port(i));
    ASSERT_NE(nullptr, e) << i;
    EXPECT_EQ("server" + std::to_string(i), e->name) << "each answer goes to its own query";
    EXPECT_EQ(i % 4, e->playerCount);
    EXPECT_GE(e->ping, 2900) << "the delay shows in each ping";
    EXPECT_LT(e->ping, 6000);
    EXPECT_EQ(0, e->lost);
  }
  for (int i = 0; i < 2; ++i) {
    const CServerEntry* e = listing.Row(named.Port(i));
    ASSERT_NE(nullptr, e);
    EXPECT_EQ("localhost", e->address);
    EXPECT_EQ("server" + std::to_string(i), e->name);
  }
  EXPECT_EQ(live, CServerQuery::Live());
}

TEST(Engine, ALateAnswerIsTakenNeitherForTheNextAttemptNorForAnotherQuery) {
  testwin::TempDir folder(true);
  // Late answers after each 1 s time-out, while quick servers share the worker's sockets.
  std::vector<fakeq2::Server> servers = Named(6, 0);
  servers[0].delayMs = servers[3].delayMs = 1500;
  servers[0].rules[0].second = "late0";
  servers[3].rules[0].second = "late3";
  servers[5].silent = true;
  fakeq2::Farm farm;
  ASSERT_TRUE(farm.Start(servers));
  folder.Write("q2serv.txt", ListOf(farm));

  Listing listing;
  ASSERT_TRUE(listing.Start(1, 2, 1));
  ASSERT_TRUE(listing.WaitDone(1, 30000));
  ASSERT_EQ(6u, listing.rows.size());
  EXPECT_EQ(12u, farm.Requests()) << "two attempts each";
  struct Expect {
    int server;
    const char* name;
    int lost;
  } expected[] = {{0, "127.0.0.1 - (TO)", 2}, {1, "server1", 0}, {2, "server2", 0},
                  {3, "127.0.0.1 - (TO)", 2}, {4, "server4", 0}, {5, "127.0.0.1 - (TO)", 2}};
  for (const Expect& x : expected) {
    const CServerEntry* e = listing.Row(farm.Port(static_cast<size_t>(x.server)));
    ASSERT_NE(nullptr, e) << x.server;
    EXPECT_EQ(x.name, e->name) << x.server;
    EXPECT_EQ(x.lost, e->lost) << x.server;
    EXPECT_EQ(x.lost == 2, e->TimedOut()) << x.server;
    if (!e->TimedOut()) {
      EXPECT_LT(e->ping, 1000) << x.server;
    }
  }
}

TEST(Engine, AServerListedSeveralTimesIsQueriedAndListedEachTime) {
  testwin::TempDir folder(true);
  fakeq2::Farm farm;
  ASSERT_TRUE(farm.Start(Named(1, 200)));
  const std::string line = "127.0.0.1:" + std::to_string(farm.Port(0)) + "\r\n";
  folder.Write("q2serv.txt", line + line + line);
  Listing listing;
  ASSERT_TRUE(listing.Start(1, 2, 2));
  ASSERT_TRUE(listing.WaitDone(1, 30000));
  ASSERT_EQ(3u, listing.rows.size());
  EXPECT_EQ(6u, farm.Requests());
  for (const auto& e : listing.rows) {
    EXPECT_EQ("server0", e->name);
    EXPECT_EQ(0, e->lost);
    EXPECT_GE(e->ping, 150);
    EXPECT_LT(e->ping, 2000);
  }
}

TEST(Engine, StopWithManyInFlightListsNoneOfThemAndANewScanListsAll) {
  testwin::TempDir folder(true);
  const int count = 3 * scout::kQueriesPerWorker;
  fakeq2::Farm farm;
  ASSERT_TRUE(farm.Start(Named(count, 3000)));
  folder.Write("q2serv.txt", ListOf(farm));

  Listing listing;
  const long live = CServerQuery::Live();
  ASSERT_TRUE(listing.Start(3, 1, 5));
  ASSERT_TRUE(PumpUntil([&] { return farm.Requests() >= static_cast<size_t>(count); }, 2500));
  scout::RequestStop(&listing.job);
  ASSERT_TRUE(listing.WaitDone(1, 10000)) << "the workers drop what they hold at once";
  EXPECT_TRUE(listing.rows.empty());
  EXPECT_FALSE(listing.job.stop) << "cleared as the scan ends";
  for (const auto& id : listing.job.workerIds) EXPECT_EQ(0u, id.load());
  EXPECT_EQ(live, CServerQuery::Live()) << "no query is left behind";

  ASSERT_TRUE(listing.Start(3, 1, 5));
  ASSERT_TRUE(listing.WaitDone(2, 30000));
  EXPECT_EQ(static_cast<size_t>(count), listing.rows.size());
  EXPECT_EQ(live, CServerQuery::Live());
}

TEST(Engine, StopsAtEveryMomentOfAScanLeaveNoQueryBehind) {
  testwin::TempDir folder(true);
  fakeq2::Farm farm;
  std::vector<fakeq2::Server> servers = Named(200, 0);
  for (size_t i = 0; i < servers.size(); i += 7) servers[i].silent = true;
  ASSERT_TRUE(farm.Start(servers));
  folder.Write("q2serv.txt", ListOf(farm));
  Listing listing;
  const long live = CServerQuery::Live();
  // Stops land while workers start, ask, take queries and end; each scan must still end
  // with every query it made either listed or deleted.
  for (int round = 0; round < 20; ++round) {
    ASSERT_TRUE(listing.Start(1 + round % 50, 1, 1));
    const size_t before = farm.Requests();
    PumpUntil([&] { return farm.Requests() >= before + static_cast<size_t>(round * 5); }, 2000);
    scout::RequestStop(&listing.job);
    ASSERT_TRUE(listing.WaitDone(static_cast<size_t>(round + 1), 10000)) << round;
    EXPECT_EQ(live, CServerQuery::Live()) << round;
  }
}

TEST(Engine, AStopWhileTheWorkersAreStillStartingEndsTheScanWithNothingLeft) {
  testwin::TempDir folder(true);
  fakeq2::Farm farm;
  ASSERT_TRUE(farm.Start(Named(100, 3000)));
  folder.Write("q2serv.txt", ListOf(farm));
  Listing listing;
  const long live = CServerQuery::Live();
  // The first workers are served while the others start; the stop lands among the starts.
  ASSERT_TRUE(listing.Start(scout::kMaxWorkers, 1, 5));
  ASSERT_TRUE(PumpUntil([&] { return farm.Requests() > 0; }, 5000));
  scout::RequestStop(&listing.job);
  ASSERT_TRUE(listing.WaitDone(1, 10000));
  EXPECT_TRUE(listing.rows.empty());
  for (const auto& id : listing.job.workerIds) EXPECT_EQ(0u, id.load());
  EXPECT_EQ(live, CServerQuery::Live());
}

// The test plays the coordinator: the worker asks for work, a stop reaches it, and a query
// is handed to it right as it reports its end.
class Coordinator {
 public:
  Coordinator() {
    MSG m;
    PeekMessageA(&m, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
  }
  // The next thread message `msg` sent to this thread, or false when none came in time.
  bool Next(UINT msg, MSG* out, DWORD ms) {
    const DWORD start = GetTickCount();
    for (;;) {
      while (PeekMessageA(out, reinterpret_cast<HWND>(-1), 0, 0, PM_REMOVE))
        if (out->message == msg) return true;
      const DWORD spent = GetTickCount() - start;
      if (spent >= ms) return false;
      MsgWaitForMultipleObjects(0, nullptr, FALSE, ms - spent, QS_POSTMESSAGE);
    }
  }
};

TEST(Engine, AnEndingWorkerStillTakesAQueryHandedToItUntilItsEndIsHeard) {
  Coordinator coordinator;
  scout::ScanJob job;
  const long live = CServerQuery::Live();
  DWORD id = 0;
  HANDLE worker = scout::StartWorker(GetCurrentThreadId(), &job, &id);
  ASSERT_NE(nullptr, worker);
  MSG m;
  ASSERT_TRUE(coordinator.Next(TM_SPY_READY, &m, 5000));
  EXPECT_EQ(id, static_cast<DWORD>(m.wParam));

  // The window's stop request...
  job.stop = true;
  PostThreadMessageA(id, TM_SPY_QUIT, 0, 0);
  ASSERT_TRUE(coordinator.Next(TM_SPY_QUIT, &m, 5000));
  EXPECT_EQ(id, static_cast<DWORD>(m.wParam));
  // ...crosses the coordinator's answer to the worker's earlier request for work.
  auto* late = new scout::QueryBatch;
  late->queries.emplace_back(new CServerQuery("127.0.0.1", 27910));
  late->queries.emplace_back(new CServerQuery("127.0.0.1", 27911));
  ASSERT_TRUE(PostThreadMessageA(id, TM_SPY_QUERY, 0, reinterpret_cast<LPARAM>(late)))
      << "the worker's queue is still there";
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(worker, 200)) << "it waits for its end to be heard";

  PostThreadMessageA(id, TM_SPY_ENDED, 0, 0);
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(worker, 5000));
  CloseHandle(worker);
  EXPECT_EQ(live, CServerQuery::Live()) << "the queries handed over late were dropped, not leaked";
}

// A stop must end a scan within this, whatever its servers do.
constexpr DWORD kStopWithinMs = 1000;

TEST(Engine, AFloodFromAnotherPortKeepsNeitherTheTimeOutsNorAStopFromEndingTheScan) {
  testwin::TempDir folder(true);
  std::vector<fakeq2::Server> servers = Named(2, 0);
  servers[0].flood = true;
  fakeq2::Farm farm;
  ASSERT_TRUE(farm.Start(servers));
  folder.Write("q2serv.txt", ListOf(farm));
  Listing listing;
  const long live = CServerQuery::Live();

  // Left alone, the flooded query times out and the scan ends, listing both servers.
  ASSERT_TRUE(listing.Start(1, 1, 1));
  ASSERT_TRUE(listing.WaitDone(1, 15000)) << "the flood held the worker";
  ASSERT_EQ(2u, listing.rows.size());
  EXPECT_TRUE(listing.Row(farm.Port(0))->TimedOut()) << "flood datagrams are no answer";
  EXPECT_EQ("server1", listing.Row(farm.Port(1))->name);

  // With a long time-out, a stop while the flood runs ends the scan within the second.
  const size_t before = farm.Flooded();
  ASSERT_TRUE(listing.Start(1, 1, 60));
  ASSERT_TRUE(PumpUntil([&] { return farm.Flooded() > before + 10000; }, 10000));
  scout::RequestStop(&listing.job);
  EXPECT_TRUE(listing.WaitDone(2, kStopWithinMs)) << "a stop ends a flooded scan within a second";
  ASSERT_TRUE(listing.WaitDone(2, 15000));
  EXPECT_EQ(live, CServerQuery::Live());
}

// Name look-ups that take their time, all answering with loopback.
std::atomic<int> g_lookups{0};
bool SlowLookup(const char*, int, uint32_t* address) {
  ++g_lookups;
  Sleep(300);
  *address = htonl(INADDR_LOOPBACK);
  return true;
}

// A name service that hangs on one look-up for longer than a stop may take.
std::atomic<int> g_hungDone{0};
bool HungLookup(const char*, int, uint32_t* address) {
  ++g_lookups;
  Sleep(4000);
  *address = htonl(INADDR_LOOPBACK);
  ++g_hungDone;
  return true;
}

TEST(Engine, AStopBetweenSlowNameLookupsEndsTheScanWithinASecond) {
  testwin::TempDir folder(true);
  fakeq2::Farm farm;
  ASSERT_TRUE(farm.Start(Named(1, 0)));
  std::string list;
  for (int i = 0; i < 10; ++i) list += "host" + std::to_string(i) + ":" + std::to_string(farm.Port(0)) + "\r\n";
  folder.Write("q2serv.txt", list);
  g_lookups = 0;
  scout::SetEngineHooks(nullptr, &SlowLookup);
  Listing listing;
  const long live = CServerQuery::Live();
  ASSERT_TRUE(listing.Start(1, 1, 5));
  // The first name goes out alone; the others are looked up one after another once it is in.
  ASSERT_TRUE(PumpUntil([] { return g_lookups >= 2; }, 10000));
  scout::RequestStop(&listing.job);
  const bool quick = listing.WaitDone(1, kStopWithinMs);
  const bool ended = listing.WaitDone(1, 15000);
  scout::SetEngineHooks(nullptr, nullptr);
  EXPECT_TRUE(quick) << "the look-ups after the stop were still made";
  ASSERT_TRUE(ended);
  EXPECT_LT(g_lookups.load(), 10);
  EXPECT_EQ(live, CServerQuery::Live());
}

TEST(Engine, AStopDuringAHungNameLookupEndsTheScanWithinASecond) {
  testwin::TempDir folder(true);
  fakeq2::Farm farm;
  ASSERT_TRUE(farm.Start(Named(1, 0)));
  folder.Write("q2serv.txt", "hung.example:" + std::to_string(farm.Port(0)) + "\r\n");
  g_lookups = 0;
  g_hungDone = 0;
  scout::SetEngineHooks(nullptr, &HungLookup);
  Listing listing;
  const long live = CServerQuery::Live();
  ASSERT_TRUE(listing.Start(1, 1, 5));
  ASSERT_TRUE(PumpUntil([] { return g_lookups >= 1; }, 10000));
  scout::RequestStop(&listing.job);
  const bool quick = listing.WaitDone(1, kStopWithinMs);
  const bool ended = listing.WaitDone(1, 15000);
  // The abandoned look-up ends by itself; its answer goes nowhere.
  EXPECT_TRUE(PumpUntil([] { return g_hungDone == 1; }, 10000));
  scout::SetEngineHooks(nullptr, nullptr);
  EXPECT_TRUE(quick) << "the stop waited for the name service";
  ASSERT_TRUE(ended);
  EXPECT_EQ(live, CServerQuery::Live());
}

// A post of the news of a worker's end that fails, `g_lostEnds` times (-1: always), as a full
// queue makes it fail.
std::atomic<int> g_lostEnds{0};
BOOL WINAPI LosingEnds(DWORD thread, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == TM_SPY_QUIT && wParam > 1 && g_lostEnds != 0) {
    if (g_lostEnds > 0) --g_lostEnds;
    SetLastError(ERROR_NOT_ENOUGH_QUOTA);
    return FALSE;
  }
  return PostThreadMessageA(thread, message, wParam, lParam);
}

TEST(Engine, AWorkersEndWhoseNewsIsLostStillEndsTheScan) {
  testwin::TempDir folder(true);
  fakeq2::Farm farm;
  ASSERT_TRUE(farm.Start(Named(3, 0)));
  folder.Write("q2serv.txt", ListOf(farm));
  struct Case {
    const char* note;
    int lost;
  } cases[] = {{"the news gets through on a later try", 3}, {"it never does: the thread's end is seen", -1}};
  Listing listing;
  const long live = CServerQuery::Live();
  size_t scans = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    g_lostEnds = c.lost;
    scout::SetEngineHooks(&LosingEnds, nullptr);
    ASSERT_TRUE(listing.Start(2, 1, 1));
    const bool ended = listing.WaitDone(++scans, 15000);
    scout::SetEngineHooks(nullptr, nullptr);
    ASSERT_TRUE(ended) << "the coordinator waited for ever";
    EXPECT_EQ(3u, listing.rows.size());
    for (const auto& id : listing.job.workerIds) EXPECT_EQ(0u, id.load());
  }
  EXPECT_EQ(live, CServerQuery::Live());
}

}  // namespace
