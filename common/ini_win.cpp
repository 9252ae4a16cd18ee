// Settings file. Failures are reported as the deliverable chose (common/ini_report.h).
#include "common/ini.h"

#include <windows.h>

#include <cstdio>
#include <vector>

#include "common/ini_report.h"
#include "proto/text.h"

CIni::CIni(const char* name) {
  char dir[256] = {};
  DWORD n = GetCurrentDirectoryA(sizeof(dir), dir);
  if (n == 0 || n >= sizeof(dir)) dir[0] = '\0';
  snprintf(path_, sizeof(path_), "%s\\%s.ini", dir, name ? name : "");
}

CIni::~CIni() = default;

bool CIni::GetString(const char* section, const char* key, char* buffer, int size) {
  if (buffer == nullptr || size <= 0) return false;
  // Read into a buffer that always holds the whole default, so a small caller buffer cannot
  // turn a missing key into a cut "NONE" that looks like a value.
  std::vector<char> value(static_cast<size_t>(size < 8 ? 8 : size) + 1, '\0');
  DWORD read = GetPrivateProfileStringA(section, key, "NONE", value.data(),
                                        static_cast<DWORD>(value.size()), path_);
  if (read == 0) {
    buffer[0] = '\0';
    IniReportRead(path_);
    return false;
  }
  if (kav::EqualsNoCase(value.data(), "NONE")) {
    buffer[0] = '\0';
    return false;
  }
  kav::CopyText(buffer, static_cast<size_t>(size), value.data());
  return true;
}

int CIni::GetInt(const char* section, const char* key) {
  char text[32];
  if (!GetString(section, key, text, sizeof(text))) return -1;
  return kav::ParseDecimal(text);
}

bool CIni::SetString(const char* section, const char* key, const char* value) {
  if (!WritePrivateProfileStringA(section, key, value, path_)) {
    IniReportWrite(path_);
    return false;
  }
  return true;
}

bool CIni::SetInt(const char* section, const char* key, int value) {
  char text[16];
  snprintf(text, sizeof(text), "%d", value);
  return SetString(section, key, text);
}
