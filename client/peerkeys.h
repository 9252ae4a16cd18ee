// The main window's part in peer keys: how often tether's wish for a member's key becomes a
// question to the server, and what the member is told when a peer failed to prove its key.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>

namespace kav {

// One question per member within this long: tether waits for the answer, and a worker that
// gave up after a lost answer asks again a few seconds later, not at once for ever.
constexpr uint32_t kPeerKeyAskIntervalMs = 5000;
// Questions for all members together within that interval. Incoming connections each claim a
// member number of their choice; without this a flood of them would spend the member's
// request allowance at the server (500 a second) and get the member held back there.
constexpr size_t kPeerKeyAsksPerInterval = 50;

class PeerKeyAsks {
 public:
  // True when a question about `number` may go to the server now; it then counts as asked.
  bool Take(uint32_t number, uint32_t nowMs);
  // Signed out: the next sign-in asks afresh.
  void Clear();

 private:
  std::unordered_map<uint32_t, uint32_t> lastAsked_;  // number -> when
  std::deque<uint32_t> recent_;                       // when each question within the interval went
};

// The notice for a connection that claimed to be `number` and could not prove the key the
// server vouched for; `nick` names a listed contact (null or empty: not on the list).
std::string PeerRefusedText(uint32_t number, const char* nick);

}  // namespace kav
