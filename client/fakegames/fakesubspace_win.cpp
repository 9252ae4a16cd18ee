// A stand-in for the SubSpace program: it keeps a zone text and a player name at the two
// addresses the client reads, writes its command line to "fakess.log" in its working folder
// and shows a window of the game's class until that window is closed (or a minute passed).
// The texts come from "fakess.txt" in the working folder (zone on the first line, player on
// the second) when it is there.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "client/launcher_win.h"
#include "testing/win/fakegame_win.h"

namespace {
void Line(FILE* f, char* out, size_t size) {
  if (!f || !fgets(out, static_cast<int>(size), f)) return;
  out[strcspn(out, "\r\n")] = '\0';
}
}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  testwin::LogCommandLine("fakess.log");
  char zone[100] = "Trench Wars (fake)";
  char player[kSubSpacePlayerSize] = "Pilot";
  if (FILE* texts = std::fopen("fakess.txt", "rb")) {
    Line(texts, zone, sizeof zone);
    Line(texts, player, sizeof player);
    std::fclose(texts);
  }
  // The page that holds both addresses, at its fixed place in this process: its own
  // allocation where the address space is free there, else committed inside the range the
  // process has already reserved there (Wine reserves low memory for its own use).
  const uintptr_t page = kSubSpaceZoneAddress & ~static_cast<uintptr_t>(0xFFF);
  const uintptr_t unit = kSubSpaceZoneAddress & ~static_cast<uintptr_t>(0xFFFF);
  char* base = static_cast<char*>(
      VirtualAlloc(reinterpret_cast<void*>(unit), 0x10000, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  if (base != nullptr) base += page - unit;
  if (base == nullptr) {
    base = static_cast<char*>(VirtualAlloc(reinterpret_cast<void*>(page), 0x1000, MEM_COMMIT, PAGE_READWRITE));
  }
  if (base == nullptr || reinterpret_cast<uintptr_t>(base) != page) return 2;
  memcpy(base + (kSubSpaceZoneAddress - page), zone, sizeof zone);
  memcpy(base + (kSubSpacePlayerAddress - page), player, sizeof player);

  return testwin::RunGameWindow(instance, "SubSpaceClass", "Subspace");
}
