// The six games the client starts: their table, the game launch menu, the command line that
// joins a server, where a chosen program's folder ends, which window shows a game still runs,
// and the scanner's notice. Portable: the Win32 side starts programs and looks for windows.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "client/menus.h"
#include "proto/rollo_records.h"

namespace kav {

struct GameRow {
  const char* section;  // settings section, also the game's name in messages
  uint16_t status;
  int launch;    // launch command
  int location;  // location ("Preferences") command
  int submenu;   // its submenu in the game launch menu
  const char* icon;
};
constexpr size_t kGameCount = 6;
extern const GameRow kGames[kGameCount];

// The row of a status code, a launch command or a location command; null for anything else.
const GameRow* GameOf(unsigned code);

// The game launch menu, top to bottom.
Menu GameMenu();

// Arguments for joining the server in `info`: "+connect a.b.c.d:port" for Quake II, none for
// the other games. False when the game is not one that joins (600 or 615) or, for Quake II,
// when the record does not name a joinable server: then nothing is started.
bool JoinArguments(const GAME_INFO& info, uint16_t status, std::string* out);

// A chosen program's full path split into its folder (ending with the separator) and its
// file name; false when there is no file name after the last separator.
bool SplitProgramPath(const std::string& path, std::string* dir, std::string* file);

// The window class whose top-level window shows that the game being played still runs, when
// this game-watch tick should look; null when it should not (no watched game, or within 10 s
// of the client's own last launch).
constexpr uint32_t kGameGraceMs = 10000;
const char* WatchedWindowClass(uint16_t status, uint32_t now, uint32_t lastLaunch);

// The scanner's copy-data notice: tag 1000 with a GAME_INFO. Shorter data is refused (the
// block keeps what it held), longer data is read for its first 320 bytes.
constexpr uintptr_t kGameNoticeTag = 1000;
bool ReadGameNotice(uintptr_t tag, const void* data, size_t size, GAME_INFO* block);

// The SubSpace window's title once the client has read it: "%s [KAV]" the first time, the
// same title afterwards (the result equals `title` when nothing is to change). The client reads
// at most kTitleMax characters of a title, so the marked title is cut to fit them: read back,
// it still shows its mark and is not marked again.
constexpr size_t kTitleMax = 255;
std::string WatchedTitle(const std::string& title, size_t max = kTitleMax);

}  // namespace kav
