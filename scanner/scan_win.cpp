// The scan engine: one coordinator deals the servers of "q2serv.txt" out to 1 to 50 workers,
// one at a time as each asks for work. They hand queries over by thread messages only; the
// window is asked synchronously whether to stop and given each finished query.
#include <cstdio>

#include "scanner/q2list.h"
#include "scanner/scout.h"
#include "scanner/spy_win.h"

namespace scout {

namespace {

struct WorkerStart {
  DWORD coordinator;
  HWND window;
};

// Takes what is left in this worker's queue: queries there will never run.
void DiscardQueue() {
  MSG m;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE))
    if (m.message == TM_SPY_QUERY) delete reinterpret_cast<CServerQuery*>(m.lParam);
}

DWORD WINAPI Worker(LPVOID param) {
  const WorkerStart start = *static_cast<WorkerStart*>(param);
  delete static_cast<WorkerStart*>(param);
  const DWORD self = GetCurrentThreadId();
  MSG m;
  PeekMessageA(&m, nullptr, WM_USER, WM_USER, PM_NOREMOVE);  // the queue exists before anyone posts
  auto quit = [&]() {
    DiscardQueue();
    PostThreadMessageA(start.coordinator, TM_SPY_QUIT, self, 0);
    return 0;
  };
  auto stopping = [&]() { return SendMessageA(start.window, WM_SPY_STOPPING, 0, 0) != 0; };
  PostThreadMessageA(start.coordinator, TM_SPY_READY, self, 0);
  for (;;) {
    if (GetMessageA(&m, nullptr, 0, 0) <= 0) return quit();
    if (m.message == TM_SPY_QUIT) return quit();
    if (m.message != TM_SPY_QUERY) continue;
    auto* query = reinterpret_cast<CServerQuery*>(m.lParam);
    if (query->Resolve()) {
      if (stopping()) {
        delete query;
        return quit();
      }
      query->Query(Limits().attempts, Limits().timeoutSeconds);
      if (stopping()) {
        delete query;
        return quit();
      }
      if (!PostThreadMessageA(start.coordinator, TM_SPY_RESULT, self, reinterpret_cast<LPARAM>(query)))
        delete query;
    } else {
      delete query;  // not listed, not counted
    }
    PostThreadMessageA(start.coordinator, TM_SPY_READY, self, 0);
  }
}

DWORD WINAPI Coordinator(LPVOID param) {
  auto* window = static_cast<SpyWindow*>(param);
  MSG m;
  PeekMessageA(&m, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
  const DWORD self = GetCurrentThreadId();

  // A worker that cannot start is not waited for: the scan ends when every started one has.
  int started = 0;
  for (int i = 0; i < window->Workers(); ++i) {
    auto* start = new WorkerStart{self, window->window()};
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 64 * 1024, Worker, start, STACK_SIZE_PARAM_IS_A_RESERVATION, &id);
    if (!thread) {
      delete start;
      continue;
    }
    CloseHandle(thread);
    window->workerIds[started++] = id;
  }

  FILE* list = std::fopen("q2serv.txt", "rb");
  ServerListReader reader([list]() { return list ? std::fgetc(list) : -1; });
  int ended = 0;
  while (ended < started && GetMessageA(&m, nullptr, 0, 0) > 0) {
    const auto worker = static_cast<DWORD>(m.wParam);
    switch (m.message) {
      case TM_SPY_READY: {
        ListEntry entry;
        if (!window->stop && reader.Next(&entry)) {
          auto* query = new CServerQuery(entry.host.c_str(), entry.port);
          if (PostThreadMessageA(worker, TM_SPY_QUERY, 0, reinterpret_cast<LPARAM>(query))) break;
          delete query;
        }
        PostThreadMessageA(worker, TM_SPY_QUIT, 0, 0);
        break;
      }
      case TM_SPY_QUIT:
        ++ended;
        break;
      case TM_SPY_RESULT:
        SendMessageA(window->window(), WM_SPY_RESULT, 0, m.lParam);
        break;
      default:
        break;
    }
  }
  window->stop = false;
  if (list) std::fclose(list);
  SendMessageA(window->window(), WM_SPY_DONE, 0, 0);
  return 0;
}

}  // namespace

bool StartScan(SpyWindow* window) {
  for (auto& id : window->workerIds) id = 0;
  HANDLE thread = CreateThread(nullptr, 0, Coordinator, window, 0, nullptr);
  if (!thread) return false;
  CloseHandle(thread);
  return true;
}

}  // namespace scout
