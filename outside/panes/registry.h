// The registry of open dialogs: one entry per window, holding the record the dialog gave
// when it registered. Callers keep the entry's address and read or overwrite its record
// field, so an entry never moves while it is registered.
// Portable and generic over the entry type (the Win32 side uses DLG_WINDOW_STRUCT), so the
// container is tested natively. The entry type needs a `window` field that is the key.
#pragma once
#include <cstddef>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace panes {

template <class Entry>
class DialogRegistry {
 public:
  using Key = decltype(Entry::window);

  // Registers entry.window with a copy of `entry`. Registering a window again refreshes its
  // entry in place, so a pointer handed out earlier stays valid. A null window is refused.
  Entry* Add(const Entry& entry) {
    if (entry.window == Key{}) return nullptr;
    std::lock_guard<std::mutex> hold(lock_);
    auto& slot = entries_[entry.window];
    if (slot) {
      *slot = entry;
    } else {
      slot = std::make_unique<Entry>(entry);
    }
    return slot.get();
  }

  Entry* Find(Key window) const {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = entries_.find(window);
    return it == entries_.end() ? nullptr : it->second.get();
  }

  // Frees the window's entry; pointers to it are dead afterwards. False when not registered.
  bool Remove(Key window) {
    std::lock_guard<std::mutex> hold(lock_);
    return entries_.erase(window) != 0;
  }

  bool Contains(Key window) const { return Find(window) != nullptr; }

  size_t Size() const {
    std::lock_guard<std::mutex> hold(lock_);
    return entries_.size();
  }

  std::vector<Key> Windows() const {
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<Key> out;
    out.reserve(entries_.size());
    for (const auto& e : entries_) out.push_back(e.first);
    return out;
  }

 private:
  mutable std::mutex lock_;
  std::unordered_map<Key, std::unique_ptr<Entry>> entries_;
};

}  // namespace panes
