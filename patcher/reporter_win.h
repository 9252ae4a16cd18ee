// The patcher's failure boxes: caption "KAVPatch", owned by the active window, time-stamped
// for errors, with the system's or the socket layer's own words underneath.
#pragma once
#include "common/error.h"

class CPatchReporter {
 public:
  // "[E hh:mm:ss]\t<message>\n\t\t<system error text>\n". Returns false.
  bool ReportError(const char* format, ...) KAV_PRINTF(2, 3);
  // "[S hh:mm:ss]\t<message>\n\t\t<table text> (EC:<code>)\n" for the last WinSock error.
  bool ReportSocketError(const char* format, ...) KAV_PRINTF(2, 3);
  // The message alone.
  void ShowMessage(const char* format, ...) KAV_PRINTF(2, 3);
  static const char* SocketErrorName(int code);
};
