/* Dialog templates and control ids of parlo's windows. Plain defines: the resource compiler
   reads this file as well as C++. */
#ifndef PARLO_IDS_H
#define PARLO_IDS_H

#define PARLO_DLG_CHAT 101
#define PARLO_DLG_GOT_CHAT 119
#define PARLO_DLG_SEND_CHAT 120

/* Inviting and answering dialogs. Cancel / Decline are IDCANCEL (2). */
#define IDC_STATUS 1000
#define IDC_NUMBER 1004
#define IDC_NICK_GOT 1005
#define IDC_SUBJECT 1022
#define IDC_NICK_SEND 1025
#define IDC_DATE 1029
#define IDC_TIME 1030
#define IDC_INVITE 1035
#define IDC_ACCEPT 1037

/* Chat window. */
#define IDC_CHAT_TYPING 1003
#define IDC_CHAT_DISPLAY 1004
#define IDC_CHAT_STATUS 1005
#define IDC_CHAT_MARK 1045   /* static: "Encrypted" or "Not encrypted" */

/* File windows: the send-files and received-offer dialogs, the transfer window, the
   finished dialog, the list dialogs and the queue's context menu. */
#define PARLO_DLG_XFER 103
#define PARLO_DLG_XFER_DONE 104
#define PARLO_DLG_SEND_FILE 121
#define PARLO_DLG_GOT_FILE 122
#define PARLO_DLG_LOAD_LIST 123
#define PARLO_DLG_XFER_OPTIONS 124
#define PARLO_MENU_QUEUE 102

#define IDC_FILE_COUNT 1021
#define IDC_FILE_DESCRIPTION 1022
#define IDC_FILE_SEND 1023
#define IDC_FILE_TOTAL 1024
#define IDC_FILE_LIST 1015
#define IDC_FILE_ADD 1016
#define IDC_FILE_DELETE 1017
#define IDC_FILE_SAVE 1026
#define IDC_FILE_LOAD 1027
#define IDC_FILE_OPTIONS 1028
#define IDC_FILE_FOLDER 1026
#define IDC_FILE_REQUEST 1027
#define IDC_FILE_BROWSE 1040
#define IDC_FILE_DEFAULT 1041

/* Transfer window. */
#define IDC_XFER_PROGRESS_FILE 1006
#define IDC_XFER_NAME 1007
#define IDC_XFER_FILE_SIZE 1008
#define IDC_XFER_FILE_DONE 1009
#define IDC_XFER_RATE 1010
#define IDC_XFER_SKIP 1011
#define IDC_XFER_PROGRESS_ALL 1012
#define IDC_XFER_INDEX 1013
#define IDC_XFER_CHAT_DISPLAY 1014
#define IDC_XFER_ALL_DONE 1015
#define IDC_XFER_TOTAL 1016
#define IDC_XFER_CHAT_STATUS 1017
#define IDC_XFER_FILES_LEFT 1020
#define IDC_XFER_UNUSED 1021
#define IDC_DONE_FILES 1022
#define IDC_XFER_BYTES_LEFT 1022
#define IDC_XFER_ELAPSED 1026
#define IDC_XFER_CHAT_TYPING 1034
#define IDC_XFER_MARK 1046   /* static: "Encrypted" or "Not encrypted" */
#define IDC_DONE_FOLDER 1043
#define IDC_DONE_GOTO 3
#define IDC_DONE_OPEN 4

/* List dialogs. */
#define IDC_LIST_TEXT 1022
#define IDC_LIST_ADD 1016
#define IDC_LIST_OVERWRITE 1030
#define IDC_OPT_ADD 1032
#define IDC_OPT_LOAD 1033

#endif
