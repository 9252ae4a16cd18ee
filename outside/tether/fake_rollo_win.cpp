// The two rollo entry points tether's services call, recording each call.
#include "outside/tether/fake_rollo_win.h"

#include <cstring>

namespace {
// Both entry points append to one global log in call order, and the counts say how many slots are
// filled. Once an array is full, further calls leave no entry.
FakeRolloLog g_log;
}

extern "C" {

__declspec(dllexport) FakeRolloLog* FakeRollo_Log() { return &g_log; }

__declspec(dllexport) void DU_Info(unsigned long number, in_addr address, unsigned short status,
                                   bool reply) {
  if (g_log.infoCount >= static_cast<int>(sizeof(g_log.infos) / sizeof(g_log.infos[0]))) return;
  g_log.infos[g_log.infoCount++] = {number, address, status, reply, GetCurrentThreadId()};
}

// The socket becomes the test's to use and close.
__declspec(dllexport) void DU_NewEvent(char* record, int size, SOCKET socket, in_addr peer,
                                       bool stored) {
  if (g_log.eventCount >= static_cast<int>(sizeof(g_log.events) / sizeof(g_log.events[0]))) {
    // An unlogged socket never reaches the test, so it is closed here instead of leaking.
    closesocket(socket);
    return;
  }
  FakeEventCall& call = g_log.events[g_log.eventCount++];
  const size_t n = size < 0 ? 0 : static_cast<size_t>(size);
  // A negative size copies nothing and a 5000-byte record keeps its first 4096 bytes, while
  // call.size still holds the size as passed.
  std::memcpy(call.record, record, n < sizeof(call.record) ? n : sizeof(call.record));
  call.size = size;
  call.socket = socket;
  call.peer = peer;
  call.stored = stored;
  call.thread = GetCurrentThreadId();
}

}  // extern "C"
