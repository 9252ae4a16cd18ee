#include "client/statustable.h"

#include <cstdio>
#include <string>

namespace kav {

namespace {
const StatusInfo kStatuses[] = {
    {100, "Offline", Rgb(255, 0, 0), "Off", "Off", "KAV (Offline)"},
    {200, "Connecting...", kYellow, "On", "Off", "KAV (Connecting)"},
    {300, "Online", Rgb(0, 255, 0), "On", "On", "KAV (Online) [%ld]"},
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

bool StatusTrayTip(uint16_t code, long memberNumber, char* tip, size_t size) {
  const StatusInfo* info = FindStatus(code);
  if (info == nullptr || size == 0) return false;
  if (size > kTipSize) size = kTipSize;
  // A tip names the member number where it says "%ld", and nowhere else.
  std::string text = info->trayTip;
  const size_t at = text.find("%ld");
  if (at != std::string::npos) text.replace(at, 3, std::to_string(memberNumber));
  std::snprintf(tip, size, "%s", text.c_str());
  return true;
}

FlashAction StepFlash(TrayFlash* s, bool eventWaits) {
  if (!eventWaits) {
    if (s->restored) return FlashAction::kNone;
    s->restored = true;
    return FlashAction::kRestore;
  }
  s->restored = false;
  s->blink = !s->blink;
  return s->blink ? FlashAction::kBlank : FlashAction::kEventIcon;
}

}  // namespace kav
