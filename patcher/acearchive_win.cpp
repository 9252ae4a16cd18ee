/*
 * Binds the calls of unace.dll at run time and uses them to unpack an archive into a folder,
 * telling the reporter about failures. The constructor fills the function pointers, Open keeps the
 * archive handle, and ExtractAll then reads a header and processes its entry in turn until the
 * archive ends. ExtractAll needs a successful Open first, and since reading only moves forward, it
 * can unpack an opened archive once.
 */
#include "patcher/acearchive_win.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "proto/ace/acefmt.h"

CAceArchive::CAceArchive(CPatchReporter* reporter) : reporter_(reporter) {
  // Loaded from the patcher's own folder by full path, never through the search path.
  char path[MAX_PATH + 16] = {};
  const DWORD n = GetCurrentDirectoryA(MAX_PATH, path);
  if (n > 0 && n < MAX_PATH) {
    strcat(path, "\\unace.dll");
    module_ = LoadLibraryA(path);
  }
  FARPROC* slots[] = {reinterpret_cast<FARPROC*>(&open_), reinterpret_cast<FARPROC*>(&close_),
                      reinterpret_cast<FARPROC*>(&read_), reinterpret_cast<FARPROC*>(&process_),
                      reinterpret_cast<FARPROC*>(&password_)};
  // Must keep the order of slots, as the index pairs the two. It also gives the number in the
  // message: a missing ACEReadHeader is reported as 3.
  const char* names[] = {"ACEOpenArchive", "ACECloseArchive", "ACEReadHeader", "ACEProcessFile", "ACESetPassword"};
  for (int i = 0; i < 5; ++i) {
    *slots[i] = module_ ? GetProcAddress(module_, names[i]) : nullptr;
    if (*slots[i] == nullptr) reporter_->ReportError("Error initializing extraction DLL (%d)", i + 1);
  }
}

CAceArchive::~CAceArchive() {
  // The archive goes before the module, because close_ points into the DLL that FreeLibrary may
  // unload.
  if (archive_ && close_) close_(archive_);
  if (module_) FreeLibrary(module_);
}

bool CAceArchive::Open(const char* path) {
  if (!Usable()) return false;
  ACEOpenArchiveData data = {};
  data.ArcName = path;
  data.OpenMode = ACE_OPEN_EXTRACT;
  archive_ = open_(&data);
  if (data.OpenResult != 0 || archive_ == nullptr) {
    reporter_->ShowMessage("Error opening archive.");
    return false;
  }
  return true;
}

int CAceArchive::ExtractAll(const char* folder) {
  if (!Usable() || archive_ == nullptr) return -1;
  int failures = 0;
  ACEHeaderData header;
  for (;;) {
    std::memset(&header, 0, sizeof header);
    const int r = read_(archive_, &header);
    if (r == ACE_END_ARCHIVE) break;
    if (r != 0) {
      // A header that fails its checks (a hostile name among them) ends the walk: nothing
      // after it can be trusted, and the update as a whole is refused.
      reporter_->ReportError("Error extracting: %s%s (%d)", folder, header.FileName, r);
      ++failures;
      break;
    }
    header.FileName[sizeof header.FileName - 1] = '\0';
    // Holds 519 characters and the NUL. A name has at most 259, which leaves 260 for the folder;
    // snprintf cuts anything longer.
    char target[2 * MAX_PATH];
    snprintf(target, sizeof target, "%s%s", folder, header.FileName);
    // Checked on this side of the DLL as well, before the name is used to delete a file. After the
    // continue, the next read_ moves past the unprocessed entry.
    if (!ace::IsSafeName(header.FileName)) {
      reporter_->ReportError("Error extracting: %s (%d)", target, ACE_BAD_NAME);
      ++failures;
      continue;
    }
    // Removes an earlier file of that name, so that it cannot pass for the new one if extraction
    // fails. The result is ignored because there is often nothing to delete.
    DeleteFileA(target);
    const int result = process_(archive_, ACE_EXTRACT, folder);
    if (result != 0) {
      reporter_->ReportError("Error extracting: %s (%d)", target, result);
      ++failures;
    }
  }
  return failures;
}
