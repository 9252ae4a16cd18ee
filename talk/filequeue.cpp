/*
 * Keeps the files of an offer in slots and compares entries for sorting. Adding goes through the
 * size, total and slot checks in Add, which alone appends; removing empties a slot without
 * shifting the others. The running byte total changes with every add and removal, and the limits
 * rest on it.
 */
#include "talk/filequeue.h"

#include <cctype>

namespace talk {

void SplitPath(const std::string& path, std::string* folder, std::string* name) {
  const size_t cut = path.rfind('\\');
  if (cut == std::string::npos) {
    *folder = path;
    name->clear();
    return;
  }
  *folder = path.substr(0, cut + 1);
  *name = path.substr(cut + 1);
}

namespace {

// Byte by byte in lower case; when one text begins the other, the shorter sorts first. The casts
// matter, as tolower is undefined for negative char values.
int CompareText(const std::string& a, const std::string& b) {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    const int x = tolower(static_cast<unsigned char>(a[i]));
    const int y = tolower(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool SamePath(const std::string& a, const std::string& b) { return CompareText(a, b) == 0; }

}  // namespace

FileQueue::Added FileQueue::Add(std::unique_ptr<FileEntry> entry, size_t* slot) {
  if (!SizeFits(entry->find)) return Added::kTooLarge;
  // The sum is 64 bits wide and cannot wrap: 10 + 4294967286 = 4294967296 is seen as too large.
  if (bytes_ + entry->find.sizeLow > UINT32_MAX) return Added::kTotalTooLarge;
  // Emptied slots count too.
  if (slots_.size() >= kMaxSlots) return Added::kFull;
  if (slot) *slot = slots_.size();
  bytes_ += entry->find.sizeLow;
  slots_.push_back(std::move(entry));
  return Added::kAdded;
}

FileQueue::Added FileQueue::AddIfAbsent(std::unique_ptr<FileEntry> entry, size_t* slot) {
  const std::string path = entry->Path();
  for (const auto& e : slots_)
    if (e && SamePath(e->Path(), path)) return Added::kPresent;
  return Add(std::move(entry), slot);
}

bool FileQueue::Remove(size_t slot) { return Take(slot) != nullptr; }

void FileQueue::RemoveAll() {
  for (auto& e : slots_) e.reset();
  bytes_ = 0;
}

std::unique_ptr<FileEntry> FileQueue::Take(size_t slot) {
  if (slot >= slots_.size() || !slots_[slot]) return nullptr;
  bytes_ -= slots_[slot]->find.sizeLow;
  // Moving out of a unique_ptr leaves it null, which is what marks the slot as empty.
  return std::move(slots_[slot]);
}

size_t FileQueue::NextFilled(size_t from) const {
  for (size_t i = from; i < slots_.size(); ++i)
    if (slots_[i]) return i;
  return slots_.size();
}

FileQueue::Totals FileQueue::Sum() const {
  Totals t;
  for (const auto& e : slots_) {
    if (!e) continue;
    // Cannot overflow 32 bits, because Add keeps the total below 4 GiB.
    t.bytes += e->find.sizeLow;
    t.count += 1;
  }
  return t;
}

int CompareEntries(const FileEntry& a, const FileEntry& b, SortKey key) {
  int c = 0;
  switch (key) {
    case SortKey::kFolder:
      c = CompareText(a.folder, b.folder);
      break;
    case SortKey::kSize:
      c = a.find.sizeLow == b.find.sizeLow ? 0 : (a.find.sizeLow < b.find.sizeLow ? -1 : 1);
      break;
    case SortKey::kType:
      c = CompareText(a.typeName, b.typeName);
      break;
    case SortKey::kModified:
      c = a.find.written == b.find.written ? 0 : (a.find.written < b.find.written ? -1 : 1);
      break;
    case SortKey::kName:
    case SortKey::kCount:
      break;
  }
  // Sorting by name has no case of its own: c stays 0 and this tie-break does the work.
  return c != 0 ? c : CompareText(a.find.name, b.find.name);
}

bool SortDirections::Next(SortKey key) {
  bool& flag = ascending_[static_cast<int>(key)];
  const bool ascending = flag;
  flag = !flag;
  return ascending;
}

}  // namespace talk
