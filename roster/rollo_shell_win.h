// The Win32 side of rollo: the engine's one instance, its host and files over the platform,
// and the calls into the other components, which tests may replace.
#pragma once
#include <winsock2.h>
#include <windows.h>

#include "proto/rollo_records.h"
#include "roster/roster.h"

#include <vector>

namespace rollo {

// Calls into components that rollo does not link: found at run time, unless a test put its
// own in place (non-null entries win).
struct OutsideCalls {
  bool (*ping)(in_addr to, unsigned long fromNumber, unsigned short kind, unsigned short zero,
               unsigned long toNumber) = nullptr;
  void (*showMessage)(GOT_MSG_INFO_STRUCT* info, void* event) = nullptr;
  void (*showInvite)(GOT_CHAT_INFO_STRUCT* info, void* event) = nullptr;
  void (*showFile)(GOT_CHAT_INFO_STRUCT* info, void* event) = nullptr;
  void (*compose)(USER_INFO_STRUCT to, unsigned short status, unsigned long ownNumber,
                  void* hostWindow) = nullptr;
  void (*sendInvite)(USER_INFO_STRUCT to, unsigned long ownNumber, void* hostWindow) = nullptr;
  void (*sendFiles)(USER_INFO_STRUCT to, unsigned long ownNumber, void* hostWindow) = nullptr;
  BOOL (*playSound)(const char* path, HMODULE module, DWORD flags) = nullptr;
  HINSTANCE(WINAPI* shellOpen)(HWND owner, const char* verb, const char* file, const char* parameters,
                         const char* folder, int show) = nullptr;
  BOOL(WINAPI* flushFile)(HANDLE file) = nullptr;
  // Tests: never load courier.dll or parlo.dll to fill a missing entry (they link the real
  // rollo.dll, which would then sit in the test process beside the one under test).
  bool noLibraries = false;
};
OutsideCalls& Outside();

// Library load and unload (DllMain, or a test standing in for it).
void Attach();
void Detach(bool processEnding);
// Null outside Attach..Detach.
CRoster* Engine();

// The pane's font and brushes, made at load and released at unload.
void CreatePaneTools();
void ReleasePaneTools();
// The pane's font (Arial 16 bold), shared by the library's windows; null before load.
HFONT PaneFont();

// The module that holds rollo's code and dialog resources (the DLL, or a test program).
HINSTANCE ThisModule();

// The file afterwards holds exactly `bytes` (its folder made when missing), or is left as it
// was: written beside it and moved over it. False when it could not be written.
bool ReplaceFile(const char* path, const std::vector<uint8_t>& bytes);

}  // namespace rollo
