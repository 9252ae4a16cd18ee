// enrol.dll: the account wizards. The client opens the registration wizard when the server
// greets it without a member number, and hands the server's wizard replies to DZ_Message.
//
// Plain C exports with undecorated names on 32 and 64 bit alike (enrol.def), __cdecl.
// Sockets are the platform's SOCKET, which is pointer-sized (UINT_PTR), so a 64-bit
// socket value is never cut.
#pragma once

#include <windows.h>

#include "proto/records.h"
#include "proto/packet.h"

#ifdef ENROL_BUILD
#define ENROL_API __declspec(dllexport)
#else
#define ENROL_API __declspec(dllimport)
#endif
#define ENROL_CALL __cdecl

extern "C" {

// Runs the registration wizard modally over `parent` and sends the signup over `socket`.
// TRUE when it ended through Finish: *record then holds the whole registration record
// (`number` and `password` are what the caller signs in with). FALSE when cancelled, when a
// registration wizard is already open (returned at once, nothing shown) or when record is
// null; *record is untouched then.
ENROL_API BOOL ENROL_CALL DZ_Signup(HWND parent, USER_INFO_STRUCT* record, UINT_PTR socket);

// The server the registration wizard runs on (DZ_SignupOn), which its first page offers to
// change: host and port as KAV.ini [Server] holds them, and the key pin ("" for the system's roots).
struct DZ_SERVER {
  char host[100];
  unsigned short port;
  char key[100];
};
enum { DZ_CANCELLED = 0, DZ_FINISHED = 1, DZ_SERVER_CHOSEN = 2 };

// DZ_Signup, with the server on its first page. DZ_SERVER_CHOSEN: the member chose another
// server there, which answered as a KAV server; server->host and port name it, and the caller
// connects there (the wizard starts again at that server's greeting).
ENROL_API int ENROL_CALL DZ_SignupOn(HWND parent, USER_INFO_STRUCT* record, UINT_PTR socket, DZ_SERVER* server);

// Runs the search wizard modally over `parent`: one search at a time is sent over `socket`
// (1230), the results (1235, 1240 through DZ_Message) are listed, and the members the user
// adds go to rollo's DU_AddUser. TRUE when it ended through Finish; FALSE when cancelled or
// when a search wizard is already open (returned at once, nothing shown).
ENROL_API BOOL ENROL_CALL DZ_Find(HWND parent, UINT_PTR socket);

// The "KAV Server" dialog, modal over `parent`: the server's name or address and port, shown
// as `host` and `*port` hold them. OK checks the server as the client would reach it (TLS,
// against `key`, the hex SHA-256 pin, or the system's roots when it is empty or null, then
// KAV's greeting) and closes only once it answered; host and *port then hold the choice.
// FALSE when cancelled.
ENROL_API BOOL ENROL_CALL DZ_ChooseServer(HWND parent, char* host, int hostSize, unsigned short* port,
                                          const char* key);

// Every server packet of types 1200 to 1300. The signup answer (1205) goes synchronously to
// the registration wizard's sending page while that page exists; search results (1235,
// 1240) to the search wizard's results page likewise; anything else is ignored, as is a
// packet whose page does not exist. `socket` is not used.
ENROL_API void ENROL_CALL DZ_Message(PACKET_DATA packet, UINT_PTR socket);

}  // extern "C"
