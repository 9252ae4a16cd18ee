// The member's password at rest: kept in the settings in the platform's per-user protected
// form, never as plain text. A plain value left by an earlier version is still understood.
#pragma once

class CIni;

// Reads User/PW into buffer (cut to size - 1, like any setting). False when absent.
// *wasPlain tells whether the stored value was plain text (and should be rewritten).
bool ReadPassword(CIni& ini, char* buffer, int size, bool* wasPlain);

// Writes User/PW protected. False when protecting or writing failed (nothing plain is written).
bool WritePassword(CIni& ini, const char* password);

// Exposed for tests: the stored form of a password, and back.
bool ProtectText(const char* plain, char* stored, int size);
bool UnprotectText(const char* stored, char* plain, int size);
