// File offers come with file transfer. Their window classes are registered already so that
// templates naming them can be added without touching the library's start-up; the exports
// refuse, taking nothing over.
#include "talk/parlo_win.h"

namespace parlo {

namespace {

LRESULT CALLBACK FileWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefDlgProcA(window, message, wParam, lParam);
}

}  // namespace

WNDPROC FileWindowProc() { return FileWindow; }

}  // namespace parlo

extern "C" PARLO_API BOOL DC_SendFiles(USER_INFO_STRUCT, unsigned long, void*) { return FALSE; }

extern "C" PARLO_API BOOL DC_ShowFile(GOT_CHAT_INFO_STRUCT*, void*) { return FALSE; }
