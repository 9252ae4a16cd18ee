// SetWindowText on another program's window waits for that program to answer, and a hung game
// would freeze the client with it.
#include "client/title_win.h"

bool SetForeignTitle(HWND window, const char* title, UINT waitMs) {
  DWORD_PTR result = 0;
  return SendMessageTimeoutA(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(title), SMTO_ABORTIFHUNG | SMTO_NORMAL,
                             waitMs, &result) != 0 &&
         result != 0;
}
