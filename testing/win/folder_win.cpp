/*
 * Wraps the Win32 file calls into whole-file and whole-folder helpers, and builds TempDir on top
 * of them. TempDir makes its folder in the constructor and removes it in the destructor through
 * RemoveTree. If it changed the current directory, previous_ holds the one to go back to; an empty
 * previous_ means there is nothing to restore.
 */
#include "testing/win/folder_win.h"

namespace testwin {

std::string ProgramFolder() {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, sizeof(path));
  const std::string p = path;
  return p.substr(0, p.find_last_of("\\/"));
}

void RemoveTree(const std::string& folder) {
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA((folder + "\\*").c_str(), &fd);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      const std::string name = fd.cFileName;
      // Following these two entries would recurse into the folder itself or its parent.
      if (name == "." || name == "..") continue;
      const std::string path = folder + "\\" + name;
      // A read-only file cannot be deleted, so the attribute goes first.
      SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(path);
      } else {
        DeleteFileA(path.c_str());
      }
    } while (FindNextFileA(h, &fd));
    // The search handle keeps the folder in use, so it is closed before the folder is removed.
    FindClose(h);
  }
  RemoveDirectoryA(folder.c_str());
}

std::string FileText(const std::string& path) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "<missing>";
  std::string out;
  char buf[4096];
  DWORD got = 0;
  while (::ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) out.append(buf, got);
  CloseHandle(h);
  return out;
}

// Opened without sharing, so it fails while another handle to the file is open. A short write
// counts as failure.
bool PutFile(const std::string& path, const std::string& bytes) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD put = 0;
  const bool ok = ::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr) &&
                  put == bytes.size();
  CloseHandle(h);
  return ok;
}

long FileSize(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA d;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &d)) return -1;
  return static_cast<long>(d.nFileSizeLow);
}

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

TempDir::TempDir(bool makeCurrent) {
  char temp[MAX_PATH] = {}, name[MAX_PATH] = {};
  GetTempPathA(sizeof(temp), temp);
  // A unique name comes as an empty file; the folder takes its place.
  GetTempFileNameA(temp, "kvt", 0, name);
  // The file has to go first, as a folder cannot be created under a name in use.
  DeleteFileA(name);
  CreateDirectoryA(name, nullptr);
  path_ = name;
  if (makeCurrent) {
    char here[MAX_PATH] = {};
    GetCurrentDirectoryA(sizeof(here), here);
    previous_ = here;
    SetCurrentDirectoryA(path_.c_str());
  }
}

TempDir::~TempDir() {
  // Windows does not remove a process's current directory, so it is left before the tree is
  // deleted.
  Leave();
  RemoveTree(path_);
}

void TempDir::Leave() {
  if (!previous_.empty()) SetCurrentDirectoryA(previous_.c_str());
  // Cleared so that a second call, such as the destructor's after an explicit Leave, changes
  // nothing.
  previous_.clear();
}

void TempDir::Write(const std::string& name, const std::string& bytes) const { PutFile(*this / name, bytes); }

std::string TempDir::Read(const std::string& name) const {
  const std::string path = *this / name;
  // Checked first because FileText would give "<missing>" where this promises an empty string.
  return Exists(path) ? FileText(path) : std::string();
}

}  // namespace testwin
