/*
 * Drops both reports, so callers learn of a failure only from return values.
 */
#include "common/ini_report.h"

void IniReportRead(const char*) {}

void IniReportWrite(const char*) {}
