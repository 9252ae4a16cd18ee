// What the end-to-end tests of KAV.exe share: a client folder of their own, the test
// program's folder (where KAV.exe and its libraries are), and windows found by process.
#pragma once
#include <windows.h>

#include <string>

namespace e2e {

// The folder of the running test program.
std::string ProgramFolder();

// A fresh folder in the temp directory, removed with all it holds at the end.
class Folder {
 public:
  Folder();
  ~Folder();
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  const std::string& path() const { return path_; }
  std::string Ini() const { return path_ + "\\KAV.ini"; }
  void Write(const std::string& name, const std::string& bytes) const;
  std::string Read(const std::string& name) const;
  // KAV.ini's values as the platform reads them; -12345 / "" when absent.
  int GetInt(const char* section, const char* key) const;
  std::string GetString(const char* section, const char* key) const;

 private:
  std::string path_;
};

// The first visible top-level window of process `pid` with this class, or null.
HWND WindowOf(DWORD pid, const char* className);

}  // namespace e2e
