#include "client/e2e_support_win.h"

#include <fstream>
#include <iterator>

namespace e2e {

namespace {

void RemoveTree(const std::string& folder) {
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA((folder + "\\*").c_str(), &fd);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      const std::string n = fd.cFileName;
      if (n == "." || n == "..") continue;
      const std::string p = folder + "\\" + n;
      if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(p);
      } else {
        DeleteFileA(p.c_str());
      }
    } while (FindNextFileA(h, &fd));
    FindClose(h);
  }
  RemoveDirectoryA(folder.c_str());
}

struct FindArgs {
  DWORD pid;
  const char* className;
  HWND found;
};

BOOL CALLBACK FindOf(HWND w, LPARAM l) {
  auto* a = reinterpret_cast<FindArgs*>(l);
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  char cls[64] = {};
  GetClassNameA(w, cls, sizeof(cls));
  if (pid == a->pid && IsWindowVisible(w) && std::string(cls) == a->className) {
    a->found = w;
    return FALSE;
  }
  return TRUE;
}

}  // namespace

std::string ProgramFolder() {
  char path[MAX_PATH];
  GetModuleFileNameA(nullptr, path, sizeof(path));
  const std::string p = path;
  return p.substr(0, p.find_last_of("\\/"));
}

Folder::Folder() {
  char temp[MAX_PATH], name[MAX_PATH];
  GetTempPathA(sizeof(temp), temp);
  GetTempFileNameA(temp, "kve", 0, name);
  DeleteFileA(name);
  CreateDirectoryA(name, nullptr);
  path_ = name;
}

Folder::~Folder() { RemoveTree(path_); }

void Folder::Write(const std::string& name, const std::string& bytes) const {
  std::ofstream out(path_ + "\\" + name, std::ios::binary);
  out << bytes;
}

std::string Folder::Read(const std::string& name) const {
  std::ifstream in(path_ + "\\" + name, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

int Folder::GetInt(const char* section, const char* key) const {
  return static_cast<int>(GetPrivateProfileIntA(section, key, -12345, Ini().c_str()));
}

std::string Folder::GetString(const char* section, const char* key) const {
  char value[256] = {};
  GetPrivateProfileStringA(section, key, "", value, sizeof(value), Ini().c_str());
  return value;
}

HWND WindowOf(DWORD pid, const char* className) {
  FindArgs a{pid, className, nullptr};
  EnumWindows(FindOf, reinterpret_cast<LPARAM>(&a));
  return a.found;
}

}  // namespace e2e
