// A stand-in for rollo.dll in the tests of tether's services: it records what the services hand
// over, and the test reads the record through FakeRollo_Log. Built into a folder of its own so
// it never takes the real library's place.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cstdint>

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
