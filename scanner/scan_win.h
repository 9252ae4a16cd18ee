// The scan engine, apart from any window: a coordinator thread deals the servers of
// "q2serv.txt" to 1 to 50 worker threads, which hand queries back and forth with it by thread
// messages only. The workers post finished queries to the job's window in batches as
// WM_SPY_RESULT, and the coordinator sends WM_SPY_DONE once every worker has ended. The scanner
// window drives it, and so do the benchmark's driver and the engine's own tests.
#pragma once
#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "scanner/q2query.h"
#include "scanner/scout.h"

namespace scout {

// Each worker keeps this many queries in flight, each on its own socket, so a server that
// never answers holds one of its places for the time-out instead of the whole worker.
constexpr int kQueriesPerWorker = 20;

// The longest a worker or the coordinator waits without looking at the stop flag, whatever
// woke it or failed to: a stop ends a scan within a second even when its wake-up is lost.
constexpr DWORD kStopLookMs = 250;
// Datagrams one look at a socket reads at most: every answer that can wait on it, and as many
// strays. A socket flooded from a port nobody asked keeps no worker from its time-outs and its
// stop flag; answers it crowds out count as lost.
constexpr int kReadsPerLook = 2 * kQueriesPerWorker;

// Attempts and time-out of the current scan, shared by every window of the library and
// written only when a scan starts.
struct ScanLimits {
  std::atomic<int> attempts{1};
  std::atomic<int> timeoutSeconds{1};
};
ScanLimits& Limits();

// One scan. It must outlive the scan: its window hears WM_SPY_DONE as the scan's last word.
struct ScanJob {
  HWND window = nullptr;
  int workers = 0;
  // Thread ids of the running workers; a worker's id goes back to 0 once it has ended.
  std::atomic<DWORD> workerIds[kMaxWorkers] = {};
  // Set by a stop request, read by the workers and the coordinator, cleared by the
  // coordinator as the scan ends.
  std::atomic<bool> stop{false};
};

// Starts the coordinator of `job`; false when its thread could not start.
bool StartScan(ScanJob* job);

// Stop request: set the flag, then wake every worker with TM_SPY_QUIT. The scan ends once all
// have ended; queries they still held are not listed.
void RequestStop(ScanJob* job);

// Queries handed over in one message: servers from the coordinator to a worker (TM_SPY_QUERY)
// or finished queries from a worker to the window (WM_SPY_RESULT). Each message costs a trip
// to the system under Wine, so they travel in batches. The receiver owns the batch; queries
// still in it when it is destroyed go with it.
struct QueryBatch {
  std::vector<std::unique_ptr<CServerQuery>> queries;
};

// Hands each query of one WM_SPY_RESULT to `take`, in the order they finished; `take` owns it.
template <typename Take>
void TakeResults(LPARAM lParam, Take take) {
  std::unique_ptr<QueryBatch> batch(reinterpret_cast<QueryBatch*>(lParam));
  if (!batch) return;
  for (auto& query : batch->queries) take(query.release());
}

// Handles the WM_SPY_RESULT messages still queued for `window`: every result is posted before
// the coordinator sends WM_SPY_DONE, so a window takes these first and sees every result of
// the scan before its end.
template <typename Take>
void TakeQueuedResults(HWND window, Take take) {
  MSG m;
  while (PeekMessageA(&m, window, WM_SPY_RESULT, WM_SPY_RESULT, PM_REMOVE)) TakeResults(m.lParam, take);
}

// What the engine does to post a thread message and to look a host up; tests put failing and
// slow ones in place (null puts the system's back). Set only while no scan runs.
using ThreadPost = BOOL(WINAPI*)(DWORD thread, UINT message, WPARAM wParam, LPARAM lParam);
using Resolver = bool (*)(const char* host, int port, uint32_t* address);
void SetEngineHooks(ThreadPost post, Resolver resolve);

// The IPv4 address (network byte order) of a server's host name or dotted quad, as the
// platform's name service gives it.
bool ResolveHost(const char* host, int port, uint32_t* address);

// Queries one server again, apart from any scan, with the current scan's attempts and time-out,
// and posts it to `window` as WM_SPY_REFRESHED (lParam a QueryBatch of one). False when its
// thread could not start.
bool StartRefresh(HWND window, const std::string& host, int port);

// One worker for `coordinator`, started on its own (the coordinator starts its workers with
// it; the engine's tests play the coordinator themselves). Returns the thread, or null.
HANDLE StartWorker(DWORD coordinator, ScanJob* job, DWORD* id);

}  // namespace scout
