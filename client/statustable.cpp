#include "client/statustable.h"

#include <cstdio>

#include "common/mainmsg.h"

namespace kav {

namespace {
const StatusInfo kStatuses[] = {
    {STATUS_OFFLINE, "Offline", Rgb(255, 0, 0), "Off", "Off", "KAV (Offline)"},
    {STATUS_CONNECTING, "Connecting...", kYellow, "On", "Off", "KAV (Connecting)"},
    {STATUS_ONLINE, "Online", Rgb(0, 255, 0), "On", "On", "KAV (Online) [%ld]"},
    {STATUS_AWAY, "Away", kYellow, "Away", "Away", "KAV (Away) [%ld]"},
    {STATUS_NA, "N/A", kYellow, "NA", "NA", "KAV (N/A) [%ld]"},
    {STATUS_QUAKE2, "Quake II", kYellow, "Quake2", "Quake2", "KAV (Quake2) [%ld]"},
    {STATUS_QUAKE, "Quake", kYellow, "Quake", "Quake", "KAV (Quake) [%ld]"},
    {STATUS_UNREAL, "Unreal", kYellow, "Unreal", "Unreal", "KAV (Unreal) [%ld]"},
    {STATUS_SUBSPACE, "Subspace", kYellow, "Subspace", "Subspace", "KAV (Subspace) [%ld]"},
    {STATUS_TANARUS, "Tanarus", kYellow, "Tanarus", "Tanarus", "KAV (Tanarus) [%ld]"},
    {STATUS_FIRETEAM, "Fireteam", kYellow, "Fireteam", "Fireteam", "KAV (Fireteam) [%ld]"},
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
  // Every tip format takes the member number or nothing; an unused argument is harmless.
  std::snprintf(tip, size, info->trayTip, memberNumber);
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
