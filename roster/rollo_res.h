// Resource ids of rollo's dialogs.
#pragma once

#define IDD_NEWS 116
#define IDD_AWAY 118

#define IDC_RETIRE_NEWS 1012
#define IDC_AWAY_CONTINUE 1013
#define IDC_TEXT 1022
