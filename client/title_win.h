// Titles of other programs' windows: the client marks the window of a game it watches, and that
// game may be hung.
#pragma once
#include <windows.h>

// How long the client waits for a game's window to take its new title. A window that answers
// does so in well under a frame; a hung one loses the mark until the next watch tick.
constexpr UINT kForeignTitleWaitMs = 200;

// Sets the title of a window that may belong to another, hung program without hanging with it:
// false when the window did not take it within `waitMs` or is known to be hung.
bool SetForeignTitle(HWND window, const char* title, UINT waitMs = kForeignTitleWaitMs);
