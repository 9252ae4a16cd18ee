// The tray tip of a presence code and the tray icon's flashing while events wait. Portable,
// tested natively.
#pragma once
#include <cstddef>
#include <cstdint>

#include "proto/status.h"

namespace kav {

// The tray tip of a status: the tip format filled with the member number, cut to 63
// characters. False, and `tip` untouched, for a code that is not in the table.
constexpr size_t kTipSize = 64;
bool StatusTrayTip(uint16_t code, long memberNumber, char* tip, size_t size);

// One tick of the tray flash timer. While an event waits the icon alternates between the
// blank image and the event's icon; once the last event is gone the status icon comes back,
// once.
struct TrayFlash {
  bool blink = false;
  bool restored = false;
};
enum class FlashAction { kNone, kRestore, kBlank, kEventIcon };
FlashAction StepFlash(TrayFlash* state, bool eventWaits);

}  // namespace kav
