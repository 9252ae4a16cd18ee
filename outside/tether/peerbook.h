// What this client knows about peer keys: its own pair for this sign-in, what the server
// vouched for each member, when it last asked the server about one, and the highest
// presence-datagram counter taken under each peer key. Portable and not locked: the Win32
// side holds it under one mutex.
#pragma once
#include <cstddef>
#include <cstdint>
#include <array>
#include <map>
#include <memory>

#include "outside/tether/noise.h"

namespace peerbook {

// One question per member to the server in this time, however often a peer or a stranger
// names that member: enough for a peer that signed in again to be learned within a
// connection's wait, too rare for a flood of made-up numbers to become a flood of queries.
constexpr uint64_t kAskIntervalMs = 3000;
// Members whose last question is remembered. Strangers choose the numbers, so the table is
// bounded; when it is full of fresh entries, no question is asked until they age.
constexpr size_t kMaxAsked = 4096;

enum class Word { kNone, kNoKey, kKey };  // nothing said yet, "no key" (an older client), a key

class Book {
 public:
  void SetOwn(uint32_t number, const noise::KeyPair& pair);
  bool HasOwn() const { return own_ != nullptr; }
  const noise::KeyPair& Own() const { return *own_; }
  uint32_t OwnNumber() const { return ownNumber_; }
  // Forgets the own pair (wiped), every vouch and every counter.
  void Forget();

  // What the server said about `number` (key null: it vouched none).
  void Vouch(uint32_t number, const uint8_t* key);
  Word Lookup(uint32_t number, uint8_t key[noise::kKeySize]) const;
  // Changes with every vouch for `number`, so a waiter sees that the server answered.
  uint64_t Generation(uint32_t number) const;

  // True when the server may be asked about `number` now; remembers the question.
  bool MayAsk(uint32_t number, uint64_t nowMs);

  // True, and remembered, when counter is above every one taken under this peer key.
  bool TakeCounter(const uint8_t key[noise::kKeySize], uint64_t counter);
  // The counter for our next datagram: 1, 2, ... for this key pair.
  uint64_t NextCounter() { return ++sent_; }

 private:
  struct Vouched {
    Word word = Word::kNone;
    uint8_t key[noise::kKeySize] = {};
    uint64_t generation = 0;
  };
  using Key = std::array<uint8_t, noise::kKeySize>;
  std::unique_ptr<noise::KeyPair> own_;
  uint32_t ownNumber_ = 0;
  uint64_t sent_ = 0;
  std::map<uint32_t, Vouched> vouched_;
  std::map<uint32_t, uint64_t> asked_;
  std::map<Key, uint64_t> counters_;
};

}  // namespace peerbook
