// A stand-in for rollo.dll in the tests of the components that call the contact list: it
// records what they hand over and answers the few questions they ask. Built as rollo.dll into a
// folder of its own (bin/fake-rollo) so it never takes the real library's place; tether's
// service tests load it from there by path, and courier's tests run beside a copy of it.
#pragma once
#include <winsock2.h>
#include <windows.h>

#include <cstdint>

#include "roster/rollo.h"

#ifdef FAKE_ROLLO_BUILD
#define FAKE_ROLLO_API __declspec(dllexport)
#else
#define FAKE_ROLLO_API __declspec(dllimport)
#endif

// What tether's services hand over: DU_Info and DU_NewEvent calls.
struct FakeInfoCall {
  unsigned long number;
  in_addr address;
  unsigned short status;
  bool reply;
  DWORD thread;
};

struct FakeEventCall {
  uint8_t record[4096];  // the first bytes of the record, up to its size
  int size;
  SOCKET socket;
  in_addr peer;
  bool stored;
  DWORD thread;
};

struct FakeRolloLog {
  int infoCount;
  FakeInfoCall infos[64];
  int eventCount;
  FakeEventCall events[32];
};

using FakeRolloLogFn = FakeRolloLog* (*)();

// One DU_LogMsg call as it arrived (courier).
struct FAKE_LOG_CALL {
  uint32_t number;
  int length;
  bool outgoing;
  char text[2100];  // the first bytes of the text (at most `length`), zero-filled after
};

extern "C" {
// The record of DU_Info and DU_NewEvent calls; a fresh load of the library starts it empty.
FAKE_ROLLO_API FakeRolloLog* FakeRollo_Log();
FAKE_ROLLO_API void FakeRollo_Reset();
// Lists `number` with that address (network byte order) for DU_GetVar.
FAKE_ROLLO_API void FakeRollo_SetAddress(uint32_t number, uint32_t address);
// How often DU_KillEvent received this event; and all calls together.
FAKE_ROLLO_API int FakeRollo_KillCount(const void* event);
FAKE_ROLLO_API int FakeRollo_Kills();
// Number of DU_LogMsg calls; the last one is copied to *last when there was one.
FAKE_ROLLO_API int FakeRollo_Logs(FAKE_LOG_CALL* last);
}
