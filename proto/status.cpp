/*
 * Looks up what a presence code shows to the member by scanning one constant table, matching the
 * code exactly.
 */
#include "proto/status.h"

namespace kav {

namespace {
// The connecting row alone has a null listIcon. It and the offline row have no %ld in trayTip, so
// formatting them uses no member number.
const StatusInfo kStatuses[] = {
    {STATUS_OFFLINE, "Offline", Rgb(255, 0, 0), "Off", "Off", "Off", "KAV (Offline)"},
    {STATUS_CONNECTING, "Connecting...", kYellow, "On", nullptr, "Off", "KAV (Connecting)"},
    {STATUS_ONLINE, "Online", Rgb(0, 255, 0), "On", "On", "On", "KAV (Online) [%ld]"},
    {STATUS_AWAY, "Away", kYellow, "Away", "Away", "Away", "KAV (Away) [%ld]"},
    {STATUS_NA, "N/A", kYellow, "NA", "NA", "NA", "KAV (N/A) [%ld]"},
    {STATUS_QUAKE2, "Quake II", kYellow, "Quake2", "Quake2", "Quake2", "KAV (Quake2) [%ld]"},
    {STATUS_QUAKE, "Quake", kYellow, "Quake", "Quake", "Quake", "KAV (Quake) [%ld]"},
    {STATUS_UNREAL, "Unreal", kYellow, "Unreal", "Unreal", "Unreal", "KAV (Unreal) [%ld]"},
    {STATUS_SUBSPACE, "Subspace", kYellow, "Subspace", "Subspace", "Subspace", "KAV (Subspace) [%ld]"},
    {STATUS_TANARUS, "Tanarus", kYellow, "Tanarus", "Tanarus", "Tanarus", "KAV (Tanarus) [%ld]"},
    {STATUS_FIRETEAM, "Fireteam", kYellow, "Fireteam", "Fireteam", "Fireteam", "KAV (Fireteam) [%ld]"},
};
}  // namespace

// The result points into the static table: it stays valid for the whole run and is not the
// caller's to free.
const StatusInfo* FindStatus(uint16_t code) {
  for (const StatusInfo& s : kStatuses) {
    if (s.code == code) return &s;
  }
  // Codes between two rows are not rounded: 625 lies between 620 and 630 and gives null.
  return nullptr;
}

}  // namespace kav
