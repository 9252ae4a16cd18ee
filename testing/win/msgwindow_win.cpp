/*
 * Creates a hidden window whose procedure finds its MessageWindow through the window's user data
 * and appends messages to `got`. The waiting methods pump this thread's messages and search `got`
 * after each change they may have brought. A message that `answer` takes is not recorded, so no
 * wait will see it.
 */
#include "testing/win/msgwindow_win.h"

#include "testing/win/wait_win.h"

namespace testwin {

namespace {
constexpr const char* kClass = "KavTestMessageWindow";
}

MessageWindow::MessageWindow(bool topLevel) {
  // A static, so the class is registered once however many windows are made.
  static const bool registered = [] {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = Proc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = kClass;
    return RegisterClassA(&wc) != 0;
  }();
  (void)registered;
  hwnd_ = CreateWindowExA(0, kClass, "", topLevel ? WS_POPUP : 0, 0, 0, 0, 0,
                          topLevel ? nullptr : HWND_MESSAGE, nullptr, GetModuleHandleA(nullptr), nullptr);
  // Messages that arrive during creation find no object yet and get default handling.
  SetWindowLongPtrA(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

MessageWindow::~MessageWindow() {
  // Detached first, so messages during destruction no longer reach this object.
  SetWindowLongPtrA(hwnd_, GWLP_USERDATA, 0);
  DestroyWindow(hwnd_);
}

bool MessageWindow::Heard(UINT msg) const {
  for (const Posted& p : got)
    if (p.msg == msg) return true;
  return false;
}

bool MessageWindow::HeardEvent(UINT msg, WORD event) const {
  for (const Posted& p : got)
    if (p.msg == msg && WSAGETSELECTEVENT(p.lParam) == event) return true;
  return false;
}

// Messages already recorded count too; pass got.size() as `from` to wait for a new one. The result
// points into `got` and is good only until that vector grows or is changed.
const Posted* MessageWindow::WaitFor(UINT msg, DWORD timeoutMs, size_t from) {
  const Posted* found = nullptr;
  PumpUntil(
      [&] {
        for (size_t i = from; i < got.size(); ++i)
          if (got[i].msg == msg) return (found = &got[i]) != nullptr;
        return false;
      },
      timeoutMs);
  return found;
}

const Posted* MessageWindow::WaitForEvent(UINT msg, SOCKET s, WORD event, DWORD timeoutMs) {
  const Posted* found = nullptr;
  PumpUntil(
      [&] {
        for (const Posted& p : got)
          if (p.msg == msg && p.wParam == s && WSAGETSELECTEVENT(p.lParam) == event)
            return (found = &p) != nullptr;
        return false;
      },
      timeoutMs);
  return found;
}

LRESULT CALLBACK MessageWindow::Proc(HWND h, UINT msg, WPARAM w, LPARAM l) {
  auto* self = reinterpret_cast<MessageWindow*>(GetWindowLongPtrA(h, GWLP_USERDATA));
  // Lower numbers are the system's own messages, which need their default handling.
  if (self != nullptr && msg >= WM_USER) {
    LRESULT result = 0;
    if (self->answer && self->answer(msg, w, l, &result)) return result;
    self->got.push_back({msg, w, l});
    return 0;
  }
  return DefWindowProcA(h, msg, w, l);
}

}  // namespace testwin
