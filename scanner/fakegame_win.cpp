// A stand-in for the Quake II program: it writes its command line to "fakegame.log" in its
// working folder, then shows a window of the game's class until that window is closed (or a
// minute has passed, so a forgotten one never outlives its test).
#include <windows.h>

#include <cstdio>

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

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  if (FILE* log = std::fopen("fakegame.log", "wb")) {
    std::fputs(GetCommandLineA(), log);
    std::fclose(log);
  }
  WNDCLASSA wc = {};
  wc.lpfnWndProc = Proc;
  wc.hInstance = instance;
  wc.lpszClassName = "Quake 2";
  RegisterClassA(&wc);
  HWND window = CreateWindowA("Quake 2", "Quake 2", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr, instance, nullptr);
  if (!window) return 1;
  SetTimer(window, 1, 60000, nullptr);
  MSG m;
  while (GetMessageA(&m, nullptr, 0, 0) > 0) DispatchMessageA(&m);
  return 0;
}
