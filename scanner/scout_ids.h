// Resource and control ids of the scanner window.
#pragma once
#define IDD_SPY 101
#define IDC_SPY_SERVERS 1000
#define IDC_SPY_OPTIONS 1001
#define IDC_SPY_PLAYERS 1002
#define IDC_SPY_RULES 1003
#define IDC_SPY_LAUNCH 1005
#define IDC_SPY_UPDATE 1006
#define IDC_SPY_LEFT 1007
#define IDC_SPY_PROGRESS 1009
#define IDD_SPY_OPTIONS 102
#define IDC_OPT_WORKERS 1010
#define IDC_OPT_TIMEOUT 1011
#define IDC_OPT_ATTEMPTS 1012
#define IDC_SPY_COUNTS 1013
