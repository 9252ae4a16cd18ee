// Failed sign-ins per key (an address, a member number, or both together) over a sliding window, and the
// checks under way for it: those may still fail, so until their outcome is known they too use
// up the allowance, or a client that sends logins and hangs up could queue any number of
// hashes before the first failure is known.
#pragma once
#include <algorithm>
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
  // Counts one occurrence at once, for windows that count what happened rather than failures.
  void Note(uint64_t key, int64_t nowMs) { End(key, true, nowMs); }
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

// Requests per key at a steady rate, with room for a burst: each key's bucket holds up to
// `burst` units and refills at `perSecond`; a request takes its cost. A key whose bucket is short
// waits for the refill rather than being refused, so a greedy member is slowed, never cut off
// from what it needs.
class RateBucket {
 public:
  RateBucket(double perSecond, double burst) : perMs_(perSecond / 1000.0), burst_(burst) {}

  bool Has(uint64_t key, double cost, int64_t nowMs) { return Level(key, nowMs) >= cost; }
  void Take(uint64_t key, double cost, int64_t nowMs) {
    Level(key, nowMs);
    buckets_[key].units -= cost;
  }
  // How long until the bucket holds `cost`; 0 when it does now.
  int64_t WaitMs(uint64_t key, double cost, int64_t nowMs) {
    const double missing = cost - Level(key, nowMs);
    if (missing <= 0) return 0;
    return perMs_ > 0 ? static_cast<int64_t>(missing / perMs_) + 1 : INT64_MAX / 4;
  }
  bool Full(uint64_t key, int64_t nowMs) { return Level(key, nowMs) >= burst_; }
  // Forgets full buckets: a key seen again starts full anyway.
  void Expire(int64_t nowMs) {
    for (auto it = buckets_.begin(); it != buckets_.end();) {
      Refill(&it->second, nowMs);
      if (it->second.units >= burst_) it = buckets_.erase(it);
      else ++it;
    }
  }

 private:
  struct Bucket {
    double units;
    int64_t atMs;
  };
  void Refill(Bucket* b, int64_t nowMs) const {
    if (nowMs > b->atMs) {
      b->units = std::min(burst_, b->units + static_cast<double>(nowMs - b->atMs) * perMs_);
      b->atMs = nowMs;
    }
  }
  double Level(uint64_t key, int64_t nowMs) {
    auto it = buckets_.find(key);
    if (it == buckets_.end()) it = buckets_.emplace(key, Bucket{burst_, nowMs}).first;
    Refill(&it->second, nowMs);
    return it->second.units;
  }

  double perMs_;
  double burst_;
  std::unordered_map<uint64_t, Bucket> buckets_;
};

}  // namespace kavd
