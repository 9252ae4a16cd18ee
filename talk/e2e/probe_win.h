// What the chat and file probes share: finding the running client's windows from outside its
// process, reading and pressing their controls, and the probes' way of failing.
#pragma once
#include <windows.h>

#include <chrono>
#include <string>

namespace probe {

using Clock = std::chrono::steady_clock;

// Prints why and gives the exit code of a failed command (1).
int Fail(const std::string& why);

Clock::time_point After(double seconds);

// The client's main window, or null when it is not running, and its process id (0 then).
HWND Client();
DWORD ClientProcess();
// The first visible top-level window of this class, waited for; null when none came in time.
HWND WaitClass(const char* cls, double seconds);

// A window's text, or a dialog control's; empty when the window did not answer in time.
std::string Text(HWND w);
std::string ItemText(HWND dialog, int id);
// Presses a dialog button without waiting for the dialog to act on it.
void Click(HWND dialog, int id);

// Opens the client's next waiting event as its tray icon's double-click does; false when no
// client is running.
bool OpenNextEvent();

// After a dialog's call to the other member: prints the status line it settles on, past
// "Connecting to user..." and its own prompt (a line containing `prompt`), or "gone" when the
// dialog closed. Exit code 0.
int PrintSettledStatus(HWND dialog, const char* prompt, double seconds);

}  // namespace probe
