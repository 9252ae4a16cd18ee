// The system's open dialog, asking for a game's program.
#pragma once
#include <windows.h>

#include <string>

// The program the member chose, starting in initialDir with initialFile filled in (either may
// be empty); empty when the member cancelled.
std::string AskForProgram(HWND owner, const char* title, const char* initialDir, const char* initialFile);
