// The key book's rules: vouches replace each other, questions to the server are rationed per
// member and bounded in all, and datagram counters only go up per peer key.
#include "outside/tether/peerbook.h"

#include <gtest/gtest.h>

namespace peerbook {
namespace {

TEST(Book, LatestVouchWinsAndEachIsSeen) {
  Book b;
  uint8_t key[noise::kKeySize] = {1}, other[noise::kKeySize] = {2}, got[noise::kKeySize];
  EXPECT_EQ(b.Lookup(5, got), Word::kNone);
  b.Vouch(5, key);
  EXPECT_EQ(b.Lookup(5, got), Word::kKey);
  EXPECT_EQ(got[0], 1);
  const uint64_t g = b.Generation(5);
  b.Vouch(5, key);  // the same word again still tells a waiter the server answered
  EXPECT_GT(b.Generation(5), g);
  b.Vouch(5, other);
  b.Lookup(5, got);
  EXPECT_EQ(got[0], 2);
  b.Vouch(5, nullptr);
  EXPECT_EQ(b.Lookup(5, got), Word::kNoKey);
  noise::KeyPair own;
  ASSERT_TRUE(noise::Generate(&own));
  b.SetOwn(9, own);
  b.Forget();
  EXPECT_FALSE(b.HasOwn());
  EXPECT_EQ(b.Lookup(5, got), Word::kNone);
}

TEST(Book, QuestionsAreRationedPerMemberAndBoundedInAll) {
  Book b;
  EXPECT_TRUE(b.MayAsk(5, 1000));
  EXPECT_FALSE(b.MayAsk(5, 1000 + kAskIntervalMs - 1));
  EXPECT_TRUE(b.MayAsk(6, 1001));
  EXPECT_TRUE(b.MayAsk(5, 1000 + kAskIntervalMs));
  for (uint32_t n = 100; n < 100 + kMaxAsked; ++n) b.MayAsk(n, 5000);
  EXPECT_FALSE(b.MayAsk(1, 5000)) << "full of fresh questions";
  EXPECT_TRUE(b.MayAsk(1, 5000 + kAskIntervalMs)) << "aged ones make room";
}

TEST(Book, CountersOnlyGoUpPerKey) {
  Book b;
  const uint8_t a[noise::kKeySize] = {1}, c[noise::kKeySize] = {2};
  EXPECT_FALSE(b.TakeCounter(a, 0));
  EXPECT_TRUE(b.TakeCounter(a, 1));
  EXPECT_FALSE(b.TakeCounter(a, 1)) << "replayed";
  EXPECT_TRUE(b.TakeCounter(a, 5));
  EXPECT_FALSE(b.TakeCounter(a, 4)) << "older";
  EXPECT_TRUE(b.TakeCounter(c, 1)) << "another key counts on its own";
  EXPECT_EQ(b.NextCounter(), 1u);
  EXPECT_EQ(b.NextCounter(), 2u);
}

}  // namespace
}  // namespace peerbook
