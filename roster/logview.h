// What a communication log window shows, without the window: the entries of one contact's
// log in slots, the three lists (incoming, outgoing, the whole dialogue) newest first, and
// the deletions that rewrite the file. The lists are the rows of virtual list controls, so
// a log of many thousand messages opens without inserting an item per message.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "roster/logfile.h"

namespace rollo {

enum LogTab { kTabIncoming = 0, kTabOutgoing = 1, kTabDialog = 2, kLogTabs = 3 };

// The "Description" column shows at most this many characters.
constexpr size_t kLogDescriptionChars = 299;

class LogView {
 public:
  // Replaces everything by the entries of a log file's bytes (read up to its first bad record).
  // Returns how many bytes those records span.
  size_t Load(const uint8_t* data, size_t size);
  // Adds the entries of bytes that follow what was loaded (messages logged since), as the
  // newest; returns how many bytes their records span.
  size_t Append(const uint8_t* data, size_t size);
  // Rows show only entries whose text has `text` in it, any case; empty shows all.
  void SetSearch(const std::string& text);
  // The log file that holds the entries left, in slot order.
  std::vector<uint8_t> FileBytes() const;

  // Rows of a tab, top first: slot keys, newest entry first.
  const std::vector<int>& Rows(LogTab tab) const { return rows_[tab]; }
  // The entry of an occupied slot, or null.
  const LogEntry* Entry(int key) const;
  // The key shown at a row of a tab, or -1.
  int KeyAt(LogTab tab, size_t row) const;

  // Column texts: 0 "Message", 2 the text cut to kLogDescriptionChars and to `room` - 1 bytes.
  // Column 1 (the time) is formatted by the caller.
  std::string Description(int key, size_t room) const;

  // Deletes the entries shown at these rows of the tab from every list and from the slots.
  // Rows out of range are ignored. Returns how many entries went; each one is also added to
  // `removed` when given, for RemoveFromLog.
  size_t DeleteRows(LogTab tab, const std::vector<size_t>& rows, std::vector<LogEntry>* removed = nullptr);
  // Deletes every entry the tab shows: incoming, outgoing, or all.
  size_t Clear(LogTab tab, std::vector<LogEntry>* removed = nullptr);

  // A new entry takes the first empty slot, else a new last slot; returns its key.
  int Add(LogEntry entry);

 private:
  void Rebuild();
  std::vector<LogEntry> slots_;
  std::vector<bool> used_;
  std::vector<int> rows_[kLogTabs];
  std::string search_;
};

// The log after a Delete or Clear, made from the file as it is now rather than from what a
// window read earlier: another window of the contact may have rewritten it, and messages may
// have been appended since. Each removed entry takes out one equal entry (direction, time and
// text); the records kept and any bytes past a damaged record stay exactly as they were.
// False, with `out` untouched, when nothing of the file is removed: there is nothing to write.
bool RemoveFromLog(const uint8_t* file, size_t size, const std::vector<LogEntry>& removed,
                   std::vector<uint8_t>* out);

}  // namespace rollo
