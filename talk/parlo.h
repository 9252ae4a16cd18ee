// parlo.dll: person-to-person chat between two members' clients over a direct TCP connection.
// DC_SendInvite opens the inviting dialog for a contact; DC_ShowInvite shows a queued
// invitation (event 1115) and answers it on the connection it came on; an accepted
// invitation becomes a live key-by-key chat window on both sides. DC_SendFiles and
// DC_ShowFile do the same for file offers, which become a transfer window on both sides.
//
// Plain C exports with undecorated names on 32 and 64 bit alike (parlo.def); call them on the
// thread that runs the message loop: every window is a modeless dialog living on it.
//
// Windows, as tests in other processes find them (all top-level), by class: "KAVSendChat"
// (inviting), "KAVGotChat" (answering), "KAVChat" (chat), "KAVSendFile" (send files),
// "KAVGotFile" (received offer), "KAVFile" (transfer), "KAVFileDone" (finished). Their control
// ids are in talk/parlo_ids.h, grouped by window.
#pragma once
#include <winsock2.h>
#include <windows.h>

#include <cstdint>

#include "proto/records.h"
#include "proto/rollo_records.h"
#include "talk/parlo_ids.h"

#if defined(PARLO_BUILD)
#define PARLO_API __declspec(dllexport)
#else
#define PARLO_API __declspec(dllimport)
#endif

class CConnection;

// TCP port of every member's client for direct connections.
constexpr unsigned short PEER_PORT = 2655;

// Private window messages of parlo's windows (MSG_INIT is the libraries' common 1029).
enum : UINT {
  MSG_CLOSE = 1030,        // close the window and free its record
  MSG_XFER_PACKET = 1031,  // lParam: the whole PACKET_DATA of a transfer or file-list packet
  MSG_CONNECTED = 1032,    // DS_ConnectPeer's outcome: wParam result (>= 1000 connected), lParam socket
  MSG_SUBMIT = 1044,       // Ctrl+Enter in an input pane; wParam 10
  MSG_SOCKET = 1074,       // socket event: lParam low word event (1 read, 32 close), high word error
};
// Command sent to a chat or transfer window when the other side closed the connection.
constexpr int ID_PEER_CLOSED = 100;

// The record of one inviting dialog, made by DC_SendInvite and freed when the dialog closes.
struct SEND_INVITE_STRUCT {
  USER_INFO_STRUCT member;
  uint32_t ownNumber;
  void* ownerWindow;  // kept, not used
  CConnection* connection;  // null until Invite is pressed
};

// Handed to a new chat window, which owns and frees it.
struct CHAT_SESSION_STRUCT {
  USER_INFO_STRUCT member;
  uintptr_t socket;
  CConnection* connection;  // with what was read past the acceptance, or null: the chat window makes its own
};

extern "C" {

// Opens a new inviting dialog for `member` (copied). Nothing shows when it cannot be made.
PARLO_API void DC_SendInvite(USER_INFO_STRUCT member, unsigned long ownNumber, void* ownerWindow);

// Shows a received invitation. `info` is copied at once; `event` is owned from now on, with
// the connection in info->socket, and goes back through DU_KillEvent exactly once, when the
// invitation has been answered. While an answering dialog for the same sender is open, a
// further invitation from that sender is declined at once.
PARLO_API void DC_ShowInvite(GOT_CHAT_INFO_STRUCT* info, void* event);

// Opens a send-files dialog for `member` (copied). Nothing shows when it cannot be made.
PARLO_API void DC_SendFiles(USER_INFO_STRUCT member, unsigned long ownNumber, void* ownerWindow);
// Shows a received file offer (event 1120). `info` is copied at once; `event` is owned from
// now on, with the connection in info->socket, and goes back through DU_KillEvent exactly
// once, when the offer has been answered.
PARLO_API void DC_ShowFile(GOT_CHAT_INFO_STRUCT* info, void* event);

}  // extern "C"
