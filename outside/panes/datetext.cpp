/*
 * Builds the joined text in the caller's buffer from three appends: the trimmed date, one space,
 * the trimmed time. They share one write position, and the first append that does not fit stops
 * the later ones, so a cut result is still a prefix of the full text.
 */
#include "outside/panes/datetext.h"

#include <cstring>

namespace panes {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Appends [begin, end) to out at *at, keeping room for the terminator; blanks are skipped
// when `dropBlanks`.
bool Append(char* out, size_t size, size_t* at, const char* begin, const char* end,
            bool dropBlanks = false) {
  bool whole = true;
  for (const char* p = begin; p < end; ++p) {
    if (dropBlanks && IsBlank(*p)) continue;
    // One byte stays reserved: size 5 holds "6/11" and the terminator, and the space already
    // fails.
    if (*at + 1 >= size) {
      whole = false;
      break;
    }
    out[(*at)++] = *p;
  }
  out[*at] = '\0';
  return whole;
}

// Copies nothing: the results point into the text itself.
void Trim(const char* text, const char** begin, const char** end) {
  if (text == nullptr) text = "";
  const char* b = text;
  const char* e = text + std::strlen(text);
  while (b < e && IsBlank(*b)) ++b;
  while (e > b && IsBlank(e[-1])) --e;
  *begin = b;
  *end = e;
}

}  // namespace

bool JoinDateTime(char* out, size_t size, const char* date, const char* time) {
  if (out == nullptr || size == 0) return false;
  out[0] = '\0';
  const char *db, *de, *tb, *te;
  Trim(date, &db, &de);
  Trim(time, &tb, &te);
  static const char kSpace[] = " ";
  size_t at = 0;
  bool whole = Append(out, size, &at, db, de, true);
  whole = whole && Append(out, size, &at, kSpace, kSpace + 1);
  whole = whole && Append(out, size, &at, tb, te);
  return whole;
}

}  // namespace panes
