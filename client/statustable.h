// The presence codes as the member sees them (text, colour, icons, tray tip) and the tray
// icon's flashing while events wait. Portable, tested natively.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kav {

// Colours as the platform packs them: red in the low byte, then green, then blue.
constexpr uint32_t Rgb(unsigned r, unsigned g, unsigned b) { return r | (g << 8) | (b << 16); }
constexpr uint32_t kYellow = Rgb(255, 255, 0);
constexpr uint32_t kGrey = Rgb(128, 128, 128);

struct StatusInfo {
  uint16_t code;
  const char* text;
  uint32_t colour;
  const char* icon;      // status-area icon
  const char* trayIcon;
  const char* trayTip;   // "%ld" is the member number
};

// Null for a code that is not in the table.
const StatusInfo* FindStatus(uint16_t code);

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
