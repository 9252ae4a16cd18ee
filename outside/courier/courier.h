// courier.dll: the instant-message windows. DM_Send opens a window to write a message to a
// member and sends it straight to that member's client, or, when that client cannot be
// reached, asks the server to keep it (1400) until the member signs in; DM_Kept hands the
// server's answer (1405) to the window that asked. DM_Show shows a received message or system
// message and hands the event back to the contact list (DU_KillEvent) when done.
//
// Both are plain C exports with undecorated names on 32 and 64 bit alike (courier.def), and
// both must be called on the thread that runs the message loop: the windows are modeless
// and live on that thread. Several windows of either kind may be open at once.
//
// Windows, as other processes find them (all top-level, no owner):
//
//   Compose window, class "CourierSend"
//     caption   "Message to <nick>" (the KAV# when the nick is empty), or "New Message"
//               when opened without a recipient
//     1000      static, "To:" ("KAV#:" without a recipient)
//     1001      static, the recipient: "Nick (KAV# 1234)", or "KAV# 1234" without a nick
//     1002      edit, the recipient's KAV#; visible only without a recipient
//     1003      multi-line edit, the message (at most 2000 characters)
//     1004      static, the status line: "Away: <their away text>", "Message delivered.",
//               "No answer from <nick>.", "Sending...", "Storing...",
//               "Stored; <nick> will get it when they sign in.", "Not stored: <why>",
//               "<nick> could not be reached." (signed out, or the server did not answer)
//     1005      static, "Encrypted" or "Not encrypted" once a delivery has connected
//     1 (IDOK)  "Send"       2 (IDCANCEL)  "Cancel"
//     A recipient whose client could not be verified gets "<nick>'s identity could not be
//     verified; the message was not sent." in the status line.
//     A recipient without a known address, or one that cannot be reached, gets the message
//     kept by the server; signed out, the first gets the box "That member is not online."
//     (caption "KAV"). A missing or malformed KAV# gets "Please enter the member's KAV#.".
//
//   Message window, class "CourierShow"
//     caption   "Message from <nick>" (the KAV# when the nick is empty), or "System Message"
//     1101      static, the sender: "Nick (KAV# 1234)"
//     1102      static, when the message was sent (local date and time)
//     1103      read-only multi-line edit, the message text
//     1104      "Reply" (hidden for system messages)
//     1105      static, "Encrypted" when the message came over an encrypted peer connection,
//               else "Not encrypted" (relayed by the server, or from a client that has no key)
//     1 (IDOK)  "Close"; IDCANCEL (Esc) and the close box close it too
//
// The ids are also in courier_ids.h.
#pragma once

#include "proto/records.h"
#include "outside/courier/courier_ids.h"
#include "proto/rollo_records.h"

#if defined(COURIER_BUILD)
#define COURIER_API __declspec(dllexport)
#else
#define COURIER_API __declspec(dllimport)
#endif

// Port of every member's client for direct connections.
constexpr unsigned short COURIER_PEER_PORT = 2655;
// Longest message the compose window takes, in characters (the terminating zero is sent too).
constexpr int COURIER_MAX_TEXT = kMessageMaxText;

extern "C" {

// Opens a compose window to `info` (copied). `status` is the recipient's status code and
// `ownNumber` the member's own KAV#, sent as the message's sender. An all-zero `info` opens
// a window in which the member types the recipient's KAV#. The recipient's address is
// info.address, or else the one the contact list holds for that number. `hostWindow` (or,
// when null, this process's main window "KAV1") answers MM_GETSERVERSOCKET for the messages
// the server is to keep.
COURIER_API void DM_Send(USER_INFO_STRUCT info, unsigned short status, unsigned long ownNumber,
                         void* hostWindow);

// The server's answer to a message it was asked to keep, as it arrived (KEEP_ANSWER_STRUCT;
// `length` bytes at `answer`). An answer no open window is waiting for is dropped.
COURIER_API void DM_Kept(const void* answer, int length);

// Shows a received message (event type 1060) or system message (1340). `info` is read during
// the call only; `event` is owned from now on and passed to DU_KillEvent exactly once, when
// the window goes (or at once when no window could be made). The event's record, which
// info->packet points to, stays valid until then.
COURIER_API void DM_Show(GOT_MSG_INFO_STRUCT* info, void* event);

}  // extern "C"
