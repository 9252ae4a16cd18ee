// A stand-in for the Quake II program: it writes its command line to "fakegame.log" in its
// working folder, then shows a window of the game's class until that window is closed (or a
// minute has passed, so a forgotten one never outlives its test).
#include <windows.h>

#include "testing/win/fakegame_win.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  testwin::LogCommandLine("fakegame.log");
  return testwin::RunGameWindow(instance, "Quake 2", "Quake 2");
}
