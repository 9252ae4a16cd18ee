// Puts extracted files in place without ever leaving a half-updated program, even across a
// power cut: every file is first extracted into a staging folder; a journal of the moves is
// written through to the disk; then each file already in place is kept aside under a
// ".kavold" name while the new one moves in. Only when every move succeeded, and the journal
// says so, are the old files deleted; on any failure the moved files go back and the old ones
// return, now or, after a cut, at the next start of KAV, KAVPatch or KAVSP.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

// Every file below folder, as paths relative to it ('\' between steps).
std::vector<std::string> FilesBelow(const std::string& folder);
// Removes a folder with all it holds; true when it is gone.
bool RemoveFolder(const std::string& folder);
// Moves every file of target\stage\ into target (ending in '\'), journalled in
// target\update.journal so that a commit cut short is finished or rolled back by
// RecoverCommit. False, with the target as it was, when any move failed or any file may not go
// in (ace::UpdateNameRefusal, or a folder in its place); *failed names the file.
bool CommitStaging(const std::string& target, const std::string& stage, std::string* failed);

enum class Recovery {
  kNothing,     // no commit was cut short
  kFinished,    // every file was in place: the old ones were dropped
  kRolledBack,  // the old files are back
  kFailed,      // some file could not be put back yet: the journal stays for the next start
  kUnreadable,  // the journal did not parse and was kept aside as update.journal.bad, untouched
};
// Finishes or rolls back a commit that a power cut or a killed process interrupted, trying
// for up to waitMs while a file is still in use.
Recovery RecoverCommit(const std::string& target, DWORD waitMs);
// How long a patcher waits for the files of a cut-short commit: KAV, which found the journal and
// started the patcher, ends within a moment, and a program still running after this is not
// ending because of it.
constexpr DWORD kRecoverWaitMs = 10000;
