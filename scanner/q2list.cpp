/*
 * Turns a stream of bytes into server entries, one line at a time. Next gathers a line through
 * ReadLine and Get, lets ParseListLine judge it, and hands a rejected one to Skip. Between calls
 * the reader keeps only a line count and one byte of lookahead, so a caller repeats Next until it
 * returns false. SurveyList runs that same loop just to count, which uses up its source, and
 * DescribeSkipped words the result.
 */
#include "scanner/q2list.h"

#include <cstdlib>

namespace scout {

namespace {

bool HostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-' || c == '_';
}

}  // namespace

bool ParseListLine(const std::string& line, ListEntry* out) {
  // Without a colon, find gives npos, and substr(0, npos) takes the whole line as the host.
  const size_t colon = line.find(':');
  const std::string host = line.substr(0, colon);
  if (host.empty() || host.size() > 99) return false;
  for (char c : host)
    if (!HostChar(c)) return false;
  int port = 0;
  if (colon != std::string::npos) {
    const std::string text = line.substr(colon + 1);
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    // The sign is remembered because ":" alone is an entry with port 0, while ":+" with no digit
    // is none.
    bool negative = false, sign = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
      sign = true;
      negative = text[i++] == '-';
    }
    long value = 0;
    size_t digits = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
      value = value * 10 + (text[i] - '0');
      // Checking after each digit keeps the value at 655359 or less, so no run of digits can
      // overflow it. The sign plays no part here: "-70000" is refused too.
      if (value > 65535) return false;
    }
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i != text.size()) return false;
    if (sign && digits == 0) return false;
    port = negative ? 0 : static_cast<int>(value);
  }
  out->host = host;
  out->port = port;
  return true;
}

int ServerListReader::Get() {
  // -2 means nothing is pushed back; -1 could not serve, being the source's end.
  if (pushed_ != -2) {
    const int c = pushed_;
    pushed_ = -2;
    return c;
  }
  return next_();
}

bool ServerListReader::ReadLine(std::string* line, bool* tooLong) {
  line->clear();
  *tooLong = false;
  for (;;) {
    const int c = Get();
    if (c < 0) return false;
    if (c == '\n') return true;
    if (c == '\r') {
      // CR LF counts as one line end. After a lone CR the byte already read starts the next line,
      // so it is kept for Get.
      const int after = Get();
      if (after != '\n' && after >= 0) pushed_ = after;
      return true;
    }
    if (line->size() < kLineMax)
      line->push_back(static_cast<char>(c));
    else
      *tooLong = true;
  }
}

void ServerListReader::Skip(const std::string& line, SkippedLine::Why why) {
  if (!skipped_) return;
  SkippedLine s;
  s.number = lineNumber_;
  s.text = line.substr(0, SkippedLine::kShownMax);
  // The cast matters where char is signed: bytes from 0x80 up would be negative and turn into '?'
  // as well.
  for (char& c : s.text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  s.why = why;
  skipped_(s);
}

bool ServerListReader::Next(ListEntry* out) {
  std::string line;
  bool tooLong = false;
  for (;;) {
    const bool ended = ReadLine(&line, &tooLong);
    if (!ended) {
      if (!line.empty() || tooLong) {
        ++lineNumber_;
        Skip(line, SkippedLine::kNoLineEnd);
      }
      return false;
    }
    ++lineNumber_;
    // Tested before parsing, because only the first 512 characters were kept: a short host
    // followed by 600 blanks would otherwise pass as an entry.
    if (tooLong) {
      Skip(line, SkippedLine::kTooLong);
    } else if (ParseListLine(line, out)) {
      return true;
    } else if (line.find_first_not_of(" \t") != std::string::npos) {
      Skip(line, SkippedLine::kNotAServer);
    }
  }
}

ListSurvey SurveyList(ByteSource next) {
  ListSurvey survey;
  ServerListReader reader(std::move(next), [&survey](const SkippedLine& s) {
    if (survey.skipped.size() < ListSurvey::kReportedMax) survey.skipped.push_back(s);
    ++survey.skippedCount;
  });
  ListEntry entry;
  while (reader.Next(&entry)) ++survey.entries;
  return survey;
}

std::string DescribeSkipped(const ListSurvey& survey) {
  if (survey.skippedCount == 0) return "";
  std::string text = survey.skippedCount == 1 ? "One line of q2serv.txt was skipped:\n"
                                              : std::to_string(survey.skippedCount) +
                                                    " lines of q2serv.txt were skipped:\n";
  for (const SkippedLine& s : survey.skipped) {
    text += "\nLine " + std::to_string(s.number) + ": ";
    switch (s.why) {
      case SkippedLine::kNotAServer: text += "\"" + s.text + "\" is not a server (host or host:port)"; break;
      case SkippedLine::kTooLong: text += "too long to be a server"; break;
      case SkippedLine::kNoLineEnd: text += "\"" + s.text + "\" has no line end; end it with Enter"; break;
    }
  }
  // With 13 skipped lines, 10 are shown and this adds "... and 3 more."
  if (survey.skippedCount > survey.skipped.size())
    text += "\n... and " + std::to_string(survey.skippedCount - survey.skipped.size()) + " more.";
  return text;
}

}  // namespace scout
