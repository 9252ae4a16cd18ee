// Presence codes, the one table of what each means to the member (text, colour, icons, tray
// tip), shared by the client's status area and tray and by the contact list. Portable.
#pragma once
#include <cstddef>
#include <cstdint>

enum : uint16_t {
  STATUS_OFFLINE = 100,
  STATUS_CONNECTING = 200,
  STATUS_ONLINE = 300,
  STATUS_AWAY = 400,
  STATUS_NA = 500,
  STATUS_QUAKE2 = 600,
  STATUS_QUAKE = 605,
  STATUS_UNREAL = 610,
  STATUS_SUBSPACE = 615,
  STATUS_TANARUS = 620,
  STATUS_FIRETEAM = 630,
};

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
  const char* listIcon;  // a contact's icon in the list; null where a contact never shows it
  const char* trayIcon;
  const char* trayTip;   // "%ld" is the member number
};

// Null for a code that is not in the table.
const StatusInfo* FindStatus(uint16_t code);

// Games whose servers a friend's client can tell about (their game information).
inline bool HasGameInformation(uint16_t code) { return code == STATUS_QUAKE2 || code == STATUS_SUBSPACE; }

}  // namespace kav
