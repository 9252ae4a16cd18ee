/*
 * Turns the text of the ignore setting into a list of numbers and back, and works out limits and
 * the notice text. ParseIgnoreList adds each number through WithIgnored, so parsed lists and
 * single changes obey the same rules for repeats, zero and size. No state is kept here:
 * WithIgnored returns the new list and the caller has to store it.
 */
#include "roster/strangers.h"

#include <algorithm>
#include <cstdio>

namespace rollo {

namespace {

bool Separator(char c) { return c == ',' || c == ' ' || c == '\t'; }

}  // namespace

std::vector<uint32_t> ParseIgnoreList(const char* text, size_t size) {
  std::vector<uint32_t> out;
  size_t i = 0;
  while (i < size && text[i] != 0) {
    if (Separator(text[i])) {
      ++i;
      continue;
    }
    uint64_t value = 0;
    bool good = true;
    for (; i < size && text[i] != 0 && !Separator(text[i]); ++i) {
      const char c = text[i];
      // Testing value before it is multiplied keeps it from overflowing: at most 4294967295 goes
      // in, so at most 42949672959 comes out. A bad token is still read to its end, so 7x yields
      // nothing rather than 7.
      if (c < '0' || c > '9' || value > 0xFFFFFFFFull) {
        good = false;
        continue;
      }
      value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    if (good && value != 0 && value <= 0xFFFFFFFFull) out = WithIgnored(std::move(out), static_cast<uint32_t>(value), true);
  }
  return out;
}

std::string FormatIgnoreList(const std::vector<uint32_t>& numbers) {
  std::string out;
  for (uint32_t n : numbers) {
    if (!out.empty()) out += ',';
    out += std::to_string(n);
  }
  return out;
}

std::vector<uint32_t> WithIgnored(std::vector<uint32_t> list, uint32_t number, bool ignored) {
  // Taking the number out first moves a repeat to the end: 9,3 with 9 added becomes 3,9.
  list.erase(std::remove(list.begin(), list.end(), number), list.end());
  if (ignored && number != 0) {
    list.push_back(number);
    // The newest are at the end, so a list of 501 loses its first entry.
    if (list.size() > kMaxIgnored) list.erase(list.begin(), list.end() - static_cast<std::ptrdiff_t>(kMaxIgnored));
  }
  return list;
}

bool IsIgnored(const std::vector<uint32_t>& list, uint32_t number) {
  return std::find(list.begin(), list.end(), number) != list.end();
}

size_t LimitSetting(int value, size_t fallback, size_t ceiling) {
  if (value <= 0) return fallback;
  return std::min(static_cast<size_t>(value), ceiling);
}

std::string DroppedNotice(size_t dropped, const PrivacySettings& settings) {
  char text[320];
  snprintf(text, sizeof text,
           "KAV dropped %zu message(s), chat invitation(s) or file offer(s) from members who are not on "
           "your contact list: no more than %zu may wait unread, and no more than %zu arrive in a minute.",
           dropped, settings.strangerQueue, settings.strangersPerMinute);
  return text;
}

}  // namespace rollo
