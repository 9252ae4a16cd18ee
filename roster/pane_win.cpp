// The contact pane on the platform: its font and brushes, the drawing of the rows the engine
// lays out, the pointer's button state, and the pane's exports.
#include <cstring>
#include <string>

#include "icons/iconry.h"
#include "outside/panes/panes.h"
#include "roster/rollo.h"
#include "roster/rollo_shell_win.h"

namespace rollo {

namespace {

// GDI objects shared by the whole pane. They are null before CreatePaneTools and after
// ReleasePaneTools, and the drawing code checks for that, leaving out a fill whose brush is
// missing.
struct PaneTools {
  HFONT font = nullptr;
  HBRUSH red = nullptr;
  HBRUSH yellow = nullptr;
  HBRUSH green = nullptr;
};
PaneTools g_tools;

HBRUSH BrushOf(Brush b) {
  switch (b) {
    case Brush::kRedFill: return g_tools.red;
    case Brush::kYellowFill: return g_tools.yellow;
    case Brush::kGreenFill: return g_tools.green;
  }
  return nullptr;
}

RECT ToRect(const PaneRect& r) { return RECT{r.left, r.top, r.right, r.bottom}; }
PaneRect FromRect(const RECT& r) { return PaneRect{r.left, r.top, r.right, r.bottom}; }

// Draws the name moved by dx and dy, on a copy of its rectangle so that look stays as it was.
// DT_NOPREFIX keeps an ampersand in a name from turning into an underline. The transparent
// background set by DU_Paint matters here: an opaque one would wipe out the copies drawn before.
void Nick(HDC dc, const RowLook& look, int dx, int dy, Colour colour) {
  RECT r = ToRect(look.nickRect);
  OffsetRect(&r, dx, dy);
  SetTextColor(dc, colour);
  DrawTextA(dc, look.nick, -1, &r, DT_LEFT | DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX);
}

// Paints from back to front: halo, pressed fill, icon, bar and last the name, so the fill covers a
// halo inside the row and the name stays readable on top.
void DrawRow(HDC dc, const RowLook& look) {
  if (look.halo) {
    // Eight copies two pixels out in the halo colour, then eight black ones a single pixel out.
    // The black covers the inner part and leaves the halo colour as an outer rim.
    for (int dy = -2; dy <= 2; dy += 2)
      for (int dx = -2; dx <= 2; dx += 2)
        if (dx || dy) Nick(dc, look, dx, dy, look.haloColour);
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx)
        if (dx || dy) Nick(dc, look, dx, dy, kBlack);
  }
  if (look.pressedFill && g_tools.red) {
    HGDIOBJ oldBrush = SelectObject(dc, g_tools.red);
    // Without a pen the fill gets no outline. Pen and brush are put back below, because a brush
    // must not be selected in a surface when ReleasePaneTools deletes it.
    HGDIOBJ oldPen = SelectObject(dc, GetStockObject(NULL_PEN));
    RoundRect(dc, look.row.left, look.row.top, look.row.right, look.row.bottom, 8, 8);
    SelectObject(dc, oldPen);
    SelectObject(dc, oldBrush);
  }
  if (look.icon) {
    if (HICON icon = static_cast<HICON>(DR_Icon(look.icon)))
      DrawIconEx(dc, look.iconX, look.iconY, icon, 16, 16, 0, nullptr, DI_NORMAL);
  }
  if (look.bar.shown && look.bar.rect.right > look.bar.rect.left) {
    const RECT bar = ToRect(look.bar.rect);
    if (HBRUSH brush = BrushOf(look.bar.brush)) FillRect(dc, &bar, brush);
  }
  Nick(dc, look, 0, 0, look.textColour);
}

// The high bit tells whether a button is down at this moment, whatever messages are still waiting
// in the queue.
bool ButtonDown() {
  return (GetAsyncKeyState(VK_LBUTTON) & 0x8000) != 0 || (GetAsyncKeyState(VK_RBUTTON) & 0x8000) != 0;
}

}  // namespace

void CreatePaneTools() {
  // The font stands for the whole set: once it exists, another call returns without making, and so
  // leaking, a second set.
  if (g_tools.font) return;
  g_tools.font = CreateFontA(16, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                             CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, "Arial");
  g_tools.red = CreateSolidBrush(RGB(255, 0, 0));
  g_tools.yellow = CreateSolidBrush(RGB(255, 255, 0));
  g_tools.green = CreateSolidBrush(RGB(0, 255, 0));
}

HFONT PaneFont() { return g_tools.font; }

void ReleasePaneTools() {
  for (HGDIOBJ o : {static_cast<HGDIOBJ>(g_tools.font), static_cast<HGDIOBJ>(g_tools.red),
                    static_cast<HGDIOBJ>(g_tools.yellow), static_cast<HGDIOBJ>(g_tools.green)})
    if (o) DeleteObject(o);
  // Back to nulls, so a second release does nothing and CreatePaneTools can build the set anew.
  g_tools = PaneTools();
}

}  // namespace rollo

using rollo::Engine;

extern "C" {

void DU_Paint(void* surface, RECT pane) {
  if (!Engine()) return;
  // The engine gets the pane before the surface is checked, so its layout is brought up to date
  // even when the surface is null.
  const std::vector<rollo::RowLook> rows = Engine()->Paint(rollo::FromRect(pane));
  HDC dc = static_cast<HDC>(surface);
  if (!dc) return;
  SetBkMode(dc, TRANSPARENT);
  HGDIOBJ oldFont = rollo::g_tools.font ? SelectObject(dc, rollo::g_tools.font) : nullptr;
  for (const rollo::RowLook& look : rows) rollo::DrawRow(dc, look);
  // The font goes back: it is released at unload, when the client's surface may live on.
  if (oldFont) SelectObject(dc, oldFont);
}

void DU_Hilight(int x, int y, RECT pane) {
  if (Engine()) Engine()->Hilight(x, y, rollo::FromRect(pane), rollo::ButtonDown());
}

void DU_Up() {
  if (Engine()) Engine()->ScrollUp();
}

void DU_Down() {
  if (Engine()) Engine()->ScrollDown();
}

// Returns null when there is no engine or it has no text for a balloon; otherwise the window made
// by DW_ShowBalloon.
void* DU_Balloon() {
  std::string text;
  if (!Engine() || !Engine()->Balloon(&text)) return nullptr;
  return DW_ShowBalloon(text.c_str());
}

bool DU_RClick() { return Engine() && Engine()->RClick(); }

void DU_RCommand(unsigned short command) {
  if (Engine()) Engine()->Command(command);
}

}  // extern "C"
