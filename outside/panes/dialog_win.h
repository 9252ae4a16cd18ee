// The one dialog base of the client's libraries. The object is bound to its window once — at
// WM_INITDIALOG for modal dialogs and wizard pages, at MSG_INIT for the framework's modeless
// dialog classes — and the window's messages reach named handlers; a dialog overrides only
// what it needs. Header-only, so each library carries its own copy and no export is added.
#pragma once
#include <windows.h>
#include <commctrl.h>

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

}  // namespace panes
