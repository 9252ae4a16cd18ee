// The client's main window as a service to the libraries in its process, and the names of its
// numbers: message numbers, timer ids, status codes and command ids. The command ids are also
// the ids of the string-table texts that name them, so the resource script includes this file
// too: the resource compiler sees only the #defines, the code sees the rest as well.
#ifndef KAV_PROTO_MAINMSG_H
#define KAV_PROTO_MAINMSG_H

// Window class and single-instance mutex name.
#define KAV_MAIN_CLASS "KAV1"

// Commands of the main window: hotspots, menu items, keys.
#define CMD_MAIN_MENU 1
#define CMD_STATUS_MENU 2
#define CMD_SCROLL_UP 3
#define CMD_SCROLL_DOWN 4
#define CMD_MEMBER_NUMBER 5
#define CMD_HIDE 6
#define CMD_EXIT 7
#define CMD_AD 8
// Status commands: ask for a change rather than naming a code.
#define CMD_STATUS_ONLINE 9
#define CMD_STATUS_OFFLINE 10
#define CMD_STATUS_AWAY 11
#define CMD_STATUS_NA 12
#define CMD_ABOUT 13
#define CMD_WINDOW_MENU 14
#define CMD_ON_TOP 15
#define CMD_ADD_USERS 16
#define CMD_SKINS_MENU 17
#define CMD_DOCK_MENU 18
#define CMD_DOCK_LEFT 19
#define CMD_DOCK_RIGHT 20
#define CMD_UNDOCK 21
// Contact commands: the contact list library acts on its command target.
#define CMD_CONTACT_MESSAGE 22
#define CMD_CONTACT_DELETE 23
#define CMD_CONTACT_PING 24
#define CMD_CONTACT_ADD 25
#define CMD_CONTACT_CHAT 26
#define CMD_GAME_MENU 27
#define CMD_SYSTEM_EVENTS 28
#define CMD_UNREAL_MENU 29
#define CMD_QUAKE_MENU 30
#define CMD_QUAKE2_MENU 31
#define CMD_SUBSPACE_MENU 32
#define CMD_TANARUS_MENU 33
#define CMD_GAME_PREFERENCES 34
#define CMD_SERVER_ADD 35
#define CMD_SERVER_DELETE 36
#define CMD_SCAN 37
#define CMD_AUTO_SEARCH 38
#define CMD_QUAKE_LAUNCH 39
#define CMD_QUAKE_LOCATION 40
#define CMD_SUBSPACE_LAUNCH 41
#define CMD_SUBSPACE_LOCATION 42
#define CMD_UNREAL_LAUNCH 43
#define CMD_UNREAL_LOCATION 44
#define CMD_TANARUS_LAUNCH 45
#define CMD_TANARUS_LOCATION 46
#define CMD_QUAKE2_LAUNCH 47
#define CMD_QUAKE2_LOCATION 48
#define CMD_CONTACT_QUAKE2_INFO 49
#define CMD_VIEW_MENU 50
#define CMD_VIEW_ONLINE 51
#define CMD_VIEW_OFFLINE 52
#define CMD_VIEW_ALL 53
#define CMD_PREFERENCES_MENU 54
#define CMD_CONTACT_SUBSPACE_INFO 55
#define CMD_CONTACT_EMAIL 56
#define CMD_CONTACT_FILE 57
#define CMD_FIRETEAM_LAUNCH 58
#define CMD_FIRETEAM_LOCATION 59
#define CMD_FIRETEAM_MENU 60
#define CMD_CONTACT_INFO 61
#define CMD_CONTACT_LOG 62
#define CMD_CONTACT_IGNORE 63
#define CMD_CONTACTS_ONLY 64
#define CMD_SHARE_EMAIL 65
#define CMD_SERVER_CHOICE 66
// Skin items of the main menu: the first skin's command; the skin's number is added to it.
#define CMD_FIRST_SKIN 5000

#ifndef RC_INVOKED
#include <cstdint>

#include "proto/status.h"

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
  MM_PEER_KEY_WANTED = 1076,   // wParam: ask the server for this member's address and key
  MM_PEER_KEY_REFUSED = 1077,  // wParam: this member's peer proved a key the server did not vouch for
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

#endif  // RC_INVOKED

#endif  // KAV_PROTO_MAINMSG_H
