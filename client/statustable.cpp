/*
 * Builds the tray tip for a status and decides, tick by tick, what the flashing tray icon shows
 * next.
 */
#include "client/statustable.h"

#include <cstdio>
#include <string>


namespace kav {

bool StatusTrayTip(uint16_t code, long memberNumber, char* tip, size_t size) {
  const StatusInfo* info = FindStatus(code);
  if (info == nullptr || size == 0) return false;
  if (size > kTipSize) size = kTipSize;
  // A tip names the member number where it says "%ld", and nowhere else.
  std::string text = info->trayTip;
  const size_t at = text.find("%ld");
  if (at != std::string::npos) text.replace(at, 3, std::to_string(memberNumber));
  // Cuts a long text to size - 1 characters and ends it with a null.
  std::snprintf(tip, size, "%s", text.c_str());
  return true;
}

FlashAction StepFlash(TrayFlash* s, bool eventWaits) {
  if (!eventWaits) {
    if (s->restored) return FlashAction::kNone;
    s->restored = true;
    return FlashAction::kRestore;
  }
  // Clearing this lets the next tick without events return kRestore once; later idle ticks return
  // kNone.
  s->restored = false;
  s->blink = !s->blink;
  return s->blink ? FlashAction::kBlank : FlashAction::kEventIcon;
}

}  // namespace kav
