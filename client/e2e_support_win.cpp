/*
 * Looks up single settings in the test folder's KAV.ini through the Windows profile functions.
 */
#include "client/e2e_support_win.h"

namespace e2e {

int Folder::GetInt(const char* section, const char* key) const {
  return static_cast<int>(GetPrivateProfileIntA(section, key, -12345, Ini().c_str()));
}

std::string Folder::GetString(const char* section, const char* key) const {
  // Longer values arrive cut to 255 characters.
  char value[256] = {};
  GetPrivateProfileStringA(section, key, "", value, sizeof(value), Ini().c_str());
  return value;
}

}  // namespace e2e
