// scoutbench: times scans of "q2serv.txt" in the current folder by the scanner's own engine,
// with a hidden window in place of the scanner window that builds each listed entry as the
// window does, without drawing it. For the scan benchmark (scanner/scan_bench.py).
//   scoutbench WORKERS [RUNS] [ATTEMPTS] [TIMEOUT_SECONDS]
// Prints one line per run: "workers=N rows=N answered=N timedout=N ping=MEAN seconds=S".
#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "scanner/q2query.h"
#include "scanner/scan_win.h"
#include "scanner/scout.h"

namespace {

struct Tally {
  int answered = 0;
  int timedOut = 0;
  long long pings = 0;  // sum over the answered servers
  bool done = false;
};
Tally g_tally;

void Take(scout::CServerQuery* query) {
  if (!query) return;
  const scout::CServerEntry entry(*query);
  (entry.TimedOut() ? g_tally.timedOut : g_tally.answered) += 1;
  if (!entry.TimedOut()) g_tally.pings += entry.ping;
  delete query;
}

LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_SPY_RESULT) {
    scout::TakeResults(lParam, Take);
    return 0;
  }
  if (message == WM_SPY_DONE) {
    scout::TakeQueuedResults(window, Take);
    g_tally.done = true;
    PostMessageA(window, WM_NULL, 0, 0);  // a sent message does not end the wait for a posted one
    return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: scoutbench WORKERS [RUNS] [ATTEMPTS] [TIMEOUT_SECONDS]\n");
    return 2;
  }
  const scout::ScanSettings settings = scout::ScanSettingsFrom(argc > 4 ? std::atoi(argv[4]) : -1,
                                                               argc > 3 ? std::atoi(argv[3]) : -1, std::atoi(argv[1]));
  const int runs = argc > 2 ? std::atoi(argv[2]) : 1;
  WSADATA wsa;
  if (WSAStartup(MAKEWORD(1, 1), &wsa) != 0) return 1;
  WNDCLASSA wc = {};
  wc.lpfnWndProc = Proc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = "ScoutBench";
  RegisterClassA(&wc);
  HWND window = CreateWindowA(wc.lpszClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
  if (!window) return 1;
  scout::Limits().attempts = settings.attempts;
  scout::Limits().timeoutSeconds = settings.timeoutSeconds;

  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  for (int run = 0; run < runs; ++run) {
    auto job = std::make_unique<scout::ScanJob>();
    job->window = window;
    job->workers = settings.workers;
    g_tally = Tally();
    LARGE_INTEGER start, end;
    QueryPerformanceCounter(&start);
    if (!scout::StartScan(job.get())) return 1;
    // A plain message loop, as the scanner window's thread has; the timer bounds a scan that
    // never ends.
    const UINT_PTR watchdog = SetTimer(nullptr, 0, 600000, nullptr);
    MSG m;
    while (!g_tally.done && GetMessageA(&m, nullptr, 0, 0) > 0) {
      if (m.message == WM_TIMER && m.hwnd == nullptr && m.wParam == watchdog) break;
      DispatchMessageA(&m);
    }
    KillTimer(nullptr, watchdog);
    QueryPerformanceCounter(&end);
    if (!g_tally.done) {
      std::fprintf(stderr, "scoutbench: the scan did not end\n");
      return 1;
    }
    std::printf("workers=%d rows=%d answered=%d timedout=%d ping=%.1f seconds=%.3f\n", settings.workers,
                g_tally.answered + g_tally.timedOut, g_tally.answered, g_tally.timedOut,
                g_tally.answered ? static_cast<double>(g_tally.pings) / g_tally.answered : 0.0,
                static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart));
    std::fflush(stdout);
  }
  DestroyWindow(window);
  WSACleanup();
  return 0;
}
