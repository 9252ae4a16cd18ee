// The framework's information box: a modal dialog in the client's look (black panel, green
// text, the caller's icon, an OK button), built from an in-memory template of our own class
// so tests can find it by class and caption.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "outside/panes/layout.h"
#include "outside/panes/panes.h"
#include "outside/panes/shared_win.h"

namespace panes {

namespace {

constexpr int kIconId = 100;
constexpr int kTextId = 101;
constexpr int kMargin = 12;
constexpr int kIconSize = 32;
constexpr int kMaxTextWidth = 360;
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 23;

// Lives on the stack of DW_Info and reaches InfoProc through lParam; that works because the modal
// call returns only after the box has closed.
struct InfoArgs {
  const char* text;
  HICON icon;
};

// Dialog template bytes: WORD-aligned strings, DWORD-aligned items.
class Template {
 public:
  // Must come first, and `items` must equal the number of Item calls that follow, because the
  // dialog manager reads that many. Position and size stay zero, since Layout sets them once the
  // text is measured.
  void Header(DWORD style, const char* klass, const char* title, WORD items) {
    DLGTEMPLATE t = {};
    t.style = style;
    t.cdit = items;
    Raw(&t, sizeof t);
    Word(0);  // no menu
    Text(klass);
    Text(title);
    Word(8);  // point size of the font that DS_SETFONT names
    Text("MS Shell Dlg");
  }
  void Item(DWORD style, WORD id, WORD systemClass, const char* text) {
    // The strings before an item can end on any WORD boundary, so padding is added up to the next
    // multiple of 4.
    Align(4);
    DLGITEMTEMPLATE it = {};
    it.style = style | WS_CHILD | WS_VISIBLE;
    it.id = id;
    Raw(&it, sizeof it);
    // 0xFFFF says that a predefined class number follows instead of a class name: 0x0080 is a
    // button, 0x0082 a static control.
    Word(0xFFFF);
    Word(systemClass);
    Text(text);
    Word(0);  // no creation data
  }
  // Valid only until the next append, which may move the bytes.
  const DLGTEMPLATE* Get() const { return reinterpret_cast<const DLGTEMPLATE*>(bytes_.data()); }

 private:
  void Raw(const void* p, size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    bytes_.insert(bytes_.end(), b, b + n);
  }
  void Word(WORD w) { Raw(&w, sizeof w); }
  void Text(const char* s) {
    // A length of -1 makes the count include the terminator. If the conversion fails, a lone
    // terminator is written, so the template keeps its structure.
    int n = MultiByteToWideChar(CP_ACP, 0, s, -1, nullptr, 0);
    std::vector<wchar_t> wide(n > 0 ? n : 1, L'\0');
    if (n > 0) MultiByteToWideChar(CP_ACP, 0, s, -1, wide.data(), n);
    for (wchar_t c : wide) Word(static_cast<WORD>(c));
  }
  void Align(size_t to) {
    while (bytes_.size() % to != 0) bytes_.push_back(0);
  }
  // DLGTEMPLATE must start DWORD-aligned; heap storage is.
  std::vector<unsigned char> bytes_;
};

void DrawButton(const DRAWITEMSTRUCT& di) {
  bool pressed = (di.itemState & ODS_SELECTED) != 0;
  // Pressing swaps the fill and text colours; focus shows only in the edge colour.
  HBRUSH fill = CreateSolidBrush(pressed ? kText : kPanel);
  FillRect(di.hDC, &di.rcItem, fill);
  DeleteObject(fill);
  HBRUSH edge = CreateSolidBrush((di.itemState & ODS_FOCUS) ? kText : kBevelGreen);
  FrameRect(di.hDC, &di.rcItem, edge);
  DeleteObject(edge);
  char caption[32] = {};
  GetWindowTextA(di.hwndItem, caption, sizeof caption);
  SetBkMode(di.hDC, TRANSPARENT);
  SetTextColor(di.hDC, pressed ? kPanel : kText);
  RECT r = di.rcItem;
  DrawTextA(di.hDC, caption, -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
}

// Sizes the box to its text and centres it.
void Layout(HWND box, const InfoArgs& args) {
  HWND iconWnd = GetDlgItem(box, kIconId);
  HWND textWnd = GetDlgItem(box, kTextId);
  HWND okWnd = GetDlgItem(box, IDOK);
  HICON icon = args.icon != nullptr ? args.icon : LoadIconA(nullptr, reinterpret_cast<LPCSTR>(IDI_INFORMATION));
  SendMessageA(iconWnd, STM_SETICON, reinterpret_cast<WPARAM>(icon), 0);
  // The control must draw with the font used for measuring below, or its lines could wrap
  // differently and be cut off.
  SendMessageA(textWnd, WM_SETFONT, reinterpret_cast<WPARAM>(TextFont()), FALSE);

  RECT measure = {0, 0, kMaxTextWidth, 0};
  HDC dc = GetDC(box);
  HGDIOBJ old = SelectObject(dc, TextFont());
  DrawTextA(dc, args.text, -1, &measure, DT_CALCRECT | DT_WORDBREAK | DT_EDITCONTROL | DT_NOPREFIX | DT_EXPANDTABS);
  SelectObject(dc, old);
  ReleaseDC(box, dc);
  int textW = std::max<int>(measure.right, 1);
  int textH = std::max<int>(measure.bottom, 1);

  int textX = kMargin + kIconSize + kMargin;
  // For a text of 200 by 16: textX is 56, bodyH 32, clientW 56 + 200 + 12 = 268 and clientH 12 +
  // 32 + 12 + 23 + 12 = 91. The text is centred beside the icon at y = 12 + 8 = 20. For a very
  // narrow text the button sets the width, 75 + 24 = 99.
  int bodyH = std::max(textH, kIconSize);
  int clientW = std::max(textX + textW + kMargin, kButtonWidth + 2 * kMargin);
  int clientH = kMargin + bodyH + kMargin + kButtonHeight + kMargin;
  MoveWindow(iconWnd, kMargin, kMargin, kIconSize, kIconSize, FALSE);
  MoveWindow(textWnd, textX, kMargin + (bodyH - textH) / 2, textW, textH, FALSE);
  MoveWindow(okWnd, (clientW - kButtonWidth) / 2, clientH - kMargin - kButtonHeight, kButtonWidth, kButtonHeight,
             FALSE);

  // The sizes so far are for the client area; this adds the caption and border that the box's
  // styles call for.
  RECT frame = {0, 0, clientW, clientH};
  AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongPtrA(box, GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongPtrA(box, GWL_EXSTYLE)));
  SetWindowPos(box, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  // Centring needs the final size, so it comes after SetWindowPos.
  DW_Center(box, TRUE);
  SetForegroundWindow(box);
}

INT_PTR CALLBACK InfoProc(HWND box, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      Layout(box, *reinterpret_cast<const InfoArgs*>(lParam));
      return TRUE;
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSTATIC: {
      HDC dc = reinterpret_cast<HDC>(wParam);
      SetTextColor(dc, kText);
      SetBkColor(dc, kPanel);
      // Colour messages return their brush directly from a dialog procedure, not through
      // DWLP_MSGRESULT. A stock brush needs no deleting.
      return reinterpret_cast<INT_PTR>(GetStockObject(BLACK_BRUSH));
    }
    case WM_DRAWITEM:
      if (wParam == IDOK) {
        DrawButton(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
        return TRUE;
      }
      return FALSE;
    case WM_COMMAND:
      // Esc and the close box arrive as IDCANCEL; both end the box with the same result as the
      // button.
      if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
        EndDialog(box, IDOK);
        return TRUE;
      }
      return FALSE;
    default:
      return FALSE;
  }
}

}  // namespace

}  // namespace panes

using namespace panes;

int PANES_CALL DW_Info(const char* caption, const char* text, HICON icon) {
  EnsureStarted();
  InfoArgs args = {text != nullptr ? text : "", icon};
  Template t;
  t.Header(DS_MODALFRAME | DS_SETFONT | WS_POPUP | WS_CAPTION | WS_SYSMENU, kInfoClass,
           caption != nullptr ? caption : "", 3);
  t.Item(SS_ICON | SS_CENTERIMAGE, kIconId, 0x0082, "");
  // The same string is measured in Layout through args, and these styles match its DrawText flags:
  // no prefix handling, and wrapping as in an edit control.
  t.Item(SS_LEFT | SS_NOPREFIX | SS_EDITCONTROL, kTextId, 0x0082, args.text);
  t.Item(BS_OWNERDRAW | WS_TABSTOP, IDOK, 0x0080, "OK");
  // The calling thread's active window becomes the owner and is disabled while the box is up; with
  // none active the box has no owner.
  INT_PTR result = DialogBoxIndirectParamA(Module(), t.Get(), GetActiveWindow(), InfoProc,
                                           reinterpret_cast<LPARAM>(&args));
  // Callers get IDOK after any normal close and 0 when the box could not be created.
  return result == -1 ? 0 : static_cast<int>(result);
}
