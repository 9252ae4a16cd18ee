// Resource ids of the game information dialogs.
#pragma once

#define IDD_GAMEINFO_QUAKE2 101
#define IDB_GAMEINFO_QUAKE2 103
#define IDI_GAMEINFO_SUBSPACE 104
#define IDD_GAMEINFO_SUBSPACE 117

// Both game dialogs are read through this one set of control ids; a dialog need not contain every
// id.
#define IDC_GI_JOIN 1000
#define IDC_GI_UPDATE 1001
#define IDC_GI_SERVER 1002
#define IDC_GI_GAME 1003
#define IDC_GI_NUMBER 1004
#define IDC_GI_MAP 1005
#define IDC_GI_ADDRESS 1006
#define IDC_GI_USERS 1007
#define IDC_GI_STATUS 1008
#define IDC_GI_ZONE 1010
#define IDC_GI_PLAYER 1011
#define IDC_GI_NICK 1025
