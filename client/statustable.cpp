#include "client/statustable.h"

#include <cstdio>
#include <string>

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
