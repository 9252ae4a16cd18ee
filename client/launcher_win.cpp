// Starting games, the location dialog, the game launch menu, joining a friend's server, the
// scanner's notice, the watch for a game's end and the reading of a running SubSpace client.
#include "client/launcher_win.h"

#include <shellapi.h>

#include <cstring>
#include <string>

#include "client/games.h"
#include "client/kav_win.h"
#include "client/popupmenu_win.h"
#include "client/session_win.h"
#include "common/program_win.h"
#include "client/title_win.h"
#include "common/error.h"
#include "common/ini.h"
#include "proto/mainmsg.h"
#include "scanner/scout.h"

namespace {

GAME_INFO& Block(uint8_t (&bytes)[320]) { return *reinterpret_cast<GAME_INFO*>(bytes); }

bool Setting(const char* section, const char* key, char* buffer, int size) {
  buffer[0] = '\0';
  return Settings().GetString(section, key, buffer, size);
}

}  // namespace

bool ChooseLocation(unsigned code) {
  const kav::GameRow* game = kav::GameOf(code);
  if (game == nullptr) return false;
  char title[64];
  snprintf(title, sizeof title, "Choose %s Location", game->section);
  char dir[260] = {}, file[260] = {};
  Setting(game->section, "Dir", dir, 256);
  Setting(game->section, "File", file, 256);
  const std::string chosen = AskForProgram(g_mainWindow, title, dir, file);
  if (chosen.empty()) return false;
  std::string folder, program;
  if (!kav::SplitProgramPath(chosen, &folder, &program)) return false;
  Settings().SetString(game->section, "File", program.c_str());
  Settings().SetString(game->section, "Dir", folder.c_str());
  return true;
}

bool CSession::Launch(unsigned code, const char* arguments) {
  const kav::GameRow* game = kav::GameOf(code);
  if (game == nullptr) return false;
  char dir[260], file[260];
  if (!Setting(game->section, "Dir", dir, sizeof dir) && !ChooseLocation(code)) return false;
  Setting(game->section, "Dir", dir, sizeof dir);
  if (!Setting(game->section, "File", file, sizeof file)) snprintf(file, sizeof file, "NONE");
  const bool none = arguments == nullptr || arguments[0] == '\0';
  const HINSTANCE started = ShellExecuteA(g_mainWindow, "open", file, none ? nullptr : arguments,
                                          dir[0] ? dir : nullptr, SW_SHOWNORMAL);
  if (reinterpret_cast<INT_PTR>(started) <= 32) {
    Errors().ShowError("Error launching (%s)", game->section);
    return false;
  }
  gameStartTime_ = GetTickCount();
  SetStatus(game->status);
  return true;
}

void CSession::JoinGame(const void* info, uint16_t game) {
  // Any process may send the message: the record is copied only from readable memory.
  uint8_t bytes[sizeof gameInfo_];
  SIZE_T got = 0;
  if (info == nullptr || !ReadProcessMemory(GetCurrentProcess(), info, bytes, sizeof bytes, &got) ||
      got != sizeof bytes) {
    return;
  }
  GAME_INFO read;
  if (!kav::ReadGameNotice(kav::kGameNoticeTag, bytes, sizeof bytes, &read)) return;
  std::string arguments;
  if (!kav::JoinArguments(read, game, &arguments)) return;
  memcpy(gameInfo_, &read, sizeof gameInfo_);
  Launch(game, arguments.c_str());
}

bool CSession::OnGameNotice(const COPYDATASTRUCT* data) {
  if (data == nullptr) return false;
  GAME_INFO read;
  if (!kav::ReadGameNotice(data->dwData, data->lpData, data->cbData, &read)) return false;
  memcpy(gameInfo_, &read, sizeof gameInfo_);
  // The scanner sends this as soon as it has asked the shell to start the game, before the
  // game has opened its window: the same grace period as the client's own launch keeps the
  // next watch tick from taking a game that is still starting for one that has ended.
  gameStartTime_ = GetTickCount();
  SetStatus(STATUS_QUAKE2);
  return true;
}

void CSession::OnGameWatch(HWND window) {
  const char* windowClass = kav::WatchedWindowClass(status_, GetTickCount(), gameStartTime_);
  if (windowClass == nullptr || FindWindowA(windowClass, nullptr) != nullptr) return;
  SetStatus(CMD_STATUS_ONLINE);
  InvalidateRect(window, nullptr, TRUE);
}

const void* CSession::GameInfo() {
  if (status_ == STATUS_SUBSPACE) RefreshSubSpace(&Block(gameInfo_));
  return Block(gameInfo_).serverName[0] != '\0' ? gameInfo_ : nullptr;
}

void RefreshSubSpace(GAME_INFO* block) {
  HWND window = FindWindowA("SubSpaceClass", nullptr);
  if (window == nullptr) return;
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  HANDLE process = OpenProcess(PROCESS_VM_READ, FALSE, pid);
  if (process == nullptr) return;
  char title[kav::kTitleMax + 1] = {};
  GetWindowTextA(window, title, sizeof title);
  char zone[sizeof block->serverName] = {};
  char player[kSubSpacePlayerSize] = {};
  SIZE_T zoneRead = 0, playerRead = 0;
  const bool read =
      ReadProcessMemory(process, reinterpret_cast<LPCVOID>(kSubSpaceZoneAddress), zone, sizeof zone, &zoneRead) &&
      zoneRead == sizeof zone &&
      ReadProcessMemory(process, reinterpret_cast<LPCVOID>(kSubSpacePlayerAddress), player, sizeof player,
                        &playerRead) &&
      playerRead == sizeof player;
  CloseHandle(process);
  if (!read) return;
  zone[sizeof zone - 1] = '\0';
  memcpy(block->serverName, zone, sizeof zone);
  memset(block->gameName, 0, sizeof block->gameName);
  memcpy(block->gameName, player, sizeof player);  // 24 bytes into a 100-byte field: still ended
  const std::string marked = kav::WatchedTitle(title);
  if (marked != title) SetForeignTitle(window, marked.c_str());
}

void GameLaunchMenu(HWND window, const RECT* from) {
  auto menu = BuildMenu(kav::GameMenu());
  if (from != nullptr) {
    menu->Track(window, from->left, from->bottom, 0);
  } else {
    menu->Track(window, 0, 0, 0);
  }
}

void GameCommand(CSession& session, HWND window, unsigned command) {
  if (command == CMD_SCAN) {
    // Scanning needs no game; the scanner asks where Quake II is when a server is joined.
    DG_StartSpy(window, kGameQuake2);
    return;
  }
  const kav::GameRow* game = kav::GameOf(command);
  if (game == nullptr) return;
  if (static_cast<int>(command) == game->launch) {
    session.Launch(command, nullptr);
  } else {
    ChooseLocation(command);
  }
}
