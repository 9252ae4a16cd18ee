/*
 * Writes down the program's command line and runs a single window with its message loop. Closing
 * the window or its timer destroys it, the destruction posts the quit message, and that ends the
 * loop with exit code 0.
 */
#include "testing/win/fakegame_win.h"

#include <cstdio>

namespace testwin {

namespace {

LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_TIMER || message == WM_CLOSE) {
    DestroyWindow(window);
    return 0;
  }
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

void LogCommandLine(const char* logName) {
  if (FILE* log = std::fopen(logName, "wb")) {
    std::fputs(GetCommandLineA(), log);
    std::fclose(log);
  }
}

int RunGameWindow(HINSTANCE instance, const char* className, const char* title) {
  WNDCLASSA wc = {};
  wc.lpfnWndProc = Proc;
  wc.hInstance = instance;
  wc.lpszClassName = className;
  RegisterClassA(&wc);
  HWND window = CreateWindowA(className, title, WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr, instance, nullptr);
  if (!window) return 1;
  // Fires after 60000 ms, one minute, and Proc treats it like a close.
  SetTimer(window, 1, 60000, nullptr);
  MSG m;
  while (GetMessageA(&m, nullptr, 0, 0) > 0) DispatchMessageA(&m);
  return 0;
}

}  // namespace testwin
