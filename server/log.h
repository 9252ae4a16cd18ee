// kavd's log: one line per event on stderr, with a UTC time stamp. Never given a password,
// a hash or message text.
#pragma once

namespace kavd {

void SetQuiet(bool quiet);  // quiet drops per-connection lines, keeps warnings
void Info(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void Warn(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace kavd
