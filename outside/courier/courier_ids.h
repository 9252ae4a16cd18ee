/* Resource and control ids of courier's two windows. Plain defines: the resource compiler
   reads this file as well as C++. Tests in other processes find the controls by these ids. */
#ifndef COURIER_IDS_H
#define COURIER_IDS_H

/* Dialog templates. */
#define COURIER_DLG_SEND 100
#define COURIER_DLG_SHOW 101

/* Compose window ("CourierSend"). Send is IDOK (1), Cancel is IDCANCEL (2). */
#define IDC_SEND_LABEL 1000  /* "To:", or "KAV#:" when the member types the recipient */
#define IDC_SEND_TO 1001     /* static: the recipient, "Nick (KAV# 1234)" */
#define IDC_SEND_NUMBER 1002 /* edit: the recipient's KAV#, shown only without a recipient */
#define IDC_SEND_TEXT 1003   /* multi-line edit: the message, at most 2000 characters */
#define IDC_SEND_STATUS 1004 /* static: "Away: ...", "Message delivered.", "No answer from ..." */
#define IDC_SEND_MARK 1005   /* static: "Encrypted" or "Not encrypted" once a delivery has connected */

/* Message window ("CourierShow"). Close is IDOK (1); IDCANCEL (Esc) closes as well. */
#define IDC_SHOW_FROM 1101  /* static: the sender, "Nick (KAV# 1234)" */
#define IDC_SHOW_TIME 1102  /* static: when it was sent, local date and time */
#define IDC_SHOW_TEXT 1103  /* read-only multi-line edit: the message */
#define IDC_SHOW_REPLY 1104 /* button "Reply"; hidden for system messages */
#define IDC_SHOW_MARK 1105  /* static: "Encrypted" when it came over an encrypted peer connection, else "Not encrypted" */

#endif
