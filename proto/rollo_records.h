// Records the contact list library exchanges with its callers, the display components and
// its own files. Portable: fixed-width integers, byte-packed, little-endian. The records that
// carry pointers (the two info records) are in-process only; their 32-bit layout is pinned
// where pointers are 32-bit and they simply widen on 64-bit.
#pragma once
#include <cstddef>
#include <cstdint>

#include "proto/records.h"

// Largest payload of an event record kept in a pending-message file; longer headers end
// the loading of that file, so longer messages are cut to this size when they arrive.
constexpr uint16_t kEventFileMaxLength = 2000;
// Longest message text, in characters, that members send (the end byte goes with it) and
// that arrives whole: it fills a pending-message record without its end byte.
constexpr uint16_t kMessageMaxText = kEventFileMaxLength;
// Largest text of a communication log record that readers accept.
constexpr uint32_t kLogMaxLength = 2040;
// Bytes of the away text sent back to a peer.
constexpr int kAwayReplySize = 250;

#pragma pack(push, 1)

// One game being played: the member's own, or the last one a contact reported.
struct GAME_INFO {
  uint32_t address;  // game server, network byte order
  int32_t port;
  char serverName[100];
  char mapName[100];
  char gameName[100];
  uint32_t ping;
  uint32_t maxPlayers;
  uint32_t players;
};

// Header of one record of a communication log; `length` text bytes and 4 zero bytes follow.
struct LOG_RECORD {
  uint32_t length;
  uint8_t direction;  // 0 incoming, 1 outgoing
  uint8_t zero[3];
  uint64_t time;      // FILETIME, UTC
};

// Handed to the message window component with a message or system message.
struct GOT_MSG_INFO_STRUCT {
  void* event;  // the CEvent being shown
  USER_INFO_STRUCT sender;
  uint16_t status;
  uint16_t secured;  // 1: it came over an encrypted peer connection
  uint32_t ownNumber;
  void* hostWindow;
  uintptr_t socket;  // always 0: messages carry no connection
  void* packet;      // the event's EVENT_PACKET_STRUCT
};

// Handed to the chat library with a chat invitation or a file offer.
struct GOT_CHAT_INFO_STRUCT {
  void* event;  // left zero; the chat library stores the event handle here itself
  USER_INFO_STRUCT sender;
  uint32_t ownNumber;
  void* hostWindow;
  uintptr_t socket;  // the connection the event came on; the chat library takes it over
  void* packet;
};

#pragma pack(pop)

static_assert(sizeof(GAME_INFO) == 320, "GAME_INFO is 320 bytes");
static_assert(offsetof(GAME_INFO, serverName) == 8, "serverName at 8");
static_assert(offsetof(GAME_INFO, mapName) == 108, "mapName at 108");
static_assert(offsetof(GAME_INFO, gameName) == 208, "gameName at 208");
static_assert(offsetof(GAME_INFO, ping) == 308, "ping at 308");
static_assert(offsetof(GAME_INFO, players) == 316, "players at 316");

static_assert(sizeof(LOG_RECORD) == 16, "LOG_RECORD header is 16 bytes");
static_assert(offsetof(LOG_RECORD, direction) == 4, "direction at 4");
static_assert(offsetof(LOG_RECORD, time) == 8, "time at 8");

static_assert(sizeof(void*) != 4 || sizeof(GOT_MSG_INFO_STRUCT) == 628, "GOT_MSG_INFO_STRUCT is 628 bytes");
static_assert(sizeof(void*) != 4 || offsetof(GOT_MSG_INFO_STRUCT, status) == 608, "status at 608");
static_assert(sizeof(void*) != 4 || offsetof(GOT_MSG_INFO_STRUCT, ownNumber) == 612, "own number at 612");
static_assert(sizeof(void*) != 4 || offsetof(GOT_MSG_INFO_STRUCT, hostWindow) == 616, "window at 616");
static_assert(sizeof(void*) != 4 || offsetof(GOT_MSG_INFO_STRUCT, packet) == 624, "packet at 624");
static_assert(offsetof(GOT_MSG_INFO_STRUCT, sender) == sizeof(void*), "sender follows the event");

static_assert(sizeof(void*) != 4 || sizeof(GOT_CHAT_INFO_STRUCT) == 624, "GOT_CHAT_INFO_STRUCT is 624 bytes");
static_assert(sizeof(void*) != 4 || offsetof(GOT_CHAT_INFO_STRUCT, ownNumber) == 608, "own number at 608");
static_assert(sizeof(void*) != 4 || offsetof(GOT_CHAT_INFO_STRUCT, hostWindow) == 612, "window at 612");
static_assert(sizeof(void*) != 4 || offsetof(GOT_CHAT_INFO_STRUCT, socket) == 616, "socket at 616");
static_assert(sizeof(void*) != 4 || offsetof(GOT_CHAT_INFO_STRUCT, packet) == 620, "packet at 620");
