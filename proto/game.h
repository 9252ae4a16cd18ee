// The game-information record as it crosses process and machine boundaries: read from a
// peer's raw answer or a notice, turned into the texts the dialogs show, and judged before
// its server is handed to a game's command line. Portable; KAV.exe compiles it too.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "proto/rollo_records.h"

namespace proto {

// The 320 bytes of a GAME_INFO, field by field: every text cut to its field and terminated.
// False (and *out zeroed) when fewer than 320 bytes are given; bytes past 320 are ignored.
bool ReadGameInfo(const void* bytes, size_t size, GAME_INFO* out);

// An address as the record holds it (network byte order in memory) in dotted decimal.
std::string DottedAddress(uint32_t networkOrder);

// A server a game may be pointed at: a unicast IPv4 address (not 0.x.x.x, not multicast or
// broadcast) and a port from 1 to 65535.
bool JoinableServer(const GAME_INFO& info);

// Which game information dialog a contact's status opens.
enum class GameDialog { kNone, kQuake2, kSubSpace };
GameDialog GameDialogFor(uint16_t status);

// The texts of the dialogs' game fields.
struct GameTexts {
  std::string server;   // server name (SubSpace: zone information)
  std::string address;  // "a.b.c.d:port"
  std::string game;     // game name (SubSpace: player name)
  std::string map;
  std::string users;    // "players/max"
};
GameTexts TextsOf(const GAME_INFO& info);

}  // namespace proto
