// What courier's two windows share: the module, the look, and the small window base class
// that binds an object to its dialog window.
#pragma once
#include <winsock2.h>
#include <windows.h>

#include <string>

#include "outside/panes/dialog_win.h"

namespace courier {

HINSTANCE Module();

// Window texts are ANSI.
std::string TextOf(HWND window);
void SetItemText(HWND dialog, int id, const std::string& text);

// Base of the compose and message windows. Each window is a dialog of a class registered
// with the window framework, created hidden from its template, then sent MSG_INIT with its
// object: the window owns the object from then on and deletes it when it is gone.
class CourierWindow : public panes::CDialog {
 public:

  // Creates the window from template `dialogId`, initialises it with `self` and shows it.
  // On failure `self` is deleted and null returned.
  static HWND Open(int dialogId, CourierWindow* self);

  // Registers both window classes with the framework once; false when that failed.
  static bool RegisterClasses();

  HWND window() const { return Window(); }

 protected:
  // The close box, Esc or a closing button. The default destroys the window.
  virtual void OnClose();

  // Colour of a static or edit control's text; green unless a window says otherwise.
  virtual COLORREF TextColor(int controlId) const;

  void SetIcon(const char* iconName);

 private:
  static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void OnBound() override;
  LRESULT WindowMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
};

}  // namespace courier
