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
    bool negative = false, sign = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
      sign = true;
      negative = text[i++] == '-';
    }
    long value = 0;
    size_t digits = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
      value = value * 10 + (text[i] - '0');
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

bool ServerListReader::Next(ListEntry* out) {
  std::string line;
  bool tooLong = false;
  while (ReadLine(&line, &tooLong)) {
    if (!tooLong && ParseListLine(line, out)) return true;
  }
  return false;
}

size_t CountLineEnds(const ByteSource& next) {
  size_t count = 0;
  bool afterCr = false;
  for (int c = next(); c >= 0; c = next()) {
    if (c == '\n' && afterCr) {
      afterCr = false;
      continue;
    }
    afterCr = c == '\r';
    if (c == '\r' || c == '\n') ++count;
  }
  return count;
}

}  // namespace scout
