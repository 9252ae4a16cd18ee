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

#endif
