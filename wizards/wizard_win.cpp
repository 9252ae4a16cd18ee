/*
 * Builds a modal wizard from dialog templates and turns Win32 property sheet traffic into virtual
 * calls on page objects. AddPage stores each handler's pointer in its page's lParam, and Run
 * passes the page array to PropertySheetA. When a page window is created, Proc recovers that
 * pointer and binds it to the window; later messages find the page through the binding. Pages must
 * therefore be added before Run.
 */
#include "wizards/wizard_win.h"

#include <cstring>

#include "proto/text.h"
#include "outside/panes/panes.h"


void CWizardPage::SetButtons(DWORD flags) const {
  PropSheet_SetWizButtons(Frame(), flags);
}

void CWizardPage::ReadText(int id, char* field, size_t fieldSize, int maxChars) const {
  if (fieldSize == 0) return;
  std::memset(field, 0, fieldSize);
  // GetDlgItemTextA counts the terminating NUL, hence the extra one. With maxChars 8, a 16-byte
  // field gives room 9, while a 5-byte field cuts room to 5, so four characters.
  int room = maxChars + 1;
  if (room < 1) room = 1;
  if (static_cast<size_t>(room) > fieldSize) room = static_cast<int>(fieldSize);
  GetDlgItemTextA(Window(), id, field, room);
  field[fieldSize - 1] = '\0';
}

int32_t CWizardPage::ReadDecimal(int id, int maxChars) const {
  char text[32] = {};
  // The buffer holds 31 characters and the NUL, so a larger maxChars is cut to 31.
  ReadText(id, text, sizeof text, maxChars);
  return kav::ParseDecimal(text);
}

INT_PTR CALLBACK CWizardPage::Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    const auto* sheetPage = reinterpret_cast<const PROPSHEETPAGEA*>(lParam);
    auto* page = reinterpret_cast<CWizardPage*>(sheetPage->lParam);
    if (page == nullptr) return FALSE;
    // Attach comes first because Frame and OnInit depend on the bound window.
    page->Attach(window);
    if (page->first_) DW_Center(page->Frame(), TRUE);
    page->OnInit();
    return TRUE;
  }
  auto* page = static_cast<CWizardPage*>(Bound(window));
  // Messages that arrive before WM_INITDIALOG, such as WM_SETFONT, have no page yet and get
  // default handling.
  if (page == nullptr) return FALSE;
  return DialogAnswer(page, window, message, wParam, lParam);
}

// The sheet's notifications become the page's steps; a page answers through DWLP_MSGRESULT.
bool CWizardPage::OnNotify(const NMHDR& header, LRESULT* result) {
  switch (header.code) {
    case PSN_SETACTIVE:
      OnActive();
      *result = 0;
      return true;
    case PSN_WIZNEXT:
      *result = OnNext() ? 0 : -1;
      return true;
    case PSN_WIZBACK:
      *result = OnBack() ? 0 : -1;
      return true;
    case PSN_WIZFINISH:
      *result = OnFinish() ? FALSE : TRUE;
      return true;
    default:
      return false;
  }
}

bool CWizardPage::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  switch (message) {
    case WM_TIMER:
      OnTimer(wParam);
      return true;
    case WM_USER:
      // DM_GETDEFID shares the number and always comes with a null lParam.
      if (lParam == 0) return false;
      OnUser(wParam, lParam);
      return true;
    default:
      // The range test runs first, so OnApp never sees a message below WM_APP.
      return message >= WM_APP && OnApp(message, wParam, lParam);
  }
}

bool CWizard::AddPage(int resourceId, CWizardPage* handler) {
  if (handler == nullptr || count_ >= kMaxPages) return false;
  // Must be read before count_ is incremented below.
  handler->first_ = (count_ == 0);
  PROPSHEETPAGEA& page = pages_[count_++];
  page = PROPSHEETPAGEA{};
  page.dwSize = sizeof(page);
  page.dwFlags = PSP_DEFAULT;
  page.hInstance = instance_;
  page.pszTemplate = MAKEINTRESOURCEA(resourceId);
  page.pfnDlgProc = &CWizardPage::Proc;
  page.lParam = reinterpret_cast<LPARAM>(handler);
  return true;
}

int CWizard::Run(const char* caption, HWND parent) {
  if (count_ == 0) return -1;
  // A wizard frame shows the active page's title; every page carries the caption so the frame
  // keeps it on every page.
  for (int i = 0; i < count_; ++i) {
    pages_[i].dwFlags |= PSP_USETITLE;
    pages_[i].pszTitle = caption;
  }
  PROPSHEETHEADERA sheet = {};
  sheet.dwSize = sizeof(sheet);
  // PSH_PROPSHEETPAGE makes the sheet read ppsp as an array of page structures instead of page
  // handles.
  sheet.dwFlags = PSH_PROPSHEETPAGE | PSH_WIZARD;
  sheet.hwndParent = parent;
  sheet.hInstance = instance_;
  sheet.pszCaption = caption;
  sheet.nPages = static_cast<UINT>(count_);
  sheet.nStartPage = 0;
  sheet.ppsp = pages_;
  return static_cast<int>(PropertySheetA(&sheet));
}
