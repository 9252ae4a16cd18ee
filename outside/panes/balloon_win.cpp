// Balloon help: a small top-most tip beside the mouse that never takes the focus or the
// mouse, so the window under it keeps its hover tracking and can destroy it on the next move.
#include <algorithm>

#include "outside/panes/layout.h"
#include "outside/panes/panes.h"
#include "outside/panes/shared_win.h"

namespace panes {

namespace {

// Added on both sides when the tip is sized and taken off again in Paint, so the text gets back
// exactly the rectangle it was measured for.
constexpr int kPadding = 5;
// Limits the text, not the window: a full line makes a tip 300 + 2 * 5 = 310 pixels wide.
constexpr int kMaxWidth = 300;
// DT_EDITCONTROL also breaks a word longer than the line (a link, say).
constexpr UINT kTextFormat = DT_WORDBREAK | DT_EDITCONTROL | DT_NOPREFIX | DT_EXPANDTABS;

void Paint(HWND tip) {
  PAINTSTRUCT ps = {};
  HDC dc = BeginPaint(tip, &ps);
  RECT r = {};
  GetClientRect(tip, &r);
  HBRUSH panel = CreateSolidBrush(kPanel);
  FillRect(dc, &r, panel);
  DeleteObject(panel);
  HBRUSH edge = CreateSolidBrush(kText);
  FrameRect(dc, &r, edge);
  DeleteObject(edge);

  // The text is read back from the window, which got it at creation, so the caller's string need
  // not outlive DW_ShowBalloon.
  int n = GetWindowTextLengthA(tip);
  char* text = new char[n + 1];
  GetWindowTextA(tip, text, n + 1);
  HGDIOBJ old = SelectObject(dc, TextFont());
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, kTipText);
  InflateRect(&r, -kPadding, -kPadding);
  DrawTextA(dc, text, -1, &r, kTextFormat);
  SelectObject(dc, old);
  delete[] text;
  EndPaint(tip, &ps);
}

}  // namespace

LRESULT CALLBACK BalloonProc(HWND tip, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT:
      Paint(tip);
      return 0;
    case WM_ERASEBKGND:
      // Paint fills the whole client area, so erasing first would only add flicker.
      return 1;
    case WM_NCHITTEST:
      return HTTRANSPARENT;
    case WM_MOUSEACTIVATE:
      return MA_NOACTIVATE;
    default:
      return DefWindowProcA(tip, message, wParam, lParam);
  }
}

}  // namespace panes

using namespace panes;

HWND PANES_CALL DW_ShowBalloon(const char* text) {
  if (!EnsureStarted()) return nullptr;
  if (text == nullptr) text = "";

  RECT measure = {0, 0, kMaxWidth, 0};
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, TextFont());
  // Font and format flags must match those in Paint, or the lines would break differently from the
  // measured size. An empty text is measured as one space, which gives the tip the height of a
  // line.
  DrawTextA(dc, *text != '\0' ? text : " ", -1, &measure, DT_CALCRECT | kTextFormat);
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  int width = measure.right - measure.left + 2 * kPadding;
  int height = measure.bottom - measure.top + 2 * kPadding;

  POINT mouse = {};
  GetCursorPos(&mouse);
  MONITORINFO info = {};
  info.cbSize = sizeof info;
  if (!GetMonitorInfoA(MonitorFromPoint(mouse, MONITOR_DEFAULTTONEAREST), &info)) {
    // Without monitor details the primary monitor's work area is used.
    SystemParametersInfoA(SPI_GETWORKAREA, 0, &info.rcWork, 0);
  }
  Box area = {info.rcWork.left, info.rcWork.top, info.rcWork.right, info.rcWork.bottom};
  Spot at = PlaceTip(area, mouse.x, mouse.y, width, height);

  // The tip has no owner window and no timer here; it stays until the caller destroys the returned
  // handle.
  HWND tip = CreateWindowExA(WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, kBalloonClass, text, WS_POPUP,
                             at.x, at.y, at.width, at.height, nullptr, nullptr, Module(), nullptr);
  if (tip == nullptr) return nullptr;
  ShowWindow(tip, SW_SHOWNOACTIVATE);
  UpdateWindow(tip);
  return tip;
}
