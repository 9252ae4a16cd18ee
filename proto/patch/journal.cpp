/*
 * Turns an update journal into text and back. JournalText leaves out the committed line, which is
 * added separately once the files are in place. ParseJournal goes through the text once, demanding
 * the header, then one stage, then files, then at most one committed line, and fills a local
 * journal so that *out changes only on success.
 */
#include "proto/patch/journal.h"

#include "proto/ace/acefmt.h"

namespace patchwire {

namespace {

const char kHeader[] = "KAV update journal 1";

}  // namespace

std::string JournalText(const Journal& journal) {
  std::string text = std::string(kHeader) + "\nstage " + journal.stage + "\n";
  for (const JournalFile& f : journal.files) text += (f.replaces ? "old " : "new ") + f.name + "\n";
  return text;
}

JournalError ParseJournal(const std::string& text, Journal* out) {
  if (text.size() > kMaxJournalBytes) return JournalError::kTooLarge;
  Journal j;
  size_t at = 0;
  size_t line = 0;
  bool haveStage = false;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    // A last line without its newline was cut short while being written.
    if (end == std::string::npos) break;
    std::string l = text.substr(at, end - at);
    at = end + 1;
    if (!l.empty() && l.back() == '\r') l.pop_back();
    // Only lines that end in a newline are counted, so a count of 0 after the loop means that not
    // even the header was whole.
    if (line++ == 0) {
      if (l != kHeader) return JournalError::kNotJournal;
      continue;
    }
    if (j.committed) return JournalError::kBadLine;  // nothing follows the committed line
    // Only the first space splits the line, so a name may contain spaces: "old a b.bmp" gives
    // "old" and "a b.bmp". Without a space the whole line is the word and the rest is empty.
    const std::string word = l.substr(0, l.find(' '));
    const std::string rest = l.size() > word.size() ? l.substr(word.size() + 1) : std::string();
    if (word == "committed" && rest.empty() && haveStage) {
      j.committed = true;
    } else if (word == "stage" && !haveStage) {
      // One step below the client's folder, never a path that reaches elsewhere.
      if (!ace::IsSafeName(rest) || rest.find_first_of("\\/") != std::string::npos) return JournalError::kBadName;
      j.stage = rest;
      haveStage = true;
    } else if ((word == "old" || word == "new") && haveStage) {
      if (ace::UpdateNameRefusal(rest) != nullptr) return JournalError::kBadName;
      // Tested before the file is added, so exactly kMaxEntries files are accepted and one more is
      // refused.
      if (j.files.size() >= ace::kMaxEntries) return JournalError::kTooLarge;
      j.files.push_back({rest, word == "old"});
    } else {
      return JournalError::kBadLine;
    }
  }
  if (line == 0) return JournalError::kNotJournal;
  if (!haveStage) return JournalError::kBadLine;
  *out = std::move(j);
  return JournalError::kOk;
}

const char* JournalErrorText(JournalError e) {
  switch (e) {
    case JournalError::kOk: return "no error";
    case JournalError::kNotJournal: return "not an update journal";
    case JournalError::kBadLine: return "a line of the update journal is not understood";
    case JournalError::kBadName: return "the update journal names a file outside the client's folder";
    case JournalError::kTooLarge: return "the update journal is too large";
  }
  return "unknown error";
}

}  // namespace patchwire
