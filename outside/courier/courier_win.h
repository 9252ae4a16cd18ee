// What courier's two windows share: the module and the look.
#pragma once
#include <winsock2.h>
#include <windows.h>

#include <string>

#include "outside/panes/dialog_win.h"

namespace courier {

HINSTANCE Module();

// Base of the compose and message windows, each of a framework dialog class that owns its
// object.
class CourierWindow : public panes::CDialog {
 public:
  // Creates the window from template `dialogId`, initialises it with `self` and shows it.
  // On failure `self` is deleted and null returned.
  static HWND Open(int dialogId, CourierWindow* self);

 protected:
  // The close box, Esc or a closing button. The default destroys the window.
  virtual void OnClose();

  // Colour of a static or edit control's text; green unless a window says otherwise.
  virtual COLORREF TextColor(int controlId) const;

  void SetIcon(const char* iconName);

 private:
  LRESULT WindowMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
};

}  // namespace courier
