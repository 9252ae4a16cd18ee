// Failed sign-ins per key (an address, a member number, or both together) over a sliding window, and the
// checks under way for it: those may still fail, so until their outcome is known they too use
// up the allowance, or a client that sends logins and hangs up could queue any number of
// hashes before the first failure is known.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <unordered_map>

namespace kavd {

class FailureWindow {
 public:
  FailureWindow(size_t limit, int64_t windowMs) : limit_(limit), windowMs_(windowMs) {}

  // True when recent failures alone have used up the key's allowance.
  bool Refused(uint64_t key, int64_t nowMs) { return Failures(key, nowMs) >= limit_; }
  // True when recent failures and checks under way have used it up.
  bool Busy(uint64_t key, int64_t nowMs) {
    const size_t failures = Failures(key, nowMs);
    auto it = keys_.find(key);
    return failures + (it == keys_.end() ? 0 : it->second.pending) >= limit_;
  }
  void Begin(uint64_t key) { ++keys_[key].pending; }
  // Ends a check begun with Begin.
  void End(uint64_t key, bool failed, int64_t nowMs) {
    Entry& e = keys_[key];
    if (e.pending > 0) --e.pending;
    if (!failed) return;
    e.failures.push_back(nowMs);
    while (e.failures.size() > limit_) e.failures.pop_front();
  }
  void Clear(uint64_t key) {
    auto it = keys_.find(key);
    if (it != keys_.end()) it->second.failures.clear();
  }
  // Forgets keys with nothing recent and nothing under way, so the table stays small.
  void Expire(int64_t nowMs) {
    for (auto it = keys_.begin(); it != keys_.end();) {
      Drop(&it->second, nowMs);
      if (it->second.failures.empty() && it->second.pending == 0) it = keys_.erase(it);
      else ++it;
    }
  }
  size_t Pending(uint64_t key) const {
    auto it = keys_.find(key);
    return it == keys_.end() ? 0 : it->second.pending;
  }
  // When the latest failure still counted happened; 0 when there is none.
  int64_t Latest(uint64_t key, int64_t nowMs) {
    return Failures(key, nowMs) == 0 ? 0 : keys_[key].failures.back();
  }
  size_t Failures(uint64_t key, int64_t nowMs) {
    auto it = keys_.find(key);
    if (it == keys_.end()) return 0;
    Drop(&it->second, nowMs);
    return it->second.failures.size();
  }

 private:
  struct Entry {
    std::deque<int64_t> failures;  // times, oldest first; at most limit_ of them
    size_t pending = 0;
  };
  void Drop(Entry* e, int64_t nowMs) const {
    while (!e->failures.empty() && nowMs - e->failures.front() >= windowMs_) e->failures.pop_front();
  }

  size_t limit_;
  int64_t windowMs_;
  std::unordered_map<uint64_t, Entry> keys_;
};

}  // namespace kavd
