#include "wizards/wizard_win.h"

#include <cstring>

#include "common/textnum.h"
#include "outside/panes/panes.h"

namespace {

// A page tells the sheet its answer to a notification through DWLP_MSGRESULT.
INT_PTR Answer(HWND window, LONG_PTR result) {
  SetWindowLongPtrA(window, DWLP_MSGRESULT, result);
  return TRUE;
}

}  // namespace

void CWizardPage::SetButtons(DWORD flags) const {
  PropSheet_SetWizButtons(Frame(), flags);
}

void CWizardPage::SetText(int id, const char* text) const {
  SetDlgItemTextA(window_, id, text);
}

void CWizardPage::ReadText(int id, char* field, size_t fieldSize, int maxChars) const {
  if (fieldSize == 0) return;
  std::memset(field, 0, fieldSize);
  int room = maxChars + 1;
  if (room < 1) room = 1;
  if (static_cast<size_t>(room) > fieldSize) room = static_cast<int>(fieldSize);
  GetDlgItemTextA(window_, id, field, room);
  field[fieldSize - 1] = '\0';
}

int32_t CWizardPage::ReadDecimal(int id, int maxChars) const {
  char text[32] = {};
  ReadText(id, text, sizeof text, maxChars);
  return kav::ParseDecimal(text);
}

void CWizardPage::Limit(int id, int chars) const {
  SendDlgItemMessageA(window_, id, EM_LIMITTEXT, static_cast<WPARAM>(chars), 0);
}

void CWizardPage::Show(int id, bool visible) const {
  ShowWindow(GetDlgItem(window_, id), visible ? SW_SHOW : SW_HIDE);
}

INT_PTR CALLBACK CWizardPage::Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  CWizardPage* page = nullptr;
  if (message == WM_INITDIALOG) {
    const auto* sheetPage = reinterpret_cast<const PROPSHEETPAGEA*>(lParam);
    page = reinterpret_cast<CWizardPage*>(sheetPage->lParam);
    SetWindowLongPtrA(window, DWLP_USER, reinterpret_cast<LONG_PTR>(page));
    page->window_ = window;
  } else {
    page = reinterpret_cast<CWizardPage*>(GetWindowLongPtrA(window, DWLP_USER));
  }
  if (page == nullptr) return FALSE;
  INT_PTR result = page->Dispatch(message, wParam, lParam);
  if (message == WM_DESTROY) {
    SetWindowLongPtrA(window, DWLP_USER, 0);
    page->window_ = nullptr;
  }
  return result;
}

INT_PTR CWizardPage::Dispatch(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      if (first_) DW_Center(Frame(), TRUE);
      OnInit();
      return TRUE;
    case WM_NOTIFY:
      switch (reinterpret_cast<const NMHDR*>(lParam)->code) {
        case PSN_SETACTIVE:
          OnActive();
          return Answer(window_, 0);
        case PSN_WIZNEXT:
          return Answer(window_, OnNext() ? 0 : -1);
        case PSN_WIZBACK:
          return Answer(window_, OnBack() ? 0 : -1);
        case PSN_WIZFINISH:
          return Answer(window_, OnFinish() ? FALSE : TRUE);
        default:
          return FALSE;
      }
    case WM_COMMAND:
      OnCommand(LOWORD(wParam), HIWORD(wParam));
      return TRUE;
    case WM_TIMER:
      OnTimer(wParam);
      return TRUE;
    case WM_USER:
      if (lParam == 0) return FALSE;
      OnUser(wParam, lParam);
      return TRUE;
    case WM_DESTROY:
      OnDestroy();
      return FALSE;
    default:
      return FALSE;
  }
}

bool CWizard::AddPage(int resourceId, CWizardPage* handler) {
  if (handler == nullptr || count_ >= kMaxPages) return false;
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
  sheet.dwFlags = PSH_PROPSHEETPAGE | PSH_WIZARD;
  sheet.hwndParent = parent;
  sheet.hInstance = instance_;
  sheet.pszCaption = caption;
  sheet.nPages = static_cast<UINT>(count_);
  sheet.nStartPage = 0;
  sheet.ppsp = pages_;
  return static_cast<int>(PropertySheetA(&sheet));
}
