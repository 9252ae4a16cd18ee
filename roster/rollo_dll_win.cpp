// rollo.dll's entry point: the contact list is read when the library is loaded and written
// when it is unloaded.
#include <windows.h>

#include "roster/rollo_shell_win.h"

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) {
    DisableThreadLibraryCalls(instance);
    rollo::Attach();
  } else if (reason == DLL_PROCESS_DETACH) {
    // A non-null `reserved` means the process is ending and its other threads are gone.
    rollo::Detach(reserved != nullptr);
  }
  return TRUE;
}
