// The library's entry points that are not a wizard of their own: the module handle and the
// routing of the server's wizard replies to the page that waits for them.
#include <windows.h>

#include "proto/records.h"
#include "wizards/enrol.h"
#include "wizards/enrol_state_win.h"

namespace enrol {

HINSTANCE g_instance = nullptr;
std::atomic<HWND> g_sendingPage{nullptr};
std::atomic<HWND> g_resultsPage{nullptr};

}  // namespace enrol

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    enrol::g_instance = instance;
    DisableThreadLibraryCalls(instance);
  }
  return TRUE;
}

extern "C" ENROL_API void ENROL_CALL DZ_Message(PACKET_DATA packet, UINT_PTR) {
  HWND page = nullptr;
  switch (packet.type) {
    case PK_SIGNUP:
      page = enrol::g_sendingPage.load();
      break;
    case PK_SEARCH_RESULT:
    case PK_SEARCH_DONE:
      page = enrol::g_resultsPage.load();
      break;
    default:
      return;
  }
  // The packet lives on this frame, so the page must read it before SendMessage returns.
  if (page != nullptr && IsWindow(page)) {
    SendMessageA(page, WM_USER, 0, reinterpret_cast<LPARAM>(&packet));
  }
}
