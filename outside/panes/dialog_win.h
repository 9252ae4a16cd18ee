// The one dialog base of the client's libraries. The object is bound to its window once — at
// WM_INITDIALOG for modal dialogs and wizard pages, at MSG_INIT for the framework's modeless
// dialog classes — and the window's messages reach named handlers; a dialog overrides only
// what it needs. Header-only, so each library carries its own copy and no export is added;
// the framework is called only from templates and members a library uses, so a program that
// shows only modal dialogs (the patcher) need not link panes.dll.
#pragma once
#include <windows.h>
#include <commctrl.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "outside/panes/panes.h"
#include "proto/mainmsg.h"

namespace panes {

// A window's text (a caption, a control's contents), whatever its length. ANSI.
inline std::string WindowText(HWND window) {
  const int length = GetWindowTextLengthA(window);
  if (length <= 0) return std::string();
  std::vector<char> text(static_cast<size_t>(length) + 1);
  const int got = GetWindowTextA(window, text.data(), length + 1);
  return std::string(text.data(), got > 0 ? static_cast<size_t>(got) : 0);
}

class CDialog {
 public:
  CDialog() = default;
  CDialog(const CDialog&) = delete;
  CDialog& operator=(const CDialog&) = delete;
  virtual ~CDialog() = default;

  HWND Window() const { return window_; }

  // The object bound to a window of this process, or null.
  static CDialog* Bound(HWND window) { return window ? static_cast<CDialog*>(GetPropA(window, kProp)) : nullptr; }

  // ---- The framework's modeless dialog classes (DW_CreateDlgClass) ----
  // Such a window is created hidden from its template with no dialog procedure and is sent
  // `initMessage`; from then on the window owns its object and deletes it when it is gone.

  struct DialogClass {
    const char* name;
    WNDPROC proc;
  };
  // Registers every class even when one fails (again is harmless: only the procedure is
  // set anew); true when all are registered.
  static bool RegisterClasses(HINSTANCE module, std::initializer_list<DialogClass> classes) {
    bool all = true;
    for (const DialogClass& c : classes) all = DW_CreateDlgClass(module, c.name, c.proc) && all;
    return all;
  }

  // The one window procedure of those classes. The object T::Adopt<T> makes from the init
  // message's lParam is bound, entered in the framework's registry under RegistryRecord()
  // and told OnInit(); every later message goes to WindowMessage().
  template <class T, UINT initMessage = MSG_INIT>
  static LRESULT CALLBACK ProcOf(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    CDialog* self = Bound(window);
    if (self == nullptr) {
      if (message != initMessage || lParam == 0) return DefDlgProcA(window, message, wParam, lParam);
      self = T::template Adopt<T>(lParam);
      self->Attach(window);
      DW_NewDlg(window, self->RegistryRecord(), nullptr, nullptr);
      self->OnInit();
      return 0;
    }
    if (message == WM_NCDESTROY) {
      self->Detach();
      DW_CloseDlg(window);
      const LRESULT result = DefDlgProcA(window, message, wParam, lParam);
      delete self;
      return result;
    }
    return self->WindowMessage(message, wParam, lParam);
  }

  // The object of a window whose init message carries the object itself (sent by Open). A
  // base whose windows are made from a record hides this with its own.
  template <class T>
  static CDialog* Adopt(LPARAM init) {
    return reinterpret_cast<CDialog*>(init);
  }

  // A window of such a class, hidden, without its object yet; null when none could be made.
  static HWND CreateHidden(HINSTANCE module, int resource) {
    return CreateDialogParamA(module, MAKEINTRESOURCEA(resource), nullptr, nullptr, 0);
  }

  // Creates a window of such a class and hands it `self`. Null (and `self` deleted) when no
  // window could be made.
  static HWND Open(HINSTANCE module, int resource, CDialog* self, UINT initMessage = MSG_INIT) {
    HWND window = CreateHidden(module, resource);
    if (window == nullptr) {
      delete self;
      return nullptr;
    }
    SendMessageA(window, initMessage, 0, reinterpret_cast<LPARAM>(self));
    return window;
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
  // Windows of the framework's classes (ProcOf): every message after the init message, with
  // DefDlgProc as the default.
  virtual LRESULT WindowMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT result = 0;
    if (Route(message, wParam, lParam, &result)) return result;
    return DefDlgProcA(window_, message, wParam, lParam);
  }

  // The record a framework class's window is registered under (DLG_WINDOW_STRUCT::data).
  virtual void* RegistryRecord() { return this; }

  HWND Item(int id) const { return GetDlgItem(window_, id); }
  void End(INT_PTR result) { EndDialog(window_, result); }

  // Controls by id.
  std::string TextOf(int id) const { return WindowText(Item(id)); }
  void SetText(int id, const char* text) const { SetDlgItemTextA(window_, id, text); }
  void SetText(int id, const std::string& text) const { SetText(id, text.c_str()); }
  bool Checked(int id) const { return IsDlgButtonChecked(window_, id) == BST_CHECKED; }
  void Check(int id, bool on) const { CheckDlgButton(window_, id, on ? BST_CHECKED : BST_UNCHECKED); }
  void Limit(int id, int chars) const { SendDlgItemMessageA(window_, id, EM_LIMITTEXT, static_cast<WPARAM>(chars), 0); }
  void Show(int id, bool visible) const { ShowWindow(Item(id), visible ? SW_SHOW : SW_HIDE); }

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
