// The client's main window as a service to the libraries in its process: message numbers,
// timer ids and status codes. Portable (numbers only).
#pragma once
#include <cstdint>

// Window class and single-instance mutex name.
#define KAV_MAIN_CLASS "KAV1"

enum : unsigned {
  MM_TRAYNOTIFY = 1025,
  MM_MESSAGEBOX = 1029,
  MSG_INIT = 1029,  // modeless dialogs of the libraries receive their record with this
  MM_STATUSCHANGED = 1031,
  MM_CONNECTRESULT = 1032,
  MM_APPBARNOTIFY = 1033,
  MM_GETSTATUS = 1034,
  MM_GETMEMBERNUMBER = 1035,
  MM_GETSERVERSOCKET = 1037,
  MM_SEND1335 = 1038,
  MM_JOINGAME = 1041,
  MM_GETGAMEINFO = 1043,
  MM_READMORE = 1073,  // the session's next turn of reading server packets
  MM_SERVERSOCKET = 1074,
};

enum : unsigned {
  TIMER_BALLOON = 10,
  TIMER_AD = 20,
  TIMER_STARTDOCK = 30,
  TIMER_RECONNECT = 40,
  TIMER_KEEPALIVE = 50,
  TIMER_TRAYFLASH = 60,
  TIMER_GAMEWATCH = 70,
};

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

// Status commands: ask for a change rather than naming a code.
enum : uint16_t {
  CMD_STATUS_ONLINE = 9,
  CMD_STATUS_OFFLINE = 10,
  CMD_STATUS_AWAY = 11,
  CMD_STATUS_NA = 12,
};
