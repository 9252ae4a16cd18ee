// Resource ids of rollo's dialogs.
#pragma once

#define IDD_NEWS 116
#define IDD_AWAY 118

#define IDC_RETIRE_NEWS 1012
#define IDC_AWAY_CONTINUE 1013
#define IDC_TEXT 1022

// Member information window.
#define IDD_USER_INFO 119
#define IDC_INFO_UPDATE 1001
#define IDC_INFO_STATUS 1008
#define IDC_INFO_FIRST 1016
#define IDC_INFO_LAST 1017
#define IDC_INFO_NUMBER 1018
#define IDC_INFO_EMAIL 1020
#define IDC_INFO_SEND_EMAIL 1021
#define IDC_INFO_NICK 1025

// Communication log window.
#define IDD_COMM_LOG 120
#define IDC_LOG_DELETE 5
#define IDC_LOG_CLEAR 3
// Shares 1022 with IDC_TEXT above. Control ids need to be unique only within one dialog, so the
// repeat does no harm as long as the two controls never sit in the same dialog template.
#define IDC_LOG_OUTGOING 1022
#define IDC_LOG_INCOMING 1023
#define IDC_LOG_DIALOG 1024
#define IDC_LOG_TABS 1050
#define IDC_LOG_TEXT 1051
#define IDC_LOG_FIND 1052
#define IDC_LOG_FIND_LABEL 1053
