// Process-wide state of the client program: what every part of the client core reaches.
#pragma once
#include <windows.h>

class CIni;
class CErrorReporter;
class CMainWnd;

extern HINSTANCE g_instance;
extern HWND g_mainWindow;
// True while a popup menu is open or the main window is being dragged.
extern bool g_tracking;

CIni& Settings();
CErrorReporter& Errors();
CMainWnd* MainWnd();  // null before the main window object exists and after shutdown

// Ends the message loop with exit code 0.
void RequestQuit();
