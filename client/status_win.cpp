/*
 * Draws the member's status with the painter's surface, font and focus state, taking the text,
 * icon and colour from the status table.
 */
#include "client/status_win.h"

#include "client/painter_win.h"
#include "icons/iconry.h"

void PaintStatus(CPainter& painter, uint16_t status, const RECT& area) {
  HDC dc = painter.surface();
  SetBkMode(dc, TRANSPARENT);
  HGDIOBJ oldFont = SelectObject(dc, painter.largeFont());
  SetTextColor(dc, kav::kYellow);
  const kav::StatusInfo* info = kav::FindStatus(status);
  if (info != nullptr) {
    auto icon = static_cast<HICON>(DR_Icon(info->icon));
    if (icon != nullptr) DrawIconEx(dc, area.left + 5, area.top + 2, icon, 16, 16, 0, nullptr, DI_NORMAL);
    SetTextColor(dc, painter.active() ? info->colour : kav::kGrey);
    RECT text = area;
    text.left += 30;
    DrawTextA(dc, info->text, -1, &text, DT_SINGLELINE | DT_VCENTER | DT_LEFT | DT_NOPREFIX);
  }
  // Runs for an unknown code too, so the painter's surface does not keep the large font selected.
  SelectObject(dc, oldFont);
}
