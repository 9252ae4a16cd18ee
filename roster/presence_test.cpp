// Presence: ping bookkeeping, address reports, peers' reports (believed only from where the
// server says the contact is), the own status told to contacts and the ping rounds.
#include <gtest/gtest.h>

#include "roster/test_fakes.h"

namespace {

using namespace rollo_test;

constexpr uint32_t kHome = 0x0100007f;   // 127.0.0.1
constexpr uint32_t kElse = 0x0200007f;   // 127.0.0.2

// Contacts 5 "eve" and 6 "bob" read from the list, both at kHome, neither pinged yet.
struct PresenceRig : Rig {
  PresenceRig() {
    roster->AddUser(Member(5, "eve", kHome), true);
    roster->AddUser(Member(6, "bob", kHome), true);
    roster->SetPane({0, 0, 200, 100}, 0);
  }
};

TEST(Ping, AddressReportPingsOnlyWhenAsked) {
  PresenceRig rig;
  rig.roster->IPInfo(5, kElse);
  ASSERT_EQ(rig.host.pings.size(), 1u);
  EXPECT_EQ(rig.host.pings[0], (PingSent{kElse, 777, 1020, 5, 0}));
  EXPECT_FALSE(rig.Find(5)->pingWhenAddressKnown);
  EXPECT_EQ(rig.Find(5)->lastPingSent, rig.host.ticks);
  rig.Clear();
  rig.roster->IPInfo(5, kHome);  // no longer waiting for it: stored, no ping
  EXPECT_TRUE(rig.host.pings.empty());
  EXPECT_EQ(Get(rig.Find(5)->info.address), kHome);
  rig.roster->IPInfo(99, kHome);  // not listed
  EXPECT_TRUE(rig.host.pings.empty());
}

TEST(Ping, TwoUnansweredPingsReportOffline) {
  PresenceRig rig;
  rig.roster->IPInfo(5, kHome);  // first ping
  rig.roster->Info(5, kHome, 300, false);
  EXPECT_EQ(rig.Find(5)->status, 300);
  EXPECT_EQ(rig.Find(5)->missedPings, 1u);
  rig.roster->Query(5);  // missed back to 0, waits for the address
  EXPECT_EQ(rig.Find(5)->missedPings, 0u);
  rig.roster->IPInfo(5, kHome);
  EXPECT_EQ(rig.Find(5)->missedPings, 1u);
  EXPECT_EQ(rig.Find(5)->status, 300);  // one miss is not enough
  // A contact that stays silent: the next ping reports it offline first.
  rig.Clear();
  {
    std::lock_guard<std::mutex> hold(rig.roster->Lock());
    rig.Find(5)->pingWhenAddressKnown = true;
  }
  rig.roster->IPInfo(5, kHome);
  EXPECT_EQ(rig.Find(5)->status, 100);
  EXPECT_FALSE(rig.host.invalidated.empty());  // re-sorted and repainted
  EXPECT_EQ(rig.host.pings.size(), 1u);
  EXPECT_EQ(rig.Find(5)->missedPings, 1u);  // the ping just sent is outstanding
}

TEST(Ping, ReplyGivesTheRoundTrip) {
  struct Case {
    uint32_t sentAt, repliedAt, roundTrip;
  } cases[] = {{1000, 1359, 359}, {5000, 5000, 0}, {0xFFFFFF00u, 0x00000064u, 0x164}};
  for (const auto& c : cases) {
    PresenceRig rig;
    rig.host.ticks = c.sentAt;
    rig.roster->IPInfo(5, kHome);
    rig.host.ticks = c.repliedAt;
    rig.roster->Info(5, kHome, 300, true);
    const auto* u = rig.Find(5);
    EXPECT_TRUE(u->pingAnswered);
    EXPECT_EQ(u->missedPings, 0u);
    EXPECT_EQ(u->roundTrip, c.roundTrip);
  }
}

TEST(Ping, ReplyWithTheSameStatusOnlyRepaintsThePingBar) {
  PresenceRig rig;
  rig.roster->Info(6, kHome, 300, false);  // bob online: re-sorted to the top
  rig.roster->Info(5, kHome, 300, false);
  ASSERT_EQ(rig.Order(), (std::vector<uint32_t>{6, 5}));
  // Renaming does not move an entry until the next re-sort.
  {
    std::lock_guard<std::mutex> hold(rig.roster->Lock());
    strcpy(rig.Find(5)->info.nick, "aaa");
  }
  rig.Clear();
  rig.roster->Info(5, kHome, 300, true);
  EXPECT_EQ(rig.Order(), (std::vector<uint32_t>{6, 5}));
  ASSERT_EQ(rig.host.invalidated.size(), 1u);
  const PaneRect bar = rig.host.invalidated[0];  // second row, 200 wide
  EXPECT_EQ(bar.left, 170);
  EXPECT_EQ(bar.top, 21 + 6);
  EXPECT_EQ(bar.right, 195);
  EXPECT_EQ(bar.bottom, 21 + 20 - 6);
  rig.roster->Info(5, kHome, 400, true);  // a change re-sorts
  EXPECT_EQ(rig.Order(), (std::vector<uint32_t>{5, 6}));
}

TEST(Spoofing, ReportFromElsewhereIsNotBelieved) {
  PresenceRig rig;
  rig.roster->IPInfo(5, kHome);
  rig.Clear();
  rig.roster->Info(5, kElse, 300, true);
  const auto* u = rig.Find(5);
  EXPECT_EQ(u->status, 100);
  EXPECT_EQ(Get(u->info.address), kHome);  // where its messages go is unchanged
  EXPECT_FALSE(u->pingAnswered);
  // The server is asked where the contact really is, once while the answer is awaited.
  EXPECT_EQ(rig.host.requests, (std::vector<RequestSent>{{55, PK_ADDRESS_REQUEST, 5}}));
  rig.roster->Info(5, kElse, 300, true);
  EXPECT_EQ(rig.host.requests.size(), 1u);
  // The server's answer moves it, pings it there, and then its reports count.
  rig.roster->IPInfo(5, kElse);
  ASSERT_EQ(rig.host.pings.size(), 1u);
  EXPECT_EQ(rig.host.pings[0].address, kElse);
  rig.roster->Info(5, kElse, 300, true);
  EXPECT_EQ(u->status, 300);
  EXPECT_TRUE(u->pingAnswered);
}

TEST(Spoofing, NoKnownAddressMeansNoReportIsBelieved) {
  Rig rig;
  rig.roster->AddUser(Member(5, "eve", 0), false);
  rig.Clear();
  rig.roster->Info(5, 0, 300, false);
  rig.roster->Info(5, kHome, 300, false);
  EXPECT_EQ(rig.Find(5)->status, 100);
  EXPECT_EQ(Get(rig.Find(5)->info.address), 0u);
}

TEST(Presence, ReportForUnlistedNumberIsIgnored) {
  PresenceRig rig;
  rig.roster->Info(99, kHome, 300, true);
  EXPECT_TRUE(rig.host.requests.empty());
  EXPECT_TRUE(rig.host.invalidated.empty());
}

TEST(Presence, OwnStatusToldToEveryContact) {
  PresenceRig rig;
  rig.roster->IPInfo(6, kElse);
  rig.Clear();
  rig.roster->StatusChange(4242, true);
  rig.roster->StatusChange(4242, false);
  const std::vector<PingSent> expected = {{kHome, 4242, 1000, 5, 0}, {kElse, 4242, 1000, 6, 0},
                                          {kHome, 4242, 1010, 5, 0}, {kElse, 4242, 1010, 6, 0}};
  EXPECT_EQ(rig.host.pings, expected);
}

TEST(Presence, RefreshAsksForEveryAddressOnTheGivenSocket) {
  PresenceRig rig;
  rig.roster->RefreshIP(88);
  EXPECT_EQ(rig.host.requests,
            (std::vector<RequestSent>{{88, PK_ADDRESS_REQUEST, 5}, {88, PK_ADDRESS_REQUEST, 6}}));
  EXPECT_EQ(rig.host.windowQuestions, 0);
}

TEST(Presence, OfflineSetsEveryoneOffline) {
  PresenceRig rig;
  rig.roster->Info(5, kHome, 300, false);
  rig.roster->Info(6, kHome, 600, false);
  rig.Clear();
  rig.roster->Offline();
  EXPECT_EQ(rig.Find(5)->status, 100);
  EXPECT_EQ(rig.Find(6)->status, 100);
  EXPECT_EQ(rig.Order(), (std::vector<uint32_t>{6, 5}));  // by nickname again
  EXPECT_FALSE(rig.host.invalidated.empty());
}

// --- Ping rounds ----------------------------------------------------------------------------

struct LoopRig : Rig {
  LoopRig() {
    roster->AddUser(Member(1, "a", kHome), true);
    roster->AddUser(Member(2, "b", kHome), true);
    roster->AddUser(Member(3, "c", kHome), true);
  }
  // Runs the loop on this thread until `until` ticks have passed since its start.
  void RunFor(uint32_t until) {
    const uint32_t start = host.ticks;
    host.onSleep = [this, start, until] {
      if (host.ticks - start >= until) roster->StopPingThread();
    };
    ASSERT_TRUE(roster->BeginPingThread());
    roster->PingLoop();
    host.onSleep = nullptr;
  }
};

TEST(PingRounds, FirstRoundWithoutPausesThenEveryMinute) {
  LoopRig rig;
  const uint32_t t0 = rig.host.ticks;
  rig.RunFor(150000);
  std::vector<uint32_t> at;
  std::vector<uint32_t> to;
  for (const auto& p : rig.host.pings) {
    at.push_back(p.at - t0);
    to.push_back(p.to);
  }
  EXPECT_EQ(at, (std::vector<uint32_t>{0, 0, 0, 60000, 60300, 60600, 120000, 120300, 120600}));
  EXPECT_EQ(to, (std::vector<uint32_t>{1, 2, 3, 1, 2, 3, 1, 2, 3}));
  EXPECT_EQ(rig.host.debug, (std::vector<std::string>{"Ping Thread Started\n", "Ping Thread Stopped\n"}));
  EXPECT_FALSE(rig.roster->PingThreadRunning());
  // Nobody answered: from the second round on each ping first reports the contact offline.
  EXPECT_EQ(rig.Find(1)->missedPings, 1u);
}

TEST(PingRounds, SilentContactGoesOfflineInTheSecondRound) {
  LoopRig rig;
  rig.roster->Info(2, kHome, 300, false);
  rig.RunFor(30000);  // first round only
  EXPECT_EQ(rig.Find(2)->status, 300);
  rig.RunFor(30000);  // the loop starts over: its first round again
  EXPECT_EQ(rig.Find(2)->status, 100);
}

TEST(PingRounds, ContactWithoutAddressIsAskedForInsteadOfPinged) {
  LoopRig rig;
  rig.roster->AddUser(Member(4, "d", 0), true);
  rig.roster->IPInfo(4, 0);  // the sign-in answer: offline then
  rig.host.serverSocket = 88;
  rig.host.requests.clear();
  rig.host.pings.clear();
  rig.RunFor(30000);  // first round only
  for (const auto& p : rig.host.pings) EXPECT_NE(p.to, 4u);
  EXPECT_EQ(rig.host.requests, (std::vector<RequestSent>{{88, PK_ADDRESS_REQUEST, 4}}));
  rig.roster->IPInfo(4, kHome);  // the answer: it is pinged at once
  EXPECT_EQ(rig.host.pings.back().to, 4u);
}

TEST(PingRounds, StopEndsThePauseEarly) {
  LoopRig rig;
  // Stop during the first pause of the second round: 100 ms into it.
  const uint32_t t0 = rig.host.ticks;
  rig.host.onSleep = [&] {
    if (rig.host.ticks - t0 == 60100) rig.roster->StopPingThread();
  };
  ASSERT_TRUE(rig.roster->BeginPingThread());
  rig.roster->PingLoop();
  EXPECT_EQ(rig.host.pings.size(), 4u);
  EXPECT_EQ(rig.host.ticks - t0, 60100u);
}

TEST(PingRounds, StartWhileStoppingStartsNothing) {
  Rig rig;
  EXPECT_TRUE(rig.roster->BeginPingThread());
  EXPECT_FALSE(rig.roster->BeginPingThread());  // one at a time
  rig.roster->StopPingThread();
  EXPECT_FALSE(rig.roster->BeginPingThread());  // the old one has not ended yet
  rig.roster->PingLoop();                        // it sees the stop and ends
  EXPECT_TRUE(rig.roster->BeginPingThread());
  rig.roster->StopPingThread();
  rig.roster->PingLoop();
  // A stop with no thread running leaves nothing behind that would block the next start.
  rig.roster->StopPingThread();
  EXPECT_TRUE(rig.roster->BeginPingThread());
  rig.roster->PingThreadFailed();
  EXPECT_TRUE(rig.roster->BeginPingThread());
  rig.roster->PingThreadFailed();
}

// --- Long lists ------------------------------------------------------------------------------

TEST(PingRounds, PlanFitsEveryListLengthIntoTheMinute) {
  struct Case {
    size_t contacts;
    size_t perStep;
    uint32_t pauseSteps;
  } cases[] = {
      {0, 1, 3},     {1, 1, 3},      {3, 1, 3},     {100, 1, 3},   {180, 1, 3},   {181, 1, 2},
      {270, 1, 2},   {271, 1, 1},    {540, 1, 1},   {541, 2, 1},   {10000, 19, 1}, {1000000, 1852, 1},
  };
  for (const auto& c : cases) {
    const rollo::PingPlan plan = rollo::PlanPingRound(c.contacts);
    EXPECT_EQ(plan.perStep, c.perStep) << c.contacts;
    EXPECT_EQ(plan.pauseSteps, c.pauseSteps) << c.contacts;
    const size_t steps = (c.contacts + plan.perStep - 1) / plan.perStep;
    EXPECT_LE(steps * plan.pauseSteps * rollo::kPingStepMs, rollo::kPingRoundPausesMs) << c.contacts;
  }
}

TEST(PingRounds, EveryContactIsPingedOnceAMinuteWhateverTheListLength) {
  for (const uint32_t count : {1u, 100u, 10000u}) {
    Rig rig;
    for (uint32_t n = 1; n <= count; ++n) rig.roster->AddUser(Member(n, "c", kHome), true);
    const uint32_t start = rig.host.ticks;
    rig.host.onSleep = [&rig, start] {
      if (rig.host.ticks - start >= 3 * rollo::kPingPeriodMs - 1) rig.roster->StopPingThread();
    };
    ASSERT_TRUE(rig.roster->BeginPingThread());
    rig.roster->PingLoop();
    // Rounds two and three (with pauses) each ping every contact once, within their minute.
    for (uint32_t round = 1; round <= 2; ++round) {
      const uint32_t from = start + round * rollo::kPingPeriodMs;
      std::vector<int> times(count + 1, 0);
      uint32_t last = from;
      for (const auto& p : rig.host.pings) {
        if (p.at < from || p.at >= from + rollo::kPingPeriodMs) continue;
        ASSERT_GE(p.to, 1u);
        ASSERT_LE(p.to, count);
        ++times[p.to];
        last = std::max(last, p.at);
      }
      for (uint32_t n = 1; n <= count; ++n) ASSERT_EQ(times[n], 1) << count << " contacts, #" << n;
      EXPECT_LT(last - from, rollo::kPingRoundPausesMs) << count << " contacts";
    }
  }
}

TEST(Presence, LongListIsRefreshedInBatches) {
  Rig rig;
  constexpr uint32_t kCount = 1000;
  for (uint32_t n = 1; n <= kCount; ++n) rig.roster->AddUser(Member(n, "c", kHome), true);
  rig.host.serverSocket = 88;
  rig.roster->RefreshIP(88);
  EXPECT_EQ(rig.host.requests.size(), rollo::kRefreshBatch);
  int calls = 0;
  while (rig.roster->RefreshMore()) ASSERT_LT(++calls, 100);
  EXPECT_FALSE(rig.roster->RefreshPending());
  ASSERT_EQ(rig.host.requests.size(), kCount);
  std::vector<RequestSent> expected;
  for (const auto& s : rig.roster->List().slots) expected.push_back({88, PK_ADDRESS_REQUEST, s->info.number});
  EXPECT_EQ(rig.host.requests, expected);
}

TEST(Presence, RefreshLeftOverEndsWithTheSession) {
  struct Case {
    const char* what;
    uintptr_t serverNow;  // the host's server socket when the next batch is due
  } cases[] = {{"signed out", 0}, {"signed in again on another connection", 99}};
  for (const auto& c : cases) {
    Rig rig;
    for (uint32_t n = 1; n <= 500; ++n) rig.roster->AddUser(Member(n, "c", kHome), true);
    rig.host.serverSocket = 88;
    rig.roster->RefreshIP(88);
    rig.host.serverSocket = c.serverNow;
    EXPECT_FALSE(rig.roster->RefreshMore()) << c.what;
    EXPECT_FALSE(rig.roster->RefreshPending()) << c.what;
    EXPECT_EQ(rig.host.requests.size(), rollo::kRefreshBatch) << c.what;
    // The next sign-in's refresh starts from the top on its own connection.
    rig.host.serverSocket = 99;
    rig.roster->RefreshIP(99);
    while (rig.roster->RefreshMore()) {
    }
    EXPECT_EQ(rig.host.requests.size(), rollo::kRefreshBatch + 500) << c.what;
    EXPECT_EQ(rig.host.requests.back().socket, 99u) << c.what;
  }
}

}  // namespace
