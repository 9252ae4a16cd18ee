// The contact pane without the platform: how each row is drawn, how the pointer changes the
// rows' flags, how far the pane may scroll, the balloon text, and which e-mail addresses are
// handed to the shell. The Win32 side only carries out what these decide.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "roster/contacts.h"

namespace rollo {

// Colours laid out as the platform's COLORREF (0x00BBGGRR), so the shell passes them as is.
using Colour = uint32_t;
constexpr Colour Rgb(uint32_t r, uint32_t g, uint32_t b) { return r | (g << 8) | (b << 16); }
constexpr Colour kRed = Rgb(255, 0, 0);
constexpr Colour kGreen = Rgb(0, 255, 0);
constexpr Colour kYellow = Rgb(255, 255, 0);
constexpr Colour kWhite = Rgb(255, 255, 255);
constexpr Colour kBlack = Rgb(0, 0, 0);

// The pane's three solid brushes.
enum class Brush { kRedFill, kYellowFill, kGreenFill };

constexpr int32_t kPingBarWidth = 25;

// Rows whose whole height fits in the pane.
int RowsThatFit(const PaneRect& pane);

// The parts of one row.
PaneRect IconArea(const PaneRect& row);    // repainted when the icon blinks
PaneRect NickRect(const PaneRect& row);
PaneRect PingBarArea(const PaneRect& row);

// The status icon's name, null for a status without one.
const char* StatusIcon(uint16_t status);

struct PingBar {
  bool shown = false;
  PaneRect rect;  // the part to fill
  Brush brush = Brush::kGreenFill;
};
// Drawn only for an online contact that has answered a ping.
PingBar PingBarOf(const PaneRect& row, bool answered, uint16_t status, uint32_t roundTrip);

// Everything needed to draw one row, in drawing order: halo, pressed fill, icon, ping bar,
// nickname.
struct RowLook {
  PaneRect row;
  PaneRect nickRect;
  int32_t iconX = 0, iconY = 0;  // 16 x 16
  const char* icon = nullptr;    // icon name, null: none
  bool halo = false;
  Colour haloColour = kWhite;    // the outer ring; the inner ring is black
  bool pressedFill = false;      // red rounded rectangle over the row
  Colour textColour = kGreen;
  PingBar bar;
  char nick[sizeof(USER_INFO_STRUCT::nick)] = {};
};
RowLook RowLookOf(const CUser& user, const PaneRect& row);

// Inclusive on all four sides, the row's height being 20.
bool PointInRow(const PaneRect& row, int x, int y);

// One row's hover and pressed flags for the pointer; true when the row must be repainted.
bool TrackPointer(bool* hover, bool* pressed, bool buttonDown, bool inside);

// The scroll offset after the clamp: lowered while the rows shown, and one more, would still
// fit in the pane, so that scrolling never leaves a free row at the bottom.
int ClampScroll(int scroll, size_t visibleEntries, const PaneRect& pane);

// "nick (KAV#: n)" and the last ping time, or "N/A (Offline)" before any ping answered.
std::string BalloonText(const CUser& user);

// An address the shell may be given inside a mailto: URL: one '@', a local part of letters,
// digits and ". _ + -", a dotted domain of letters, digits and '-'. Anything that would add
// URL headers, quotes, blanks or control characters is refused.
bool WellFormedEmail(const char* email, size_t size);

// The question before a contact is removed from the list.
std::string DeleteQuestion(const USER_INFO_STRUCT& contact);

constexpr const char* kNoEmailText =
    "User did not enter a valid email address.\n\nYou may want to try to refresh this users information.";
constexpr const char* kEmailFailedFormat = "There was an error launching email program to send email to: %s";

// Contact commands: the client's menu ids.
enum : uint16_t {
  CMD_MESSAGE = 22,
  CMD_DELETE = 23,
  CMD_PING = 24,
  CMD_ADD_TO_LIST = 25,
  CMD_CHAT = 26,
  CMD_QUAKE2_INFO = 49,
  CMD_SUBSPACE_INFO = 55,
  CMD_SEND_EMAIL = 56,
  CMD_FILE = 57,
  CMD_INFO = 61,
  CMD_COMM_LOG = 62,
  CMD_IGNORE = 63,  // toggles the contact on the ignore list
};

}  // namespace rollo
