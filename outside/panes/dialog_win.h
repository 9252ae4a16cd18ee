// The one dialog base of the client's libraries. The object is bound to its window once — at
// WM_INITDIALOG for modal dialogs and wizard pages, at MSG_INIT for the framework's modeless
// dialog classes — and the window's messages reach named handlers; a dialog overrides only
// what it needs. Header-only, so each library carries its own copy and no export is added.
#pragma once
#include <windows.h>
#include <commctrl.h>

#include <string>
#include <vector>

namespace panes {

class CDialog {
 public:
  CDialog() = default;
  CDialog(const CDialog&) = delete;
  CDialog& operator=(const CDialog&) = delete;
  virtual ~CDialog() = default;

  HWND Window() const { return window_; }

  // The object bound to a window of this process, or null.
  static CDialog* Bound(HWND window) { return window ? static_cast<CDialog*>(GetPropA(window, kProp)) : nullptr; }

  // The window procedure of the framework's dialog classes whose windows own their object:
  // the object arrives as lParam of `initMessage` (sent by Open), is bound and told OnBound();
  // every later message goes to WindowMessage(); it is deleted when its window is gone.
  static LRESULT OwnedWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT initMessage) {
    CDialog* self = Bound(window);
    if (self == nullptr) {
      if (message == initMessage && lParam != 0) {
        self = reinterpret_cast<CDialog*>(lParam);
        self->Attach(window);
        self->OnBound();
        return 0;
      }
      return DefDlgProcA(window, message, wParam, lParam);
    }
    if (message == WM_NCDESTROY) {
      self->Detach();
      const LRESULT result = DefDlgProcA(window, message, wParam, lParam);
      delete self;
      return result;
    }
    return self->WindowMessage(message, wParam, lParam);
  }

  // Hands `self` to a window created hidden from a template of such a class; from then on
  // the window owns it. False (and `self` deleted) when there is no window.
  static bool Open(HWND window, CDialog* self, UINT initMessage) {
    if (window == nullptr) {
      delete self;
      return false;
    }
    SendMessageA(window, initMessage, 0, reinterpret_cast<LPARAM>(self));
    return true;
  }

  // Shows a modal dialog from a template of `module`; the object stays the caller's. Returns
  // the value the dialog ended with, -1 when it could not be shown.
  INT_PTR RunModal(HINSTANCE module, int resource, HWND owner) {
    return DialogBoxParamA(module, MAKEINTRESOURCEA(resource), owner, &CDialog::ModalProc,
                           reinterpret_cast<LPARAM>(this));
  }

 protected:
  virtual void OnInit() {}
  // True when the command was handled.
  virtual bool OnCommand(int id, int code) { return false; }
  // True when handled; *result is the notification's answer.
  virtual bool OnNotify(const NMHDR& header, LRESULT* result) { return false; }
  // Any message, before the named handlers: true when handled, with *result as the answer.
  virtual bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) { return false; }
  // The last moment the object sees its controls.
  virtual void OnDestroy() {}
  // Windows that own their object (OwnedWindowProc): bound to its window; every later
  // message, with DefDlgProc as the default.
  virtual void OnBound() { OnInit(); }
  virtual LRESULT WindowMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT result = 0;
    if (Route(message, wParam, lParam, &result)) return result;
    return DefDlgProcA(window_, message, wParam, lParam);
  }

  HWND Item(int id) const { return GetDlgItem(window_, id); }
  void End(INT_PTR result) { EndDialog(window_, result); }

  // Binding for dialogs that are not created through RunModal.
  void Attach(HWND window) {
    window_ = window;
    SetPropA(window, kProp, this);
  }
  void Detach() {
    if (window_ != nullptr) RemovePropA(window_, kProp);
    window_ = nullptr;
  }

  // Routes one message to the handlers; false leaves it to the default handling.
  bool Route(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    *result = 0;
    if (OnMessage(message, wParam, lParam, result)) return true;
    switch (message) {
      case WM_COMMAND:
        return OnCommand(LOWORD(wParam), HIWORD(wParam));
      case WM_NOTIFY:
        return lParam != 0 && OnNotify(*reinterpret_cast<const NMHDR*>(lParam), result);
      case WM_DESTROY:
        OnDestroy();
        return false;
      default:
        return false;
    }
  }

  // A dialog procedure's answer for a message the object routed: most answers travel in
  // DWLP_MSGRESULT, a few messages return theirs directly.
  static INT_PTR DialogAnswer(CDialog* self, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT result = 0;
    const bool handled = self->Route(message, wParam, lParam, &result);
    if (message == WM_NCDESTROY) self->Detach();
    if (!handled) return FALSE;
    switch (message) {
      case WM_CTLCOLORMSGBOX:
      case WM_CTLCOLOREDIT:
      case WM_CTLCOLORLISTBOX:
      case WM_CTLCOLORBTN:
      case WM_CTLCOLORDLG:
      case WM_CTLCOLORSCROLLBAR:
      case WM_CTLCOLORSTATIC:
      case WM_COMPAREITEM:
      case WM_VKEYTOITEM:
      case WM_CHARTOITEM:
      case WM_QUERYDRAGICON:
        return static_cast<INT_PTR>(result);
      default:
        SetWindowLongPtrA(window, DWLP_MSGRESULT, result);
        return TRUE;
    }
  }

 private:
  static constexpr const char* kProp = "panes.CDialog";

  static INT_PTR CALLBACK ModalProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
      auto* self = reinterpret_cast<CDialog*>(lParam);
      if (self == nullptr) return FALSE;
      self->Attach(window);
      self->OnInit();
      return TRUE;
    }
    CDialog* self = Bound(window);
    if (self == nullptr) return FALSE;
    return DialogAnswer(self, window, message, wParam, lParam);
  }

  HWND window_ = nullptr;
};

// A window's text (a caption, a control's contents), whatever its length. ANSI.
inline std::string WindowText(HWND window) {
  const int length = GetWindowTextLengthA(window);
  if (length <= 0) return std::string();
  std::vector<char> text(static_cast<size_t>(length) + 1);
  const int got = GetWindowTextA(window, text.data(), length + 1);
  return std::string(text.data(), got > 0 ? static_cast<size_t>(got) : 0);
}

}  // namespace panes
