// The server list "q2serv.txt": one "host" or "host:port" per line. Read one entry at a time
// as the scan asks for work, so the file is never held whole. Portable and fuzzed.
#pragma once
#include <cstddef>
#include <functional>
#include <string>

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

class ServerListReader {
 public:
  explicit ServerListReader(ByteSource next) : next_(std::move(next)) {}

  // The next entry, passing over lines that are not one. False when the list has no further
  // line with a line end: a last line without CR or LF is never read.
  bool Next(ListEntry* out);

 private:
  static constexpr size_t kLineMax = 512;
  int Get();
  // One line; false at the end of the list before its line end. `*tooLong` when it
  // exceeded kLineMax (the rest of it is consumed, not kept).
  bool ReadLine(std::string* line, bool* tooLong);

  ByteSource next_;
  int pushed_ = -2;
};

// The line ends of the list: CR LF, a lone LF and a lone CR each count once.
size_t CountLineEnds(const ByteSource& next);

}  // namespace scout
