// rollo.dll: the contact list and its events. The client and the other libraries call these
// plain C exports (undecorated names on 32 and 64 bit alike, rollo.def). Records passed in
// belong to the caller; rollo copies what it keeps. Sockets cross as the platform's SOCKET.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include "proto/records.h"
#include "proto/rollo_records.h"

#if defined(ROLLO_BUILD)
#define ROLLO_API __declspec(dllexport)
#elif defined(ROLLO_STATIC)
#define ROLLO_API
#else
#define ROLLO_API __declspec(dllimport)
#endif

constexpr int kRolloIsIgnored = 20;
// DU_GetVar's `which` for an entry's nickname (zero-terminated within its 21 bytes).
constexpr unsigned long kRolloNick = 25;

extern "C" {

// The client's main window: rollo asks it for the own status, member number, server socket
// and game, and invalidates the contact pane in it.
ROLLO_API void DU_Init(void* hostWindow);

// Adds a contact unless its number is listed. Outside loading the contact is pinged, its
// information and address are asked from the server and list.dat is written.
ROLLO_API void DU_AddUser(USER_INFO_STRUCT info, bool loading);
// 0 all entries, 1 online entries, 2 offline entries; anything else shows all.
ROLLO_API void DU_View(int mode);
// Number 0: the command target among the shown rows. which 5: the temporary flag (one
// byte); which 10: the status (unsigned 16-bit); which 15: the IPv4 address (4 bytes, network
// byte order, 0 while unknown); which 25 (kRolloNick): the nickname. Null for anything else.
ROLLO_API char* DU_GetVar(unsigned long number, unsigned long which);
// which 5: the temporary flag; which 20 (kRolloIsIgnored): on the ignore list; which above
// 1000: whether the status is which - 1000.
ROLLO_API bool DU_IsVar(unsigned long number, int which);

// Presence.
ROLLO_API void DU_StartPingThread();
ROLLO_API void DU_StopPingThread();
// Asks the server for every contact's address on `socket`: the first requests at once, the
// rest from the calling thread's message loop (a timer), so a long list never stalls it.
ROLLO_API void DU_RefreshIP(SOCKET socket);
ROLLO_API void DU_IPInfo(IP_INFO_STRUCT* report);
ROLLO_API void DU_Info(unsigned long number, in_addr address, unsigned short status, bool reply);
ROLLO_API void DU_StatusChange(unsigned long fromNumber, bool notOffline);
ROLLO_API void DU_Query(unsigned long number);
ROLLO_API void DU_Offline();

// Events. `record` is an EVENT_PACKET_STRUCT of `size` bytes; `stored` marks the server's
// relayed events. Sender 0 is the server ("KAV Server"), accepted only when `stored`.
ROLLO_API void DU_NewEvent(char* record, int size, SOCKET socket, in_addr peer, bool stored);
// iconName holds at least 100 bytes, caption at least 64.
ROLLO_API bool DU_EventIcon(bool blinkOn, char* iconName, char* caption);
// Shows the next pending event: the server's own first, then the contacts' in list order.
// An invitation or file offer whose library is missing is dropped (its connection closed)
// and a message whose window is missing stays pending; either way the next event is tried.
// False when no event was shown.
ROLLO_API bool DU_DoNextEvent();
// The same for the server's own events only; false when none waits.
ROLLO_API bool DU_DoSystemEvent();
ROLLO_API void DU_UserEvent();
ROLLO_API void DU_KillEvent(void* event);

// Appends one message to the contact's communication log.
ROLLO_API void DU_LogMsg(USER_INFO_STRUCT contact, char* text, int length, bool outgoing);

// The server's member information (1100): the contact it names takes its number, e-mail and
// names, and every open information window of that contact shows them. The record belongs
// to the caller; it is cleaned in place for display.
ROLLO_API void DW_GotInfoRes(SEARCH_INFO_STRUCT* info);

// The contact pane, laid out in the host's client coordinates. rollo does not erase the
// background; `surface` is the host's device context (HDC).
ROLLO_API void DU_Paint(void* surface, RECT pane);
// The pointer is at (x, y); updates the hover and pressed rows of `pane`.
ROLLO_API void DU_Hilight(int x, int y, RECT pane);
// Scroll the pane by one row.
ROLLO_API void DU_Up();
ROLLO_API void DU_Down();
// Balloon help for the row under the pointer: the framework's balloon window, or null.
ROLLO_API void* DU_Balloon();
// Marks the row under the pointer as the command target; true when there is one.
ROLLO_API bool DU_RClick();
// Runs a contact command (the client's menu ids 22 to 62) on the command target.
ROLLO_API void DU_RCommand(unsigned short command);

// The away-message editor for 400 (away) or 500 (extended away): 10 when the member
// confirmed, 50 when he cancelled.
ROLLO_API int DU_EditAway(unsigned short status);
// Shows news.dat when there is one.
ROLLO_API void DU_ShowNews();

// Keeps a copy of `info` as the game information of the contact with this member number
// (0: the member's own number); nothing happens when no such contact is listed.
ROLLO_API void DU_GameInfo(GAME_INFO* info, unsigned long number);

}  // extern "C"
