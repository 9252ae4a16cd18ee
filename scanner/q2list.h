// The server list "q2serv.txt": one "host" or "host:port" per line. Read one entry at a time
// as the scan asks for work, so the file is never held whole. Portable and fuzzed.
#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace scout {

struct ListEntry {
  std::string host;
  int port = 0;  // as given; the query turns values below 1 into the default port
};

// Next byte of the list, or -1 at its end.
using ByteSource = std::function<int()>;

// A line (without its line end) as an entry: a host name or dotted address of 1 to 99
// letters, digits, dots, dashes or underscores, optionally ":" and a decimal port. A port
// that is empty or below 1 means the default; above 65535, or anything else on the line,
// makes it no entry.
bool ParseListLine(const std::string& line, ListEntry* out);

// A line passed over: its number from 1, what it held (cut to kShownMax characters) and why.
struct SkippedLine {
  enum Why { kNotAServer, kTooLong, kNoLineEnd };
  static constexpr size_t kShownMax = 60;
  size_t number = 0;
  std::string text;
  Why why = kNotAServer;
};

class ServerListReader {
 public:
  using SkipSink = std::function<void(const SkippedLine&)>;
  explicit ServerListReader(ByteSource next, SkipSink skipped = nullptr)
      : next_(std::move(next)), skipped_(std::move(skipped)) {}

  // The next entry, passing over lines that are not one (empty lines silently, others told to
  // the sink). False when the list has no further line with a line end: a last line without
  // CR or LF is never read.
  bool Next(ListEntry* out);

 private:
  static constexpr size_t kLineMax = 512;
  void Skip(const std::string& line, SkippedLine::Why why);
  int Get();
  // One line; false at the end of the list before its line end. `*tooLong` when it
  // exceeded kLineMax (the rest of it is consumed, not kept).
  bool ReadLine(std::string* line, bool* tooLong);

  ByteSource next_;
  SkipSink skipped_;
  size_t lineNumber_ = 0;
  int pushed_ = -2;
};

// What a scan of the list will do: how many servers it asks, and the first kReportedMax lines
// it passes over (skippedCount counts them all), so that the member can mend the file.
struct ListSurvey {
  static constexpr size_t kReportedMax = 10;
  size_t entries = 0;
  size_t skippedCount = 0;
  std::vector<SkippedLine> skipped;
};
ListSurvey SurveyList(ByteSource next);

// The survey's skipped lines for a message box; empty when none were.
std::string DescribeSkipped(const ListSurvey& survey);

}  // namespace scout
