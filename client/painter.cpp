/*
 * Creates the fonts, pens and brush once, uses the fonts for each paint of the window, and deletes
 * them all at the end. A paint fills the client area with black, writes the member number at the
 * top in the small font, then has PaintStatus draw near the bottom with the large font selected.
 */
#include "client/painter.h"

#include <cstdio>

#include "client/status.h"

CPainter::CPainter() {
  HDC screen = GetDC(nullptr);
  // Colour bits may be spread over planes, so the depth is the product of both.
  depth_ = GetDeviceCaps(screen, BITSPIXEL) * GetDeviceCaps(screen, PLANES);
  ReleaseDC(nullptr, screen);
  hoverPen_ = CreatePen(PS_DOT, 0, RGB(128, 128, 128));
  pressPen_ = CreatePen(PS_SOLID, 1, RGB(255, 0, 0));
  largeFont_ = CreateFontA(16, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                           CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, "Arial");
  smallFont_ = CreateFontA(14, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                           CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, "Arial");
  highlight_ = CreateSolidBrush(RGB(0, 0, 255));
}

CPainter::~CPainter() {
  DeleteObject(hoverPen_);
  DeleteObject(pressPen_);
  DeleteObject(largeFont_);
  DeleteObject(smallFont_);
  DeleteObject(highlight_);
}

void CPainter::Paint(HWND window, bool active, int32_t memberNumber, uint16_t status) {
  PAINTSTRUCT ps = {};
  HDC dc = BeginPaint(window, &ps);
  RECT client = {};
  GetClientRect(window, &client);
  HBRUSH black = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  FillRect(dc, &client, black);
  SetBkMode(dc, TRANSPARENT);

  HGDIOBJ oldFont = SelectObject(dc, smallFont_);
  char number[32];
  // Numbers start at 1; zero and below show as "N/A".
  if (memberNumber < 1) {
    snprintf(number, sizeof(number), "N/A");
  } else {
    snprintf(number, sizeof(number), "%ld", static_cast<long>(memberNumber));
  }
  SetTextColor(dc, active ? RGB(255, 255, 0) : RGB(128, 128, 128));
  RECT numberRect = {13, 6, 103, 20};
  DrawTextA(dc, number, -1, &numberRect, DT_SINGLELINE | DT_VCENTER | DT_LEFT | DT_NOPREFIX);

  // Measured from the bottom edge: a client height of 300 puts the status between 260 and 279.
  RECT statusRect = {70, client.bottom - 40, 187, client.bottom - 21};
  SelectObject(dc, largeFont_);
  PaintStatus(dc, status, statusRect, active);
  // The fonts must not stay selected, as a selected object cannot be deleted.
  SelectObject(dc, oldFont);
  EndPaint(window, &ps);
}
