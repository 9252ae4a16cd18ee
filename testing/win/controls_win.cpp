/*
 * Clicks are sent and keys posted, so a click is handled on return, a key while Key pumps.
 */
#include "testing/win/controls_win.h"

#include "testing/win/wait_win.h"

namespace testwin {

void Click(HWND dialog, int id) {
  SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

void Key(HWND control, WPARAM vk) {
  const UINT scan = MapVirtualKeyA(static_cast<UINT>(vk), 0);
  // The low word is the repeat count, 1; the scan code starts at bit 16.
  PostMessageA(control, WM_KEYDOWN, vk, 1 | (scan << 16));
  Pump(30);
}

}  // namespace testwin
