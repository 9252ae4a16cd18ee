/*
 * Keeps a contact's log entries in slots and derives the rows of the three tabs from them. A
 * slot's index is its key; deletion empties the slot rather than closing the gap, so the other
 * keys stay valid. used_ runs parallel to slots_, and a change to the entries or the search ends
 * in Rebuild, since rows are not patched in place. RemoveFromLog works apart from the view, on the
 * file's bytes and the entries that DeleteRows or Clear handed out.
 */
#include "roster/logview.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <tuple>

#include "proto/rollo_records.h"
#include "proto/text.h"

namespace rollo {

namespace {

// The bytes the records of these entries span: header, text and the four bytes after it.
size_t Span(const std::vector<LogEntry>& entries) {
  size_t bytes = 0;
  for (const LogEntry& e : entries) bytes += sizeof(LOG_RECORD) + e.text.size() + 4;
  return bytes;
}

}  // namespace

size_t LogView::Load(const uint8_t* data, size_t size) {
  slots_ = ParseLogFile(data, size);
  used_.assign(slots_.size(), true);
  Rebuild();
  return Span(slots_);
}

size_t LogView::Append(const uint8_t* data, size_t size) {
  std::vector<LogEntry> added = ParseLogFile(data, size);
  // Measured before the loop, which moves the texts away.
  const size_t bytes = Span(added);
  for (LogEntry& e : added) {
    slots_.push_back(std::move(e));
    used_.push_back(true);
  }
  if (bytes) Rebuild();
  return bytes;
}

void LogView::SetSearch(const std::string& text) {
  search_ = text;
  Rebuild();
}

std::vector<uint8_t> LogView::FileBytes() const {
  std::vector<LogEntry> kept;
  for (size_t i = 0; i < slots_.size(); ++i)
    if (used_[i]) kept.push_back(slots_[i]);
  return BuildLogFile(kept);
}

const LogEntry* LogView::Entry(int key) const {
  if (key < 0 || static_cast<size_t>(key) >= slots_.size() || !used_[key]) return nullptr;
  return &slots_[key];
}

int LogView::KeyAt(LogTab tab, size_t row) const {
  return row < rows_[tab].size() ? rows_[tab][row] : -1;
}

std::string LogView::Description(int key, size_t room) const {
  const LogEntry* e = Entry(key);
  if (e == nullptr || room == 0) return std::string();
  size_t n = strnlen(e->text.c_str(), e->text.size());
  // A 500-character text with room 260 gives 259: one byte is left for the caller's terminator.
  n = std::min({n, kLogDescriptionChars, room - 1});
  return e->text.substr(0, n);
}

size_t LogView::DeleteRows(LogTab tab, const std::vector<size_t>& rows, std::vector<LogEntry>* removed) {
  size_t gone = 0;
  for (size_t row : rows) {
    const int key = KeyAt(tab, row);
    // rows_ is not rebuilt until the loop has ended, so row numbers keep their meaning throughout;
    // a row given twice finds its slot already empty and is skipped.
    if (key < 0 || !used_[key]) continue;
    used_[key] = false;
    if (removed) removed->push_back(std::move(slots_[key]));
    slots_[key] = LogEntry();
    ++gone;
  }
  if (gone) Rebuild();
  return gone;
}

size_t LogView::Clear(LogTab tab, std::vector<LogEntry>* removed) {
  std::vector<size_t> all(rows_[tab].size());
  for (size_t i = 0; i < all.size(); ++i) all[i] = i;
  return DeleteRows(tab, all, removed);
}

int LogView::Add(LogEntry entry) {
  size_t key = 0;
  while (key < used_.size() && used_[key]) ++key;
  // With slots 0 to 2 and slot 1 empty, the key is 1 and the rows list the new entry between 2 and
  // 0.
  if (key == slots_.size()) {
    slots_.push_back(std::move(entry));
    used_.push_back(true);
  } else {
    slots_[key] = std::move(entry);
    used_[key] = true;
  }
  Rebuild();
  return static_cast<int>(key);
}

void LogView::Rebuild() {
  for (auto& r : rows_) r.clear();
  // Slot order is file order, oldest first; rows are newest first.
  for (size_t i = slots_.size(); i-- > 0;) {
    if (!used_[i] || (!search_.empty() && !kav::ContainsNoCase(std::string_view(slots_[i].text.c_str(), strnlen(slots_[i].text.c_str(), slots_[i].text.size())), search_))) continue;
    const int key = static_cast<int>(i);
    rows_[slots_[i].outgoing ? kTabOutgoing : kTabIncoming].push_back(key);
    rows_[kTabDialog].push_back(key);
  }
}

bool RemoveFromLog(const uint8_t* file, size_t size, const std::vector<LogEntry>& removed,
                   std::vector<uint8_t>* out) {
  using Key = std::tuple<uint64_t, bool, std::string>;
  std::map<Key, size_t> wanted;
  // Equal entries are counted: if two of three identical records were removed, the first two found
  // go and the third stays.
  for (const LogEntry& e : removed) ++wanted[Key(e.time, e.outgoing, e.text)];
  const std::vector<LogEntry> entries = ParseLogFile(file, size);
  std::vector<uint8_t> kept;
  size_t at = 0;
  bool changed = false;
  for (const LogEntry& e : entries) {
    // A parsed record spans its header, its text and the four bytes after the text.
    const size_t span = sizeof(LOG_RECORD) + e.text.size() + 4;
    auto it = wanted.find(Key(e.time, e.outgoing, e.text));
    if (it != wanted.end() && it->second > 0) {
      --it->second;
      changed = true;
    } else {
      // Copied from the file instead of rebuilt. `at` stays on a record's start because it
      // advances by the span whether the record is kept or dropped.
      kept.insert(kept.end(), file + at, file + at + span);
    }
    at += span;
  }
  if (!changed) return false;
  if (at < size) kept.insert(kept.end(), file + at, file + size);
  *out = std::move(kept);
  return true;
}

}  // namespace rollo
