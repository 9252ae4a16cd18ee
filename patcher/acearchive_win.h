// CAceArchive: the patcher's use of unace.dll, found by name at run time. Missing calls are
// reported one box each; without the four it calls, Open and ExtractAll do nothing.
#pragma once
#include <windows.h>

#include "outside/unace/unace.h"
#include "patcher/reporter_win.h"

class CAceArchive {
 public:
  explicit CAceArchive(CPatchReporter* reporter);
  ~CAceArchive();
  CAceArchive(const CAceArchive&) = delete;
  CAceArchive& operator=(const CAceArchive&) = delete;

  bool Usable() const { return open_ && close_ && read_ && process_; }
  // False when the archive did not open ("Error opening archive." was shown).
  bool Open(const char* path);
  // Extracts every entry into folder (which ends in '\'). The number of entries that failed,
  // or -1 when nothing could be read at all; refused names count as failures.
  int ExtractAll(const char* folder);

 private:
  CPatchReporter* reporter_;
  HMODULE module_ = nullptr;
  HANDLE archive_ = nullptr;
  ACEOpenArchiveFn open_ = nullptr;
  ACECloseArchiveFn close_ = nullptr;
  ACEReadHeaderFn read_ = nullptr;
  ACEProcessFileFn process_ = nullptr;
  ACESetPasswordFn password_ = nullptr;
};
