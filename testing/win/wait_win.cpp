#include "testing/win/wait_win.h"

namespace testwin {

namespace {
constexpr DWORD kSlice = 20;
}

void DrainMessages() {
  MSG m;
  // A bounded batch: a stream of notifications must not keep a waiter from its condition.
  for (int i = 0; i < 1000 && PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE); ++i) {
    TranslateMessage(&m);
    DispatchMessageA(&m);
  }
}

bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs) {
  const DWORD start = GetTickCount();
  for (;;) {
    DrainMessages();
    if (done()) return true;
    const DWORD elapsed = GetTickCount() - start;
    if (elapsed >= timeoutMs) return false;
    const DWORD left = timeoutMs - elapsed;
    // Wakes for new input at once, and every slice for state that changes without a message.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, left < kSlice ? left : kSlice, QS_ALLINPUT);
  }
}

bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  return PumpUntil(done, static_cast<DWORD>(timeout.count()));
}

void Pump(DWORD ms) {
  PumpUntil([] { return false; }, ms);
}

bool WaitUntil(const std::function<bool()>& done, DWORD timeoutMs) {
  const DWORD start = GetTickCount();
  while (!done()) {
    if (GetTickCount() - start >= timeoutMs) return done();
    Sleep(10);
  }
  return true;
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  return WaitUntil(done, static_cast<DWORD>(timeout.count()));
}

}  // namespace testwin
