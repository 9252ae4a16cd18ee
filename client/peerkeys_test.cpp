// When tether's wish for a member's key becomes a question to the server, and the notice
// for a peer that could not prove its key.
#include "client/peerkeys.h"

#include <gtest/gtest.h>

namespace {

using kav::kPeerKeyAskIntervalMs;
using kav::kPeerKeyAsksPerInterval;

TEST(PeerKeyAsks, OneQuestionPerMemberPerInterval) {
  kav::PeerKeyAsks asks;
  struct Step {
    uint32_t number;
    uint32_t at;
    bool asked;
  } steps[] = {
      {10, 1000, true},
      {10, 1001, false},                              // tether asked again at once
      {11, 1001, true},                               // another member is asked for
      {10, 1000 + kPeerKeyAskIntervalMs - 1, false},
      {10, 1000 + kPeerKeyAskIntervalMs, true},       // the interval has passed
      {11, 0xFFFFFF00u, true},
      {11, 0xFFFFFF00u + 100, false},                 // across the tick count's wrap
      {11, 0xFFFFFF00u + kPeerKeyAskIntervalMs, true},
  };
  for (const Step& s : steps) EXPECT_EQ(asks.Take(s.number, s.at), s.asked) << s.number << " at " << s.at;
  asks.Clear();
  EXPECT_TRUE(asks.Take(11, 0xFFFFFF00u + kPeerKeyAskIntervalMs + 1)) << "signed in again";
}

TEST(PeerKeyAsks, AFloodOfClaimedNumbersIsCappedPerInterval) {
  kav::PeerKeyAsks asks;
  uint32_t number = 1000;
  for (size_t i = 0; i < kPeerKeyAsksPerInterval; ++i) EXPECT_TRUE(asks.Take(number++, 50)) << i;
  EXPECT_FALSE(asks.Take(number++, 60)) << "beyond the cap within the interval";
  EXPECT_TRUE(asks.Take(number++, 50 + kPeerKeyAskIntervalMs)) << "the interval has passed";
  // A long flood keeps answering within the cap, interval after interval.
  for (uint32_t round = 2; round < 40; ++round) {
    size_t taken = 0;
    for (int i = 0; i < 200; ++i) taken += asks.Take(number++, 50 + round * kPeerKeyAskIntervalMs + i) ? 1 : 0;
    EXPECT_LE(taken, kPeerKeyAsksPerInterval) << round;
    EXPECT_GT(taken, 0u) << round;
  }
}

TEST(PeerRefusedText, NamesAListedContactByNickAndNumber) {
  struct Case {
    const char* nick;
    const char* who;
  } cases[] = {
      {"Bravo", "Bravo (KAV# 10001)"},
      {"", "KAV# 10001"},
      {nullptr, "KAV# 10001"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ", "ABCDEFGHIJKLMNOPQRST (KAV# 10001)"},  // a nick is 20 characters at most
  };
  for (const Case& c : cases) {
    const std::string text = kav::PeerRefusedText(10001, c.nick);
    EXPECT_NE(text.find(std::string("claiming to be ") + c.who + " was refused"), std::string::npos) << text;
    EXPECT_NE(text.find("could not prove the key the KAV server vouched for"), std::string::npos) << text;
  }
}

}  // namespace
