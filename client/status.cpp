/*
 * Keeps the table of presence codes and draws a status from it, the icon first and the text to its
 * right. PaintStatus gets its row through FindStatus, so a code without a row draws nothing. The
 * rows are constant and static, so a pointer from FindStatus stays valid while the program runs.
 */
#include "client/status.h"

#include "icons/iconry.h"

namespace {
constexpr COLORREF kYellow = RGB(255, 255, 0);
// The tips of 100 and 200 have no %ld, so they leave no place for a member number.
const StatusInfo kStatuses[] = {
    {100, "Offline", RGB(255, 0, 0), "Off", "Off", "KAV (Offline)"},
    {200, "Connecting...", kYellow, "On", "Off", "KAV (Connecting)"},
    {300, "Online", RGB(0, 255, 0), "On", "On", "KAV (Online) [%ld]"},
    {400, "Away", kYellow, "Away", "Away", "KAV (Away) [%ld]"},
    {500, "N/A", kYellow, "NA", "NA", "KAV (N/A) [%ld]"},
    {600, "Quake II", kYellow, "Quake2", "Quake2", "KAV (Quake2) [%ld]"},
    {605, "Quake", kYellow, "Quake", "Quake", "KAV (Quake) [%ld]"},
    {610, "Unreal", kYellow, "Unreal", "Unreal", "KAV (Unreal) [%ld]"},
    {615, "Subspace", kYellow, "Subspace", "Subspace", "KAV (Subspace) [%ld]"},
    {620, "Tanarus", kYellow, "Tanarus", "Tanarus", "KAV (Tanarus) [%ld]"},
    {630, "Fireteam", kYellow, "Fireteam", "Fireteam", "KAV (Fireteam) [%ld]"},
};
}  // namespace

const StatusInfo* FindStatus(uint16_t code) {
  for (const StatusInfo& s : kStatuses) {
    if (s.code == code) return &s;
  }
  return nullptr;
}

void PaintStatus(HDC dc, uint16_t status, RECT area, bool active) {
  const StatusInfo* info = FindStatus(status);
  if (info == nullptr) return;
  SetBkMode(dc, TRANSPARENT);
  HICON icon = static_cast<HICON>(DR_Icon(const_cast<char*>(info->icon)));
  if (icon != nullptr) DrawIconEx(dc, area.left + 5, area.top + 2, icon, 16, 16, 0, nullptr, DI_NORMAL);
  SetTextColor(dc, active ? info->colour : RGB(128, 128, 128));
  RECT text = area;
  // The icon covers left + 5 to left + 21, which leaves 9 pixels before the text.
  text.left += 30;
  DrawTextA(dc, info->text, -1, &text, DT_SINGLELINE | DT_VCENTER | DT_LEFT | DT_NOPREFIX);
}
