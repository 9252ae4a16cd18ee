// The game launcher's pieces that are not the session's: the location dialog, the game
// launch menu and its commands, and the reading of a running SubSpace client.
#pragma once
#include <windows.h>

#include "proto/rollo_records.h"

class CSession;

// Asks for a game's program (launch or location command, or status code); false when
// cancelled or not a game.
bool ChooseLocation(unsigned code);

// The game launch menu below the point (the hotspot's bottom-left corner, or the cursor).
void GameLaunchMenu(HWND window, const RECT* from);

// Commands 37, 39 to 48, 58 and 59.
void GameCommand(CSession& session, HWND window, unsigned command);

// Refreshes the zone text and the player name of `block` from the running SubSpace client;
// the block keeps its content when there is none or it cannot be read.
void RefreshSubSpace(GAME_INFO* block);

// Where the fake SubSpace client of the tests and the real one keep their texts.
constexpr uintptr_t kSubSpaceZoneAddress = 0x004AC948;
constexpr uintptr_t kSubSpacePlayerAddress = 0x004AC9C8;
constexpr size_t kSubSpacePlayerSize = 24;
