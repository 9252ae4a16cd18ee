// Resource and control ids of enrol.dll, shared by enrol.rc and the page code.
#pragma once

// The picture on the left of every page.
#define IDB_WIZARD 108

// Registration pages, in the order the wizard shows them.
#define IDD_WELCOME 107
#define IDD_OPTIONAL 108
#define IDD_REQUIRED 109
#define IDD_MORE 110
#define IDD_READY 111
#define IDD_SENDING 112
#define IDD_EXISTING 117

// The read-only explanation at the top right of every page.
#define IDC_EXPLAIN 1000

// Welcome.
#define IDC_HAVE_ACCOUNT 1002

// Optional details.
#define IDC_EMAIL 1001
#define IDC_NICK 1005
#define IDC_FIRST_NAME 1002
#define IDC_LAST_NAME 1003
#define IDC_SHARE_EMAIL 1030
#define IDC_HIDE_NAMES 1031

// Required details; the existing-account page uses the same password ids.
#define IDC_PASSWORD 1004
#define IDC_VERIFY 1006
#define IDC_ZIP 1007
#define IDC_AREA 1008

// More details.
#define IDC_CITY 1012
#define IDC_STATE 1004
#define IDC_COUNTRY 1013
#define IDC_PHONE 1014
#define IDC_WEB_PAGE 1015
#define IDC_GENDER 1009
#define IDC_AGE 1007

// Sending.
#define IDC_STATUS 1016
#define IDC_RETRY 1018

// Existing account.
#define IDC_MEMBER_NUMBER 1005

// Search pages.
#define IDD_SEARCH_CRITERIA 113
#define IDD_SEARCH_RESULTS 114

// Search criteria: the method radios and their boxes.
#define IDC_BY_EMAIL 1021
#define IDC_BY_NAMES 1022
#define IDC_BY_NUMBER 1023
#define IDC_FIND_EMAIL 1001
#define IDC_FIND_FIRST 1002
#define IDC_FIND_LAST 1003
#define IDC_FIND_NUMBER 1004
#define IDC_FIND_NICK 1005

// Search results.
#define IDC_ADD_SELECTED 1001
#define IDC_FIND_STATUS 1016
#define IDC_RESULTS 1019

// The KAV server dialog: the server's name or address, its port, and what checking it found.
#define IDD_SERVER 118
#define IDC_SERVER_HOST 1040
#define IDC_SERVER_PORT 1041
#define IDC_SERVER_STATUS 1042
