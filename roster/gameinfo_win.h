// The game information dialogs: which Quake II server or SubSpace zone a contact plays on,
// asked from the contact's own client, and joining it.
#pragma once
#include <windows.h>

#include "proto/rollo_records.h"
#include "proto/records.h"

namespace rollo {

// How long a request may take from its connect to the whole answer. A contact's client answers
// at once from what it holds; ten seconds covers a slow link and a connect retried once, and a
// member who waits longer is better told and left to press Update.
constexpr UINT kGameInfoWaitMs = 10000;

// Shows the dialog for a contact playing Quake II (600) or SubSpace (615), modally and
// without an owner; `host` is the client's main window, asked to join. Other statuses show
// nothing. A request unanswered after `waitMs` ends with a message.
void ShowGameInfoDialog(const USER_INFO_STRUCT& contact, uint16_t status, HWND host, UINT waitMs = kGameInfoWaitMs);

// Window messages of the dialog's request connection (the packet layer posts them).
constexpr UINT kGameInfoConnected = 1032;
constexpr UINT kGameInfoSocket = 1074;
constexpr UINT_PTR kGameInfoRequestTimer = 10;
constexpr UINT_PTR kGameInfoWaitTimer = 11;

}  // namespace rollo
