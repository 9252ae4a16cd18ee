// Frames painted by the framework: the main window's non-client border and the border of
// owner-drawn menus, both in the client's dark look.
#include <algorithm>

#include "outside/panes/panes.h"
#include "outside/panes/shared_win.h"

namespace panes {

namespace {

void Line(HDC dc, HPEN pen, int x0, int y0, int x1, int y1) {
  HGDIOBJ old = SelectObject(dc, pen);
  MoveToEx(dc, x0, y0, nullptr);
  LineTo(dc, x1, y1);
  SelectObject(dc, old);
}

// Draws a one-pixel rectangle outline inside r: `topLeft` on the top and left edges,
// `bottomRight` on the others.
void Outline(HDC dc, const RECT& r, COLORREF topLeft, COLORREF bottomRight) {
  if (r.right - r.left < 1 || r.bottom - r.top < 1) return;
  HPEN a = CreatePen(PS_SOLID, 1, topLeft);
  HPEN b = CreatePen(PS_SOLID, 1, bottomRight);
  Line(dc, a, r.left, r.bottom - 1, r.left, r.top);
  Line(dc, a, r.left, r.top, r.right, r.top);
  Line(dc, b, r.right - 1, r.top, r.right - 1, r.bottom);
  Line(dc, b, r.left, r.bottom - 1, r.right, r.bottom - 1);
  DeleteObject(a);
  DeleteObject(b);
}

// The window's client area in window coordinates.
RECT ClientInWindow(HWND window) {
  RECT w = {}, c = {};
  GetWindowRect(window, &w);
  GetClientRect(window, &c);
  MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&c), 2);
  OffsetRect(&c, -w.left, -w.top);
  return c;
}

// Paints the frame of `window` on its window surface: its non-client band (or `fallback`
// pixels when it has none) and `inside` more pixels of the client's edge.
bool PaintWindowFrame(HWND window, int fallback, int inside) {
  RECT w = {};
  if (!GetWindowRect(window, &w)) return false;
  OffsetRect(&w, -w.left, -w.top);
  RECT c = ClientInWindow(window);
  int band = std::max({static_cast<int>(c.left), static_cast<int>(c.top), static_cast<int>(w.right - c.right),
                       static_cast<int>(w.bottom - c.bottom), 0});
  if (band == 0) band = fallback;
  band += inside;
  if (band <= 0) return true;
  HDC dc = GetWindowDC(window);
  if (dc == nullptr) return false;
  RECT keep = c;
  InflateRect(&keep, -inside, -inside);
  RECT bandInner = w;
  InflateRect(&bandInner, -band, -band);
  // Whatever lies inside the band belongs to the window's own painting.
  IntersectRect(&keep, &keep, &bandInner);
  ExcludeClipRect(dc, keep.left, keep.top, keep.right, keep.bottom);
  PaintFrameBand(dc, w, band);
  ReleaseDC(window, dc);
  return true;
}

}  // namespace

void PaintFrameBand(HDC dc, const RECT& outer, int width) {
  if (width <= 0) return;
  RECT inner = outer;
  InflateRect(&inner, -width, -width);
  // Only the band: the panel colour first, then the bevel lines over it.
  HRGN band = CreateRectRgnIndirect(&outer);
  HRGN hole = CreateRectRgnIndirect(&inner);
  CombineRgn(band, band, hole, RGN_DIFF);
  HBRUSH panel = CreateSolidBrush(kPanel);
  FillRgn(dc, band, panel);
  DeleteObject(panel);
  DeleteObject(hole);
  DeleteObject(band);
  Outline(dc, outer, kBevelLight, kBevelDark);
  if (width >= 2) {
    RECT line = outer;
    InflateRect(&line, -(width - 1), -(width - 1));
    Outline(dc, line, kBevelGreen, kBevelGreen);
  }
}

}  // namespace panes

using namespace panes;

BOOL PANES_CALL DW_PaintNC(HWND window) {
  if (window == nullptr || !IsWindow(window)) return FALSE;
  return PaintWindowFrame(window, 0, 0) ? TRUE : FALSE;
}

BOOL PANES_CALL DW_PaintMenuNC(HDC dc) {
  if (dc == nullptr) return FALSE;
  HWND menu = WindowFromDC(dc);
  if (menu == nullptr) return FALSE;
  // Menus draw a light edge of their own at or just inside the client's border; the band
  // takes one client pixel more, and a menu without a frame gets a band inside.
  return PaintWindowFrame(menu, GetSystemMetrics(SM_CXEDGE), 1) ? TRUE : FALSE;
}
