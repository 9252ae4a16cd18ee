#include "roster/logview.h"

#include <algorithm>
#include <cstring>

namespace rollo {

void LogView::Load(const uint8_t* data, size_t size) {
  slots_ = ParseLogFile(data, size);
  used_.assign(slots_.size(), true);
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
  n = std::min({n, kLogDescriptionChars, room - 1});
  return e->text.substr(0, n);
}

size_t LogView::DeleteRows(LogTab tab, const std::vector<size_t>& rows) {
  size_t gone = 0;
  for (size_t row : rows) {
    const int key = KeyAt(tab, row);
    if (key < 0 || !used_[key]) continue;
    used_[key] = false;
    slots_[key] = LogEntry();
    ++gone;
  }
  if (gone) Rebuild();
  return gone;
}

size_t LogView::Clear(LogTab tab) {
  std::vector<size_t> all(rows_[tab].size());
  for (size_t i = 0; i < all.size(); ++i) all[i] = i;
  return DeleteRows(tab, all);
}

int LogView::Add(LogEntry entry) {
  size_t key = 0;
  while (key < used_.size() && used_[key]) ++key;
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
    if (!used_[i]) continue;
    const int key = static_cast<int>(i);
    rows_[slots_[i].outgoing ? kTabOutgoing : kTabIncoming].push_back(key);
    rows_[kTabDialog].push_back(key);
  }
}

}  // namespace rollo
