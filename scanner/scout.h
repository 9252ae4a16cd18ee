// scout: the Quake II server scanner library. One export opens a scanner window.
#pragma once
#include <windows.h>

#if defined(SCOUT_BUILD)
#define SCOUT_API __declspec(dllexport)
#else
#define SCOUT_API __declspec(dllimport)
#endif

// Messages between the scanner window, its scan coordinator and the scan workers. Results
// are posted to the window, which takes any still queued when it is sent WM_SPY_DONE; thread
// messages are posted.
enum : UINT {
  WM_SPY_INIT = WM_USER + 5,       // the window gets its state
  WM_SPY_STOPPING = WM_USER + 8,   // result is the stop flag (the workers read the flag itself)
  WM_SPY_RESULT = WM_USER + 15,    // worker -> window, posted: lParam a QueryBatch of finished queries
  WM_SPY_DONE = WM_USER + 16,      // coordinator -> window: the scan has ended
  WM_SPY_REFRESHED = WM_USER + 17, // refresh -> window, posted: lParam a QueryBatch of one query
  TM_SPY_READY = WM_USER + 5,      // worker -> coordinator: wParam its thread id, lParam room
  TM_SPY_QUIT = WM_USER + 6,       // end (to a worker), or ended (wParam: the worker's id)
  TM_SPY_QUERY = WM_USER + 7,      // coordinator -> worker: lParam a QueryBatch of new queries
  TM_SPY_ENDED = WM_USER + 9,      // coordinator -> worker: its end is heard, nothing more comes
};

constexpr int kGameQuake2 = 600;
// Tag of the copy-data notice that tells the client which server a launched game joined.
constexpr ULONG_PTR kCopyDataGameStarted = 1000;

extern "C" {
// Opens another scanner window; `parent` is only kept. The client passes its main window
// and 600 (Quake II).
SCOUT_API void DG_StartSpy(void* parent, int game);
}
