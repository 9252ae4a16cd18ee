/*
 * Shows a modal error box naming the settings file when a read or write fails.
 */
#include "common/error.h"
#include "common/ini_report.h"

void IniReportRead(const char* path) { CErrorReporter().ShowError("Cannot read setting from INI file. (%s)", path); }

void IniReportWrite(const char* path) { CErrorReporter().ShowError("Cannot save setting to INI file. (%s)", path); }
