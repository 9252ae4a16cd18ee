// spydemo: opens one scanner window, as the client's Quake II menu does, and runs until it is
// closed. For looking at the window (and the README's screenshot) without a client.
#include <windows.h>
#include <commctrl.h>

#include "scanner/scout.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_LISTVIEW_CLASSES | ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&controls);
  DG_StartSpy(nullptr, kGameQuake2);
  HWND window = FindWindowA("KAVSpy", nullptr);
  MSG m;
  // Bounded: a forgotten demo ends after ten minutes.
  const DWORD start = GetTickCount();
  while (IsWindow(window) && GetTickCount() - start < 600000) {
    if (MsgWaitForMultipleObjects(0, nullptr, FALSE, 500, QS_ALLINPUT) != WAIT_OBJECT_0) continue;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
      if (!IsDialogMessageA(window, &m)) {
        TranslateMessage(&m);
        DispatchMessageA(&m);
      }
    }
  }
  return 0;
}
