/*
 * Lists the files below a folder, removes a folder tree, and moves a staged set of files into a
 * target folder. CommitStaging takes its list from FilesBelow, puts each name through Refused
 * before it changes anything, then renames file by file and notes each finished move. If a move
 * fails, those notes are worked through backwards; if all succeed, the old copies and the staging
 * folder are deleted. Paths are joined by plain appending, so the folders given to FilesBelow and
 * CommitStaging must end in a backslash.
 */
#include "patcher/install_win.h"

#include <windows.h>

#include "proto/ace/acefmt.h"

namespace {

// Goes depth first; relative is empty or ends in a backslash. Folders themselves are not listed,
// so an empty one leaves no trace in out.
void Walk(const std::string& root, const std::string& relative, std::vector<std::string>* out) {
  WIN32_FIND_DATAA found = {};
  HANDLE h = FindFirstFileA((root + relative + "*").c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return;
  do {
    const std::string name = found.cFileName;
    // Without this, "." would lead back into the same folder without end.
    if (name == "." || name == "..") continue;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
      Walk(root, relative + name + "\\", out);
    else
      out->push_back(relative + name);
  } while (FindNextFileA(h, &found));
  FindClose(h);
}

void MakeFolders(const std::string& base, const std::string& relative) {
  size_t at = 0;
  while ((at = relative.find('\\', at)) != std::string::npos) {
    // Errors are ignored here, since the folder usually exists already; if one is really missing,
    // the move that follows fails and is handled there.
    CreateDirectoryA((base + relative.substr(0, at)).c_str(), nullptr);
    ++at;
  }
}

}  // namespace

std::vector<std::string> FilesBelow(const std::string& folder) {
  std::vector<std::string> out;
  // The search pattern is the folder with "*" appended, so "stage" without its backslash would
  // match neighbours such as "stage2".
  Walk(folder, "", &out);
  return out;
}

bool RemoveFolder(const std::string& folder) {
  std::string root = folder;
  if (!root.empty() && root.back() != '\\') root += '\\';
  for (const std::string& f : FilesBelow(root)) {
    // DeleteFileA refuses read-only files, so the attributes are reset first.
    SetFileAttributesA((root + f).c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileA((root + f).c_str());
  }
  // Folders deepest first: FilesBelow lists no folders, so walk them here.
  WIN32_FIND_DATAA found = {};
  HANDLE h = FindFirstFileA((root + "*").c_str(), &found);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      const std::string name = found.cFileName;
      if (name != "." && name != ".." && (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        RemoveFolder(root + name);
    } while (FindNextFileA(h, &found));
    // The search handle keeps the folder in use, so it has to be closed before RemoveDirectoryA.
    // That call takes empty folders only, which is why files and subfolders go first.
    FindClose(h);
  }
  RemoveDirectoryA(root.c_str());
  // Looks at the outcome instead of the single results, so a folder that was not there to begin
  // with also gives true.
  return GetFileAttributesA(root.c_str()) == INVALID_FILE_ATTRIBUTES;
}

// A staged file that must not go in: a name the release may not carry, or one whose place in
// the target is a folder (moving the folder aside would lose it for good).
bool Refused(const std::string& target, const std::string& file) {
  if (ace::UpdateNameRefusal(file) != nullptr) return true;
  const DWORD at = GetFileAttributesA((target + file).c_str());
  // The invalid value has all its bits set, the directory bit among them, so it must be ruled out
  // first. Otherwise a file that is new to the target would be refused.
  return at != INVALID_FILE_ATTRIBUTES && (at & FILE_ATTRIBUTE_DIRECTORY);
}

bool CommitStaging(const std::string& staging, const std::string& target, std::string* failed) {
  struct Moved {
    std::string path;
    bool hadOld;
  };
  std::vector<Moved> done;
  const std::vector<std::string> files = FilesBelow(staging);
  for (const std::string& f : files) {
    // The whole list is checked before the first move, so a refusal needs no rollback.
    if (Refused(target, f)) {
      if (failed) *failed = f;
      return false;
    }
  }
  bool ok = true;
  for (const std::string& f : files) {
    const std::string from = staging + f, to = target + f, old = to + ".kavold";
    MakeFolders(target, f);
    const bool hadOld = GetFileAttributesA(to.c_str()) != INVALID_FILE_ATTRIBUTES;
    DeleteFileA(old.c_str());
    if (hadOld && !MoveFileExA(to.c_str(), old.c_str(), MOVEFILE_REPLACE_EXISTING)) {
      ok = false;
    } else if (!MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED)) {
      // This file is not in done yet, so its old version, already moved aside, has to be restored
      // here.
      if (hadOld) MoveFileExA(old.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING);
      ok = false;
    }
    if (!ok) {
      if (failed) *failed = f;
      break;
    }
    done.push_back({to, hadOld});
  }
  if (!ok) {
    // If the third of three files fails, the second and then the first are undone: the new file is
    // deleted and, where there was one, the ".kavold" returns to its name. The new files do not go
    // back to staging, so the staged set is incomplete afterwards.
    for (auto it = done.rbegin(); it != done.rend(); ++it) {
      DeleteFileA(it->path.c_str());
      if (it->hadOld) MoveFileExA((it->path + ".kavold").c_str(), it->path.c_str(), MOVEFILE_REPLACE_EXISTING);
    }
    return false;
  }
  // The old versions are given up only here, after the last move; until then they are what a
  // rollback needs.
  for (const Moved& m : done)
    if (m.hadOld) DeleteFileA((m.path + ".kavold").c_str());
  RemoveFolder(staging);
  return true;
}
