// Files and folders for the Windows tests: a temporary folder removed with all it holds at
// the end, the test program's own folder, and whole-file reads and writes.
#pragma once
#include <windows.h>

#include <string>

namespace testwin {

// The folder of the running program, without the trailing backslash.
std::string ProgramFolder();

// Removes a folder and everything in it (read-only files too).
void RemoveTree(const std::string& folder);

// The whole file, or "<missing>" when it cannot be opened.
std::string FileText(const std::string& path);
// Writes (replaces) the whole file; false when it could not.
bool PutFile(const std::string& path, const std::string& bytes);
// The file's size, or -1 when it does not exist.
long FileSize(const std::string& path);
bool Exists(const std::string& path);

// A fresh folder in the temp directory; with `makeCurrent` it is also the current
// directory until the end, when the previous one comes back. Removed at the end.
class TempDir {
 public:
  explicit TempDir(bool makeCurrent = false);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "\\" + name; }
  void Write(const std::string& name, const std::string& bytes) const;
  // The file's bytes, or "" when it is missing.
  std::string Read(const std::string& name) const;
  // Makes the previous current directory current again before the end (for code that must
  // let go of the folder before it goes).
  void Leave();

 private:
  std::string path_;
  std::string previous_;
};

}  // namespace testwin
