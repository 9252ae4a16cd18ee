/*
 * Maps status codes and command ids to games through one constant table, and builds the launch
 * menu from a separate list with its own order, so a new game needs an entry in each. The other
 * functions decide from their arguments alone and keep nothing between calls. They refuse with
 * false or null, which the caller has to check before using a result.
 */
#include "client/games.h"

#include <cstring>

#include "proto/mainmsg.h"
#include "proto/game.h"

namespace kav {

const GameRow kGames[kGameCount] = {
    {"Quake II", STATUS_QUAKE2, CMD_QUAKE2_LAUNCH, CMD_QUAKE2_LOCATION, CMD_QUAKE2_MENU, "Quake2"},
    {"Quake", STATUS_QUAKE, CMD_QUAKE_LAUNCH, CMD_QUAKE_LOCATION, CMD_QUAKE_MENU, "Quake"},
    {"Unreal", STATUS_UNREAL, CMD_UNREAL_LAUNCH, CMD_UNREAL_LOCATION, CMD_UNREAL_MENU, "Unreal"},
    {"Subspace", STATUS_SUBSPACE, CMD_SUBSPACE_LAUNCH, CMD_SUBSPACE_LOCATION, CMD_SUBSPACE_MENU, "Subspace"},
    {"Tanarus", STATUS_TANARUS, CMD_TANARUS_LAUNCH, CMD_TANARUS_LOCATION, CMD_TANARUS_MENU, "Tanarus"},
    {"Fireteam", STATUS_FIRETEAM, CMD_FIRETEAM_LAUNCH, CMD_FIRETEAM_LOCATION, CMD_FIRETEAM_MENU, "Fireteam"},
};

const GameRow* GameOf(unsigned code) {
  for (const GameRow& g : kGames) {
    // The submenu id is not compared, so 31, Quake II's submenu, finds no row.
    if (code == g.status || code == static_cast<unsigned>(g.launch) || code == static_cast<unsigned>(g.location)) {
      return &g;
    }
  }
  return nullptr;
}

namespace {
MenuItem Item(int id) {
  MenuItem m;
  m.id = id;
  return m;
}
MenuItem Submenu(int id, std::initializer_list<int> items) {
  MenuItem m = Item(id);
  m.data = ITEM_SUBMENU;
  for (int i : items) m.submenu.push_back(Item(i));
  return m;
}
}  // namespace

Menu GameMenu() {
  return {
      Submenu(CMD_GAME_PREFERENCES, {CMD_SERVER_ADD, CMD_AUTO_SEARCH}),
      Submenu(CMD_UNREAL_MENU, {CMD_UNREAL_LOCATION, CMD_UNREAL_LAUNCH}),
      Submenu(CMD_QUAKE_MENU, {CMD_QUAKE_LOCATION, CMD_QUAKE_LAUNCH}),
      Submenu(CMD_QUAKE2_MENU, {CMD_QUAKE2_LOCATION, CMD_QUAKE2_LAUNCH, CMD_SCAN, CMD_SERVER_DELETE}),
      Submenu(CMD_SUBSPACE_MENU, {CMD_SUBSPACE_LOCATION, CMD_SUBSPACE_LAUNCH}),
      Submenu(CMD_TANARUS_MENU, {CMD_TANARUS_LOCATION, CMD_TANARUS_LAUNCH}),
      Submenu(CMD_FIRETEAM_MENU, {CMD_FIRETEAM_LOCATION, CMD_FIRETEAM_LAUNCH}),
  };
}

bool JoinArguments(const GAME_INFO& info, uint16_t status, std::string* out) {
  // Cleared before any check, so a refusal cannot leave an earlier server's arguments behind.
  out->clear();
  if (status == STATUS_SUBSPACE) return true;
  if (status != STATUS_QUAKE2) return false;
  if (!proto::JoinableServer(info)) return false;
  // Only the address and the number reach the command line, never a text from the record.
  *out = "+connect " + proto::DottedAddress(info.address) + ":" + std::to_string(info.port);
  return true;
}

bool SplitProgramPath(const std::string& path, std::string* dir, std::string* file) {
  const size_t slash = path.find_last_of("\\/");
  // Without a separator the folder is empty and the whole path is the file. "C:\Games\" gives
  // start 9, equal to its length, and is refused.
  const size_t start = slash == std::string::npos ? 0 : slash + 1;
  if (start >= path.size()) return false;
  *dir = path.substr(0, start);
  *file = path.substr(start);
  return true;
}

const char* WatchedWindowClass(uint16_t status, uint32_t now, uint32_t lastLaunch) {
  if (status != STATUS_QUAKE2 && status != STATUS_SUBSPACE) return nullptr;
  // A launch at 0xFFFFF000 seen at 4000 is 4096 + 4000 = 8096 ms old, still too recent.
  if (now - lastLaunch < kGameGraceMs) return nullptr;  // unsigned: right across the tick wrap
  return status == STATUS_QUAKE2 ? "Quake 2" : "SubSpaceClass";
}

bool ReadGameNotice(uintptr_t tag, const void* data, size_t size, GAME_INFO* block) {
  if (tag != kGameNoticeTag || data == nullptr) return false;
  // Read into a local first: a refused record leaves the caller's block untouched.
  GAME_INFO read;
  if (!proto::ReadGameInfo(data, size, &read)) return false;
  *block = read;
  return true;
}

std::string WatchedTitle(const std::string& title, size_t max) {
  static const char kMark[] = " [KAV]";
  constexpr size_t kMarkLength = sizeof kMark - 1;
  // A max below 6 would make the subtraction below wrap around.
  if (title.find("[KAV]") != std::string::npos || max < kMarkLength) return title;
  return title.substr(0, max - kMarkLength) + kMark;
}

}  // namespace kav
