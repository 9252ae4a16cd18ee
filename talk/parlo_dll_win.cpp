// parlo.dll's entry: on process attach the seven dialog classes are registered.
#include "talk/parlo_win.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    DisableThreadLibraryCalls(instance);
    parlo::Attach();
  }
  return TRUE;
}
