// courier.dll's module, its look and the window base class.
#include "outside/courier/courier_win.h"

#include <vector>

#include "proto/mainmsg.h"
#include "icons/iconry.h"
#include "outside/panes/panes.h"

namespace courier {

namespace {

// Set once in DllMain when the process attaches and handed out through Module(), which Open passes
// to both class registration and dialog creation.
HINSTANCE g_module = nullptr;

constexpr COLORREF kPanel = RGB(0, 0, 0);
constexpr COLORREF kText = RGB(0, 255, 0);
constexpr COLORREF kPressed = RGB(0, 96, 0);
constexpr COLORREF kDisabled = RGB(96, 96, 96);

// A stock brush needs no freeing, so it can be returned from the WM_CTLCOLOR cases, where the
// system paints with it after the handler has returned. It must stay the same colour as kPanel,
// which fills the background behind the text.
HBRUSH PanelBrush() { return static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)); }

// Recolours the stock DC brush, so no brush is created or freed per call.
void Fill(HDC dc, const RECT& r, COLORREF colour) {
  SetDCBrushColor(dc, colour);
  FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
}

void Frame(HDC dc, const RECT& r, COLORREF colour) {
  SetDCBrushColor(dc, colour);
  FrameRect(dc, &r, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
}

// Buttons in the panel's colours: a green frame on black, filled dark green while pressed.
void DrawButton(const DRAWITEMSTRUCT& item) {
  HDC dc = item.hDC;
  RECT r = item.rcItem;
  const bool pressed = (item.itemState & ODS_SELECTED) != 0;
  const bool disabled = (item.itemState & ODS_DISABLED) != 0;
  Fill(dc, r, pressed ? kPressed : kPanel);
  Frame(dc, r, disabled ? kDisabled : kText);
  // Stays null when the button has no font of its own; the caption then uses whatever font the DC
  // already holds, and nothing is restored afterwards.
  HGDIOBJ oldFont = nullptr;
  if (auto font = reinterpret_cast<HFONT>(SendMessageA(item.hwndItem, WM_GETFONT, 0, 0)))
    oldFont = SelectObject(dc, font);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, disabled ? kDisabled : (pressed ? RGB(255, 255, 255) : kText));
  const std::string caption = panes::WindowText(item.hwndItem);
  DrawTextA(dc, caption.c_str(), -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  // The DC is only lent for this message, so its own font goes back in.
  if (oldFont) SelectObject(dc, oldFont);
  if ((item.itemState & ODS_FOCUS) && !(item.itemState & ODS_NOFOCUSRECT)) {
    // The rectangle is shrunk only now, because the caption above is centred in the full one.
    InflateRect(&r, -3, -3);
    DrawFocusRect(dc, &r);
  }
}

}  // namespace

HINSTANCE Module() { return g_module; }

HWND CourierWindow::Open(int dialogId, CourierWindow* self) {
  const WNDPROC proc = &ProcOf<CourierWindow>;
  if (!RegisterClasses(Module(), {{"CourierSend", proc}, {"CourierShow", proc}})) {
    // The dialog class has not seen the object yet, so it has to be freed here. After
    // CDialog::Open fails, it is not deleted again: the header promises that it is already gone.
    delete self;
    return nullptr;
  }
  HWND window = CDialog::Open(Module(), dialogId, self);
  if (!window) return nullptr;
  ShowWindow(window, SW_SHOW);
  SetForegroundWindow(window);
  return window;
}

// Destroying the window brings WM_DESTROY back into WindowMessage, which does the rest of the
// teardown. An override may postpone this, as the compose window does while a delivery is pending.
void CourierWindow::OnClose() { DestroyWindow(Window()); }

COLORREF CourierWindow::TextColor(int) const { return kText; }

void CourierWindow::SetIcon(const char* iconName) {
  auto icon = reinterpret_cast<LPARAM>(DR_Icon(iconName));
  if (!icon) return;
  SendMessageA(Window(), WM_SETICON, ICON_SMALL, icon);
  SendMessageA(Window(), WM_SETICON, ICON_BIG, icon);
}

// The derived window sees each message first through OnMessage and can end the handling there with
// its own result. What it declines gets the shared behaviour below, then the dialog default.
LRESULT CourierWindow::WindowMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  if (OnMessage(message, wParam, lParam, &result)) return result;
  switch (message) {
    case WM_COMMAND:
      // Esc and a cancel button both arrive as IDCANCEL, so they take the same path as the close
      // box and never reach OnCommand.
      if (LOWORD(wParam) == IDCANCEL)
        OnClose();
      else
        OnCommand(LOWORD(wParam), HIWORD(wParam));
      return 0;
    case WM_CLOSE:
      OnClose();
      return 0;
    case WM_DESTROY:
      // The derived class cleans up before the dialog is closed; the break lets the default
      // procedure see the message too.
      OnDestroy();
      DW_CloseDlg(Window());
      break;
    case WM_CTLCOLORDLG:
      return reinterpret_cast<LRESULT>(PanelBrush());
    // Read-only and disabled edits ask for colours with the static message, so both cases share
    // one answer.
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT: {
      auto dc = reinterpret_cast<HDC>(wParam);
      const int id = GetDlgCtrlID(reinterpret_cast<HWND>(lParam));
      SetTextColor(dc, TextColor(id));
      SetBkColor(dc, kPanel);
      return reinterpret_cast<LRESULT>(PanelBrush());
    }
    case WM_DRAWITEM: {
      const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
      if (item && item->CtlType == ODT_BUTTON) {
        DrawButton(*item);
        return TRUE;
      }
      break;
    }
  }
  return DefDlgProcA(Window(), message, wParam, lParam);
}

}  // namespace courier

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    courier::g_module = instance;
    DisableThreadLibraryCalls(instance);
  }
  return TRUE;
}
