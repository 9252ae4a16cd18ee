#include "common/install_win.h"

#include <windows.h>

#include <cstdlib>

#include "proto/ace/acefmt.h"
#include "proto/patch/journal.h"

namespace {

void Walk(const std::string& root, const std::string& relative, std::vector<std::string>* out) {
  WIN32_FIND_DATAA found = {};
  HANDLE h = FindFirstFileA((root + relative + "*").c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return;
  do {
    const std::string name = found.cFileName;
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
    CreateDirectoryA((base + relative.substr(0, at)).c_str(), nullptr);
    ++at;
  }
}

}  // namespace

std::vector<std::string> FilesBelow(const std::string& folder) {
  std::vector<std::string> out;
  Walk(folder, "", &out);
  return out;
}

bool RemoveFolder(const std::string& folder) {
  std::string root = folder;
  if (!root.empty() && root.back() != '\\') root += '\\';
  for (const std::string& f : FilesBelow(root)) {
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
    FindClose(h);
  }
  RemoveDirectoryA(root.c_str());
  return GetFileAttributesA(root.c_str()) == INVALID_FILE_ATTRIBUTES;
}

// A staged file that must not go in: a name the release may not carry, or one whose place in
// the target is a folder (moving the folder aside would lose it for good).
bool Refused(const std::string& target, const std::string& file) {
  if (ace::UpdateNameRefusal(file) != nullptr) return true;
  const DWORD at = GetFileAttributesA((target + file).c_str());
  return at != INVALID_FILE_ATTRIBUTES && (at & FILE_ATTRIBUTE_DIRECTORY);
}

namespace {

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool Move(const std::string& from, const std::string& to) {
  return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH) != 0;
}

// Written through to the disk before the caller goes on: the journal must be there before the
// first rename it speaks for, and its committed line before the first old file is deleted.
bool WriteThrough(const std::string& path, const std::string& text, DWORD disposition) {
  HANDLE f = CreateFileA(path.c_str(), FILE_APPEND_DATA | GENERIC_WRITE, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  if (disposition == OPEN_EXISTING) SetFilePointer(f, 0, nullptr, FILE_END);
  DWORD put = 0;
  bool ok = WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &put, nullptr) && put == text.size();
  ok = FlushFileBuffers(f) && ok;
  return CloseHandle(f) && ok;
}

// For the end-to-end test of a power cut: the process ends at once after that many renames,
// as if the machine had lost power. Never set outside that test.
void CutForTest(int moves) {
  char value[16] = {};
  if (GetEnvironmentVariableA("KAV_TEST_CUT_COMMIT_AFTER", value, sizeof value) > 0 && atoi(value) == moves)
    TerminateProcess(GetCurrentProcess(), 9);
}

// Undoes what the journal's commit moved, last first; true when every file is back as it was.
bool RollBack(const std::string& target, const patchwire::Journal& j) {
  bool ok = true;
  for (auto it = j.files.rbegin(); it != j.files.rend(); ++it) {
    const std::string to = target + it->name, old = to + ".kavold", staged = target + j.stage + "\\" + it->name;
    if (it->replaces) {
      if (Exists(old)) ok = Move(old, to) && ok;
    } else if (!Exists(staged) && Exists(to)) {
      ok = DeleteFileA(to.c_str()) && ok;
    }
  }
  return ok;
}

// Drops the old files of a commit that went through.
bool Finish(const std::string& target, const patchwire::Journal& j) {
  bool ok = true;
  for (const patchwire::JournalFile& f : j.files) {
    const std::string old = target + f.name + ".kavold";
    if (f.replaces && Exists(old)) ok = DeleteFileA(old.c_str()) && ok;
  }
  return ok;
}

// The end of a commit, either way: the stage folder and the journal go.
void Close(const std::string& target, const patchwire::Journal& j) {
  RemoveFolder(target + j.stage);
  DeleteFileA((target + patchwire::kJournalName).c_str());
}

}  // namespace

bool CommitStaging(const std::string& target, const std::string& stage, std::string* failed) {
  const std::string staging = target + stage + "\\";
  const std::string journalPath = target + patchwire::kJournalName;
  const std::vector<std::string> files = FilesBelow(staging);
  patchwire::Journal j;
  j.stage = stage;
  for (const std::string& f : files) {
    if (Refused(target, f)) {
      if (failed) *failed = f;
      return false;
    }
    const std::string to = target + f;
    DeleteFileA((to + ".kavold").c_str());
    j.files.push_back({f, Exists(to)});
  }
  if (!WriteThrough(journalPath, patchwire::JournalText(j), CREATE_ALWAYS)) {
    if (failed) *failed = patchwire::kJournalName;
    return false;
  }
  int moves = 0;
  for (const patchwire::JournalFile& f : j.files) {
    const std::string from = staging + f.name, to = target + f.name;
    MakeFolders(target, f.name);
    bool ok = true;
    if (f.replaces) {
      ok = Move(to, to + ".kavold");
      if (ok) CutForTest(++moves);
    }
    ok = ok && Move(from, to);
    if (ok) CutForTest(++moves);
    if (!ok) {
      if (failed) *failed = f.name;
      // A rollback that could not finish keeps the journal: the next start tries again.
      if (RollBack(target, j)) DeleteFileA(journalPath.c_str());
      return false;
    }
  }
  if (!WriteThrough(journalPath, patchwire::kJournalCommitted, OPEN_EXISTING)) {
    if (failed) *failed = patchwire::kJournalName;
    if (RollBack(target, j)) DeleteFileA(journalPath.c_str());
    return false;
  }
  Finish(target, j);
  Close(target, j);
  return true;
}

Recovery RecoverCommit(const std::string& target, DWORD waitMs) {
  const std::string journalPath = target + patchwire::kJournalName;
  HANDLE f = CreateFileA(journalPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return Recovery::kNothing;
  std::string text(patchwire::kMaxJournalBytes + 1, '\0');
  DWORD got = 0;
  const bool read = ReadFile(f, &text[0], static_cast<DWORD>(text.size()), &got, nullptr) != 0;
  CloseHandle(f);
  text.resize(read ? got : 0);
  patchwire::Journal j;
  if (!read || patchwire::ParseJournal(text, &j) != patchwire::JournalError::kOk) {
    // Never acted on, and kept aside for whoever looks into it.
    MoveFileExA(journalPath.c_str(), (journalPath + ".bad").c_str(), MOVEFILE_REPLACE_EXISTING);
    return Recovery::kUnreadable;
  }
  // A program being replaced may still be ending (KAV starts KAVPatch and quits).
  const DWORD start = GetTickCount();
  for (;;) {
    if (j.committed ? Finish(target, j) : RollBack(target, j)) {
      Close(target, j);
      return j.committed ? Recovery::kFinished : Recovery::kRolledBack;
    }
    if (GetTickCount() - start >= waitMs) return Recovery::kFailed;
    Sleep(200);
  }
}
