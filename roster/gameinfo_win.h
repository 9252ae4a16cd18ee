// The game information dialogs: which Quake II server or SubSpace zone a contact plays on,
// asked from the contact's own client, and joining it.
#pragma once
#include <windows.h>

#include "proto/rollo_records.h"
#include "proto/records.h"

namespace rollo {

// Shows the dialog for a contact playing Quake II (600) or SubSpace (615), modally and
// without an owner; `host` is the client's main window, asked to join. Other statuses show
// nothing.
void ShowGameInfoDialog(const USER_INFO_STRUCT& contact, uint16_t status, HWND host);

// Window messages of the dialog's request connection (the packet layer posts them).
constexpr UINT kGameInfoConnected = 1032;
constexpr UINT kGameInfoSocket = 1074;
constexpr UINT_PTR kGameInfoRequestTimer = 10;

}  // namespace rollo
