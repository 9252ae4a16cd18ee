// What the end-to-end tests of KAV.exe share: a client folder of their own with KAV.ini
// read as the platform reads it. Programs, windows and waits come from testing/win.
#pragma once
#include <windows.h>

#include <string>

#include "testing/win/folder_win.h"
#include "testing/win/process_win.h"

namespace e2e {

using testwin::ProgramFolder;
using testwin::WindowOf;

// A fresh folder in the temp directory, removed with all it holds at the end.
class Folder : public testwin::TempDir {
 public:
  std::string Ini() const { return *this / "KAV.ini"; }
  // KAV.ini's values as the platform reads them; -12345 / "" when absent.
  int GetInt(const char* section, const char* key) const;
  std::string GetString(const char* section, const char* key) const;
};

}  // namespace e2e
