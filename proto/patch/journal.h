// The update journal: what a commit is about to move, written and flushed before the first
// rename, so that a commit cut short (a power cut, a killed process) is finished or rolled back
// at the next start of KAV or KAVPatch. Text, one line each:
//   KAV update journal 1
//   stage update.stage        the staging folder, one step below the client's folder
//   old KAV.exe               a file that replaces one (kept aside as KAV.exe.kavold)
//   new skins\x.bmp           a file that is new to the folder
//   committed                 last, once every file is in place
// The file comes from the member's disk: a journal that does not parse is never acted on.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace patchwire {

constexpr char kJournalName[] = "update.journal";
// A commit moves at most ace::kMaxEntries files, each named in fewer than 270 bytes.
constexpr size_t kMaxJournalBytes = 2u * 1024 * 1024;

struct JournalFile {
  std::string name;  // relative to the client's folder, '\' between steps
  bool replaces = false;
};

struct Journal {
  std::string stage;
  std::vector<JournalFile> files;
  bool committed = false;
};

// The journal's text up to, not including, the committed line.
std::string JournalText(const Journal& journal);
constexpr char kJournalCommitted[] = "committed\n";

enum class JournalError { kOk, kNotJournal, kBadLine, kBadName, kTooLarge };
JournalError ParseJournal(const std::string& text, Journal* out);
const char* JournalErrorText(JournalError e);

}  // namespace patchwire
