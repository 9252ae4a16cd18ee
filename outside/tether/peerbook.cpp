// The peer key book: see peerbook.h.
#include "outside/tether/peerbook.h"

#include <cstring>

namespace peerbook {

// The pair is copied, so the caller still owns the one it passed. Datagram counting restarts with
// the new key, while vouches and the peers' counters stay as they were.
void Book::SetOwn(uint32_t number, const noise::KeyPair& pair) {
  own_ = std::make_unique<noise::KeyPair>();  // the old pair wipes itself
  std::memcpy(own_->priv, pair.priv, noise::kKeySize);
  std::memcpy(own_->pub, pair.pub, noise::kKeySize);
  ownNumber_ = number;
  sent_ = 0;
}

void Book::Forget() {
  own_.reset();
  ownNumber_ = 0;
  sent_ = 0;
  // Generations survive, so a waiter still sees that something changed.
  for (auto& v : vouched_) {
    v.second.word = Word::kNone;
    std::memset(v.second.key, 0, noise::kKeySize);
    ++v.second.generation;
  }
  asked_.clear();
  counters_.clear();
}

void Book::Vouch(uint32_t number, const uint8_t* key) {
  Vouched& v = vouched_[number];
  v.word = key != nullptr ? Word::kKey : Word::kNoKey;
  if (key != nullptr)
    std::memcpy(v.key, key, noise::kKeySize);
  else
    std::memset(v.key, 0, noise::kKeySize);
  ++v.generation;
}

Word Book::Lookup(uint32_t number, uint8_t key[noise::kKeySize]) const {
  auto it = vouched_.find(number);
  if (it == vouched_.end()) return Word::kNone;
  // A member without a key yields zeros here, and an unknown number leaves the buffer untouched,
  // so go by the returned word before using key.
  if (key != nullptr) std::memcpy(key, it->second.key, noise::kKeySize);
  return it->second.word;
}

uint64_t Book::Generation(uint32_t number) const {
  auto it = vouched_.find(number);
  return it == vouched_.end() ? 0 : it->second.generation;
}

bool Book::MayAsk(uint32_t number, uint64_t nowMs) {
  auto it = asked_.find(number);
  if (it != asked_.end()) {
    // Asked at 1000, a member is refused at 3999 (2999 < 3000) and allowed at 4000. A refusal
    // keeps the stored time, so repeated calls don't prolong the wait.
    if (nowMs - it->second < kAskIntervalMs) return false;
    it->second = nowMs;
    return true;
  }
  // Only a new number meeting a full table pays for this sweep; members already listed were
  // settled above.
  if (asked_.size() >= kMaxAsked) {
    for (auto a = asked_.begin(); a != asked_.end();)
      a = nowMs - a->second >= kAskIntervalMs ? asked_.erase(a) : std::next(a);
    if (asked_.size() >= kMaxAsked) return false;
  }
  asked_[number] = nowMs;
  return true;
}

// Call this only once the datagram has authenticated: a forged high counter stored here would shut
// out the genuine ones after it. Gaps are fine: after 1, 5 passes and then 4 fails.
bool Book::TakeCounter(const uint8_t key[noise::kKeySize], uint64_t counter) {
  Key k;
  std::memcpy(k.data(), key, k.size());
  uint64_t& last = counters_[k];  // 0 for a new key: counters start at 1
  if (counter <= last) return false;
  last = counter;
  return true;
}

}  // namespace peerbook
