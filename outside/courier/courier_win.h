// What courier's two windows share: the module, the look, and the small window base class
// that binds an object to its dialog window.
#pragma once
#include <winsock2.h>
#include <windows.h>

#include <string>

namespace courier {

HINSTANCE Module();

// Window texts are ANSI.
std::string TextOf(HWND window);
void SetItemText(HWND dialog, int id, const std::string& text);

// Base of the compose and message windows. Each window is a dialog of a class registered
// with the window framework, created hidden from its template, then sent MSG_INIT with its
// object: the window owns the object from then on and deletes it when it is gone.
class CourierWindow {
 public:
  virtual ~CourierWindow() = default;

  // Creates the window from template `dialogId`, initialises it with `self` and shows it.
  // On failure `self` is deleted and null returned.
  static HWND Open(int dialogId, CourierWindow* self);

  // Registers both window classes with the framework once; false when that failed.
  static bool RegisterClasses();

  HWND window() const { return window_; }

 protected:
  virtual void OnInit() {}
  virtual void OnCommand(int id, int notification) {}
  // The close box, Esc or a closing button. The default destroys the window.
  virtual void OnClose();
  // Before the window goes: the last moment the object sees its controls.
  virtual void OnDestroy() {}
  // Any other message; true when handled, with *result as the answer.
  virtual bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) { return false; }

  // Colour of a static or edit control's text; green unless a window says otherwise.
  virtual COLORREF TextColor(int controlId) const;

  HWND Item(int id) const { return GetDlgItem(window_, id); }
  void SetIcon(const char* iconName);

 private:
  static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);

  HWND window_ = nullptr;
};

}  // namespace courier
