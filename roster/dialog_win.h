// A modal dialog of this library: the object is bound to its window at WM_INITDIALOG and
// receives the dialog's messages through named handlers; a dialog overrides what it needs.
#pragma once
#include <windows.h>

#include "roster/rollo_shell_win.h"

namespace rollo {

class CModalDialog {
 public:
  CModalDialog() = default;
  CModalDialog(const CModalDialog&) = delete;
  CModalDialog& operator=(const CModalDialog&) = delete;
  virtual ~CModalDialog() = default;

  // Shows the dialog resource and returns the value it ended with, -1 when it could not be
  // shown.
  INT_PTR Run(int resource, HWND owner) {
    return DialogBoxParamA(ThisModule(), MAKEINTRESOURCEA(resource), owner, Proc, reinterpret_cast<LPARAM>(this));
  }

 protected:
  virtual void OnInit() {}
  // True when the command was handled.
  virtual bool OnCommand(int id, int code) { return false; }

  HWND Window() const { return window_; }
  void End(INT_PTR result) { EndDialog(window_, result); }

 private:
  static INT_PTR CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
      auto* self = reinterpret_cast<CModalDialog*>(lParam);
      SetWindowLongPtrA(window, DWLP_USER, lParam);
      self->window_ = window;
      self->OnInit();
      return TRUE;
    }
    auto* self = reinterpret_cast<CModalDialog*>(GetWindowLongPtrA(window, DWLP_USER));
    if (!self) return FALSE;
    if (message == WM_COMMAND) return self->OnCommand(LOWORD(wParam), HIWORD(wParam)) ? TRUE : FALSE;
    return FALSE;
  }

  HWND window_ = nullptr;
};

}  // namespace rollo
