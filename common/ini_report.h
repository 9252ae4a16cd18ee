// How a settings file reports a failed read or write: a "KAV Error" box in the programs and
// most libraries, nothing in the chat and scanner libraries (their callers only get false / -1).
// Each deliverable links exactly one of ini_report_win.cpp and ini_silent_win.cpp.
#pragma once

void IniReportRead(const char* path);
void IniReportWrite(const char* path);
