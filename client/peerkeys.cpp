/*
 * Limits questions with two sliding windows, one per number and one over all numbers together, and
 * words the notice for a refused peer. Take drops expired times, tests both limits and records the
 * question in both containers only once it passes. Clear empties the two together, so neither
 * limit outlives a sign-out.
 */
#include "client/peerkeys.h"

#include <cstdio>
#include <iterator>

namespace kav {

bool PeerKeyAsks::Take(uint32_t number, uint32_t nowMs) {
  // Tick counts wrap; differences stay right across the wrap.
  while (!recent_.empty() && nowMs - recent_.front() >= kPeerKeyAskIntervalMs) recent_.pop_front();
  auto last = lastAsked_.find(number);
  // A refusal leaves the stored time alone, so repeated asking doesn't lengthen the wait: asked at
  // 1000, refused at 1001, granted at 6000.
  if (last != lastAsked_.end() && nowMs - last->second < kPeerKeyAskIntervalMs) return false;
  if (recent_.size() >= kPeerKeyAsksPerInterval) return false;
  if (lastAsked_.size() >= 4 * kPeerKeyAsksPerInterval) {
    // Only entries within the interval still matter; the map never outgrows what they need.
    for (auto it = lastAsked_.begin(); it != lastAsked_.end();)
      it = nowMs - it->second >= kPeerKeyAskIntervalMs ? lastAsked_.erase(it) : std::next(it);
  }
  lastAsked_[number] = nowMs;
  recent_.push_back(nowMs);
  return true;
}

void PeerKeyAsks::Clear() {
  lastAsked_.clear();
  recent_.clear();
}

std::string PeerRefusedText(uint32_t number, const char* nick) {
  // Room to spare: 20 nick characters, 7 for " (KAV# ", 10 digits, a bracket and the NUL make 39.
  char who[64];
  if (nick != nullptr && nick[0] != '\0')
    snprintf(who, sizeof who, "%.20s (KAV# %lu)", nick, static_cast<unsigned long>(number));
  else
    snprintf(who, sizeof who, "KAV# %lu", static_cast<unsigned long>(number));
  return std::string("A connection claiming to be ") + who +
         " was refused: it could not prove the key the KAV server vouched for. Someone may be posing as " +
         who + "; nothing from that connection was shown.";
}

}  // namespace kav
