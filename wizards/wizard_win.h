// CWizard: an ordered list of pages, each a dialog resource of this library and the object
// that handles it, run as one modal wizard. Shared by the wizards of enrol.dll.
#pragma once
#include <windows.h>
#include <commctrl.h>
#include <prsht.h>

#include <cstddef>
#include <cstdint>

#include "outside/panes/dialog_win.h"

// One page, on the framework's dialog base. The wizard binds the object to its window when
// the page is created and hands it the page's messages through the named handlers; a page
// overrides only what it needs.
class CWizardPage : public panes::CDialog {
 public:
  // The wizard frame (the property sheet) that holds the page.
  HWND Frame() const { return Window() ? GetParent(Window()) : nullptr; }

 protected:
  // The page became the active page; this is where it asks the frame for its buttons.
  virtual void OnActive() {}
  // Next, Back, Finish: false keeps this page active.
  virtual bool OnNext() { return true; }
  virtual bool OnBack() { return true; }
  virtual bool OnFinish() { return true; }
  virtual void OnTimer(UINT_PTR id) {}
  // WM_USER with a non-null lParam. DM_GETDEFID shares the number and always comes with a null
  // lParam, so it still reaches the dialog's default handling.
  virtual void OnUser(WPARAM wParam, LPARAM lParam) {}
  // A message at WM_APP or above, such as a connection's notifications; true when handled.
  virtual bool OnApp(UINT message, WPARAM wParam, LPARAM lParam) { return false; }

  void SetButtons(DWORD flags) const;
  // Clears the whole field, then reads at most maxChars characters of the control into it;
  // the field always ends NUL-terminated and holds nothing of an earlier text.
  void ReadText(int id, char* field, size_t fieldSize, int maxChars) const;
  // Reads at most maxChars characters and takes their decimal value (blanks and a sign may
  // lead, reading stops at the first non-digit, no digit gives 0).
  int32_t ReadDecimal(int id, int maxChars) const;

 private:
  friend class CWizard;
  static INT_PTR CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  bool OnNotify(const NMHDR& header, LRESULT* result) final;
  bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) final;

  bool first_ = false;  // the wizard's first page centres the frame when it is created
};

class CWizard {
 public:
  static constexpr int kMaxPages = 30;

  explicit CWizard(HINSTANCE instance) : instance_(instance) {}
  virtual ~CWizard() = default;
  CWizard(const CWizard&) = delete;
  CWizard& operator=(const CWizard&) = delete;

  // Appends a page made from the dialog resource; the handler stays the caller's and must
  // outlive Run. False when the wizard is full or the handler is null.
  bool AddPage(int resourceId, CWizardPage* handler);

  // Runs the pages as a modal wizard, first page first, with this caption: 1 or more when it
  // ended through Finish, 0 when cancelled, -1 on failure.
  int Run(const char* caption, HWND parent);

 private:
  HINSTANCE instance_;
  PROPSHEETPAGEA pages_[kMaxPages] = {};
  int count_ = 0;
};
