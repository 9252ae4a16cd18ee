// A stand-in for the contact list library in courier's tests. It is built as rollo.dll into
// the test's own folder, so courier.dll loads it there instead of the real one, and records
// what courier hands back: destroyed events and logged messages. It lists only the members
// a test gives an address.
#pragma once
#include <cstdint>

#include "roster/rollo.h"

#ifdef FAKE_ROLLO_BUILD
#define FAKE_ROLLO_API __declspec(dllexport)
#else
#define FAKE_ROLLO_API __declspec(dllimport)
#endif

// One DU_LogMsg call as it arrived.
struct FAKE_LOG_CALL {
  uint32_t number;
  int length;
  bool outgoing;
  char text[2100];  // the first bytes of the text (at most `length`), zero-filled after
};

extern "C" {
FAKE_ROLLO_API void FakeRollo_Reset();
// Lists `number` with that address (network byte order) for DU_GetVar.
FAKE_ROLLO_API void FakeRollo_SetAddress(uint32_t number, uint32_t address);
// How often DU_KillEvent received this event; and all calls together.
FAKE_ROLLO_API int FakeRollo_KillCount(const void* event);
FAKE_ROLLO_API int FakeRollo_Kills();
// Number of DU_LogMsg calls; the last one is copied to *last when there was one.
FAKE_ROLLO_API int FakeRollo_Logs(FAKE_LOG_CALL* last);
}
