// The queue of files of one offer: append-only slots (a new file always takes a new slot
// after all others, a deleted one leaves its slot empty, slots are never reused), so the slot
// is a stable key for the file's row and slot order is the order in which files were added,
// which is the order in which they travel. Portable, tested natively.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "talk/filecore.h"

namespace talk {

struct FileEntry {
  std::string folder;    // ends with "\" (the whole path when it had no "\")
  std::string typeName;  // shown in the Type column
  FindRecord find;
  int icon = 0;          // the shell's small icon index; 0 for files the peer listed

  std::string Path() const { return folder + find.name; }
};

// Splits a path at its last "\": folder (with the "\") and name. Without a "\" the folder
// is the whole path and the name is empty.
void SplitPath(const std::string& path, std::string* folder, std::string* name);

class FileQueue {
 public:
  // A queue stops taking files here, so a peer listing files without end cannot grow it
  // without bound.
  static constexpr size_t kMaxSlots = 65536;

  enum class Added {
    kAdded,
    kPresent,        // already queued (same path, any letter case)
    kTooLarge,       // the file is 4 GiB or more: its size cannot be sent
    kTotalTooLarge,  // the queue's total would reach 4 GiB: the total cannot be sent
    kFull,           // no slot left
  };

  Added Add(std::unique_ptr<FileEntry> entry, size_t* slot = nullptr);
  Added AddIfAbsent(std::unique_ptr<FileEntry> entry, size_t* slot = nullptr);

  // Frees the entry and leaves its slot empty; false when it was empty already.
  bool Remove(size_t slot);
  void RemoveAll();
  // Hands the entry over and leaves its slot empty.
  std::unique_ptr<FileEntry> Take(size_t slot);

  const FileEntry* At(size_t slot) const { return slot < slots_.size() ? slots_[slot].get() : nullptr; }
  size_t Slots() const { return slots_.size(); }
  // The first non-empty slot at or after `from`, or Slots() when there is none.
  size_t NextFilled(size_t from) const;

  struct Totals {
    uint32_t bytes = 0;
    uint32_t count = 0;
  };
  Totals Sum() const;

 private:
  uint64_t bytes_ = 0;  // of the queued files, kept below 4 GiB
  std::vector<std::unique_ptr<FileEntry>> slots_;
};

// The list view's sort keys and the comparisons behind them.
enum class SortKey { kName, kFolder, kSize, kType, kModified, kCount };
// Negative, zero or positive as a sorts before, with or after b in ascending order; texts
// without regard to letter case, ties broken by name.
int CompareEntries(const FileEntry& a, const FileEntry& b, SortKey key);

// One direction flag per key, shared by every file dialog of the process: a sort uses the
// flag and flips it, so the first click on a column sorts descending and the next ascending.
class SortDirections {
 public:
  // True when this sort goes ascending.
  bool Next(SortKey key);

 private:
  bool ascending_[static_cast<int>(SortKey::kCount)] = {};
};

}  // namespace talk
