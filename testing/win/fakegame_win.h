// What the fake game programs share: the record of how they were started, and a window of the
// game's class that stays until it is closed (or a minute has passed, so a forgotten one never
// outlives its test).
#pragma once
#include <windows.h>

namespace testwin {

// Writes this process's command line to `logName` in the working folder.
void LogCommandLine(const char* logName);

// Shows a window of class `className` titled `title` until it closes; the program's exit code
// (1 when the window could not be made).
int RunGameWindow(HINSTANCE instance, const char* className, const char* title);

}  // namespace testwin
