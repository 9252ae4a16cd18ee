// The recording stand-in for rollo.dll (see fake_rollo_win.h).
#include "testing/win/fake_rollo_win.h"

#include <cstring>
#include <map>
#include <mutex>

namespace {

// Held by each function that touches the two maps, the two counters or g_lastLog.
std::mutex g_lock;
std::map<uint32_t, uint32_t> g_addresses;
std::map<const void*, int> g_kills;
int g_killCalls = 0;
int g_logCalls = 0;
FAKE_LOG_CALL g_lastLog = {};

// The one `which` that DU_GetVar answers; others get null.
constexpr unsigned long kVarAddress = 15;

FakeRolloLog g_log;

}  // namespace

extern "C" {

// Clears what g_lock guards; g_log keeps its entries and counts.
void FakeRollo_Reset() {
  std::lock_guard<std::mutex> hold(g_lock);
  g_addresses.clear();
  g_kills.clear();
  g_killCalls = 0;
  g_logCalls = 0;
  g_lastLog = FAKE_LOG_CALL{};
}

void FakeRollo_SetAddress(uint32_t number, uint32_t address) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_addresses[number] = address;
}

// Looks up with find, as operator[] would add an entry for an event that was never killed.
int FakeRollo_KillCount(const void* event) {
  std::lock_guard<std::mutex> hold(g_lock);
  auto it = g_kills.find(event);
  return it == g_kills.end() ? 0 : it->second;
}

int FakeRollo_Kills() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_killCalls;
}

int FakeRollo_Logs(FAKE_LOG_CALL* last) {
  std::lock_guard<std::mutex> hold(g_lock);
  if (last && g_logCalls > 0) *last = g_lastLog;
  return g_logCalls;
}

// The pointer serves only as a map key; it is neither read through nor freed here.
void DU_KillEvent(void* event) {
  std::lock_guard<std::mutex> hold(g_lock);
  ++g_killCalls;
  ++g_kills[event];
}

void DU_LogMsg(USER_INFO_STRUCT contact, char* text, int length, bool outgoing) {
  std::lock_guard<std::mutex> hold(g_lock);
  ++g_logCalls;
  g_lastLog = FAKE_LOG_CALL{};
  g_lastLog.number = contact.number;
  g_lastLog.length = length;
  g_lastLog.outgoing = outgoing;
  if (text && length > 0) {
    // At most 2099 bytes are copied, so the zeroed last byte still ends the text. A call with
    // length 3000 stores 2099 bytes but keeps 3000 in `length`.
    const size_t n = static_cast<size_t>(length) < sizeof g_lastLog.text - 1 ? static_cast<size_t>(length)
                                                                             : sizeof g_lastLog.text - 1;
    memcpy(g_lastLog.text, text, n);
  }
}

char* DU_GetVar(unsigned long number, unsigned long which) {
  std::lock_guard<std::mutex> hold(g_lock);
  if (which != kVarAddress) return nullptr;
  auto it = g_addresses.find(static_cast<uint32_t>(number));
  // Points at the four address bytes inside the map, not at text. Map entries stay in place as
  // others are added, so the pointer holds until FakeRollo_Reset.
  return it == g_addresses.end() ? nullptr : reinterpret_cast<char*>(&it->second);
}

FakeRolloLog* FakeRollo_Log() { return &g_log; }

void DU_Info(unsigned long number, in_addr address, unsigned short status, bool reply) {
  // With 64 entries stored, further calls are dropped.
  if (g_log.infoCount >= static_cast<int>(sizeof(g_log.infos) / sizeof(g_log.infos[0]))) return;
  g_log.infos[g_log.infoCount++] = {number, address, status, reply, GetCurrentThreadId()};
}

// The socket becomes the test's to use and close.
void DU_NewEvent(char* record, int size, SOCKET socket, in_addr peer, bool stored) {
  // With 32 events stored, no test could get at this socket through the log, so it is closed here.
  if (g_log.eventCount >= static_cast<int>(sizeof(g_log.events) / sizeof(g_log.events[0]))) {
    closesocket(socket);
    return;
  }
  FakeEventCall& call = g_log.events[g_log.eventCount++];
  // A negative size copies nothing and one of 5000 copies 4096 bytes; call.size keeps the number
  // as given.
  const size_t n = size < 0 ? 0 : static_cast<size_t>(size);
  std::memcpy(call.record, record, n < sizeof(call.record) ? n : sizeof(call.record));
  call.size = size;
  call.socket = socket;
  call.peer = peer;
  call.stored = stored;
  call.thread = GetCurrentThreadId();
}

}  // extern "C"
