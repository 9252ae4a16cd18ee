// Several nodes on one PostgreSQL database, as hubs side by side: what a member sees must not
// depend on the node reached. Needs the test run's cluster (tools/pgtest.sh).
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "proto/bytes.h"
#include "server/fields.h"
#include "server/hub.h"
#include "server/password.h"
#include "server/pgtest.h"
#include "server/store_pg.h"
#include "testing/hub_rig.h"

namespace kavd {
namespace {

using hubrig::Has;
using hubrig::Packet;

// One kavd node without sockets: its own store connection, cluster membership and hub.
struct Node {
  bool Start(const std::string& url, double nodeTimeout = 30) {
    std::string error;
    if (!store.Open(url, &error)) return false;
    cluster = std::make_unique<PgCluster>(&store, nodeTimeout);
    if (!cluster->Start(url, &error)) return false;
    HubConfig config;
    config.hashIterations = 1;
    hub = std::make_unique<Hub>(&store, &hasher, config);
    hub->SetCluster(cluster.get());
    return true;
  }
  void Feed(Conn* c, uint16_t type, const void* payload, size_t length) { hubrig::Feed(*hub, c, type, payload, length); }
  std::vector<Packet> Drain(Conn* c) { return hubrig::Drain(*hub, c); }
  Conn* SignIn(uint32_t member, uint32_t address, const std::string& peerKey = {}) {
    Conn* c = hub->Open(address, "test", 0);
    hubrig::SendSignIn(*hub, c, member, "pass1", 0, peerKey);
    return c;
  }
  // Handles the notices that arrived, as the event loop does.
  void Hear() {
    for (const ClusterNotice& n : cluster->TakeNotices()) {
      if (n.kind == ClusterNotice::kSignIn) hub->SignedInElsewhere(n.member, n.seq);
      else if (n.kind == ClusterNotice::kEvent) hub->Deliver(n.member);
      else hub->Broadcast(n.text);
    }
  }

  PgStore store;
  InlineHasher hasher{1};
  std::unique_ptr<PgCluster> cluster;
  std::unique_ptr<Hub> hub;
};

class ClusterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    if (!db.Create(&error)) GTEST_SKIP() << error;
    ASSERT_TRUE(one.Start(db.url));
    ASSERT_TRUE(two.Start(db.url));
    member = AnotherMember("member");
    ASSERT_NE(member, 0u);
  }
  // A member with password "pass1".
  uint32_t AnotherMember(const char* nick = "member") {
    USER_INFO_STRUCT r;
    std::memset(&r, 0, sizeof(r));
    SetField(r.nick, nick);
    return one.store.CreateMember(r, HashPassword("pass1", 1), 0, 10000);
  }
  // Waits (bounded) until `node` has heard something that makes `done` true.
  template <typename Done>
  bool HearUntil(Node& node, Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      node.Hear();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  TestDatabase db;
  Node one, two;
  uint32_t member = 0;
};

TEST_F(ClusterTest, ASignInOnAnotherNodeEndsTheFirstSession) {
  Conn* first = one.SignIn(member, htonl(0x0A000001));
  EXPECT_TRUE(Has(one.Drain(first), PK_LOGIN_ACCEPTED));
  Conn* second = two.SignIn(member, htonl(0x0A000002));
  EXPECT_TRUE(Has(two.Drain(second), PK_LOGIN_ACCEPTED));
  ASSERT_TRUE(HearUntil(one, [&] { return first->closeWhenFlushed; }));
  EXPECT_TRUE(Has(one.Drain(first), PK_SIGNED_IN_ELSEWHERE));
  EXPECT_EQ(one.hub->Online(), 0u);
  EXPECT_EQ(two.hub->Online(), 1u);
  // Node two hears its own sign-in only as its own: the newer session stays.
  two.Hear();
  EXPECT_FALSE(second->closeWhenFlushed);
  // Closing the old connection does not take the member offline in the cluster.
  one.hub->Remove(first->id);
  EXPECT_EQ(one.cluster->AddressOf(member), htonl(0x0A000002));
}

TEST_F(ClusterTest, AnOlderSignInHeardLateIsIgnored) {
  Conn* c = two.SignIn(member, htonl(0x0A000002));
  two.Drain(c);
  two.hub->SignedInElsewhere(member, c->seq - 1);
  EXPECT_FALSE(c->closeWhenFlushed);
  two.hub->SignedInElsewhere(member, c->seq + 1);
  EXPECT_TRUE(c->closeWhenFlushed);
}

TEST_F(ClusterTest, AddressRequestsAnswerForMembersOnAnyNode) {
  const uint32_t asker = AnotherMember();
  Conn* m = one.SignIn(member, htonl(0x0A000009));
  one.Drain(m);
  Conn* a = two.SignIn(asker, htonl(0x0A000003));
  two.Drain(a);
  const uint32_t number = member;
  two.Feed(a, PK_ADDRESS_REQUEST, &number, sizeof(number));
  const std::vector<Packet> got = two.Drain(a);
  ASSERT_EQ(got.size(), 1u);
  proto::Reader reader(got[0].payload.data(), got[0].payload.size());
  EXPECT_EQ(reader.u32(), member);
  EXPECT_EQ(reader.u32(), htonl(0x0A000009));
  // Signed out: offline everywhere.
  one.hub->Remove(m->id);
  two.Feed(a, PK_ADDRESS_REQUEST, &number, sizeof(number));
  const std::vector<Packet> after = two.Drain(a);
  ASSERT_EQ(after.size(), 1u);
  proto::Reader again(after[0].payload.data(), after[0].payload.size());
  again.u32();
  EXPECT_EQ(again.u32(), 0u);
}

TEST_F(ClusterTest, TheKeyOfAMemberOnAnotherNodeComesWithItsAddress) {
  Conn* a = two.SignIn(AnotherMember(), htonl(0x0A000003));
  two.Drain(a);
  auto answer = [&] {
    const uint32_t number = member;
    two.Feed(a, PK_ADDRESS_REQUEST, &number, sizeof(number));
    const std::vector<Packet> got = two.Drain(a);
    return got.size() == 1 ? got[0].payload : std::vector<uint8_t>();
  };
  std::string key(kPeerKeySize, '\0');
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<char>(i * 7);  // zero bytes included
  Conn* keyed = one.SignIn(member, htonl(0x0A000009), key);
  one.Drain(keyed);
  std::vector<uint8_t> got = answer();
  ASSERT_EQ(got.size(), kAddressWithKeySize);
  EXPECT_EQ(std::string(got.begin() + sizeof(IP_INFO_STRUCT), got.end()), key);
  // Signed in again on node one without a key: the key goes with the older session.
  Conn* plain = one.SignIn(member, htonl(0x0A000009));
  one.Drain(plain);
  EXPECT_EQ(answer().size(), sizeof(IP_INFO_STRUCT));
  // And a keyed session on node two, then signed out: nothing is left to hand out.
  Conn* again = two.SignIn(member, htonl(0x0A00000A), key);
  two.Drain(again);
  ASSERT_TRUE(HearUntil(one, [&] { return plain->closeWhenFlushed; }));
  one.hub->Remove(plain->id);
  std::string stored;
  EXPECT_EQ(one.cluster->AddressOf(member, &stored), htonl(0x0A00000A));
  EXPECT_EQ(stored, key);
  two.hub->Remove(again->id);
  EXPECT_EQ(one.cluster->AddressOf(member, &stored), 0u);
  EXPECT_TRUE(stored.empty());
}

TEST_F(ClusterTest, StoredEventsAndBroadcastsReachEveryNode) {
  Conn* c = two.SignIn(member, htonl(0x0A000002));
  two.Drain(c);
  // Stored by someone else (an admin command, node one): node two delivers at once.
  ASSERT_GT(one.store.AddEvent(member, PK_SYSTEM_MESSAGE, 0, NowFiletime(), std::string("hi\0", 3)), 0);
  one.cluster->EventStored(member);
  std::vector<Packet> got;
  ASSERT_TRUE(HearUntil(two, [&] {
    for (const Packet& p : two.Drain(c)) got.push_back(p);
    return Has(got, PK_EVENT_NOTICE);
  }));
  // A broadcast sent on node one reaches node two's members, and node one does not send twice.
  Conn* local = one.hub->Open(htonl(0x0A000005), "test", 0);
  (void)local;
  one.hub->Broadcast("hello all");
  one.cluster->Broadcast("hello all");
  got.clear();
  ASSERT_TRUE(HearUntil(two, [&] {
    for (const Packet& p : two.Drain(c)) got.push_back(p);
    return Has(got, PK_SERVER_MESSAGE);
  }));
  for (const ClusterNotice& n : one.cluster->TakeNotices())
    EXPECT_NE(n.kind, ClusterNotice::kBroadcast) << "node one had already sent it";
}

TEST_F(ClusterTest, AMessageKeptOnOneNodeReachesTheRecipientOnAnother) {
  const uint32_t sender = AnotherMember();
  Conn* s = one.SignIn(sender, htonl(0x0A000003));
  one.Drain(s);
  auto keep = [&](uint32_t ticket, const char* text) {
    const std::vector<uint8_t> request = hubrig::KeepRequest(member, ticket, text);
    one.Feed(s, PK_KEEP_MESSAGE, request.data(), request.size());
    return Has(one.Drain(s), PK_KEEP_ANSWER);
  };
  auto message = [&](const std::vector<Packet>& got) {
    for (const Packet& p : got) {
      if (p.type != PK_EVENT_NOTICE) continue;
      EVENT_NOTICE_STRUCT notice;
      std::memcpy(&notice, p.payload.data(), sizeof(notice));
      return notice.type == PK_MESSAGE && notice.sender == sender;
    }
    return false;
  };
  // Offline: kept, and given at the sign-in on the other node.
  ASSERT_TRUE(keep(1, "while you were out"));
  Conn* c = two.SignIn(member, htonl(0x0A000002));
  EXPECT_TRUE(message(two.Drain(c)));
  // Signed in on the other node: that node hears of it and hands it over.
  ASSERT_TRUE(keep(2, "now"));
  std::vector<Packet> got;
  ASSERT_TRUE(HearUntil(two, [&] {
    for (const Packet& p : two.Drain(c)) got.push_back(p);
    return message(got);
  }));
}

TEST_F(ClusterTest, NumbersNeverCollideBetweenNodes) {
  std::set<uint32_t> numbers;
  std::vector<uint32_t> a, b;
  auto make = [](PgStore* store, std::vector<uint32_t>* out) {
    USER_INFO_STRUCT r;
    std::memset(&r, 0, sizeof(r));
    for (int i = 0; i < 40; ++i) out->push_back(store->CreateMember(r, "h", 0, 10000));
  };
  std::thread t1(make, &one.store, &a);
  std::thread t2(make, &two.store, &b);
  t1.join();
  t2.join();
  for (uint32_t n : a) numbers.insert(n);
  for (uint32_t n : b) numbers.insert(n);
  EXPECT_EQ(numbers.count(0), 0u);
  EXPECT_EQ(numbers.size(), a.size() + b.size());
}

TEST_F(ClusterTest, ADeadNodesMembersExpireAndItJoinsAgainWhenItWakes) {
  Node slow;
  ASSERT_TRUE(slow.Start(db.url, 1));
  Conn* c = slow.SignIn(member, htonl(0x0A000007));
  slow.Drain(c);
  EXPECT_EQ(two.cluster->AddressOf(member), htonl(0x0A000007));
  // The node stops beating; another node's clean-up takes it for dead.
  PgConn& db2 = two.store.conn();
  ASSERT_TRUE(db2.Exec("UPDATE nodes SET heartbeat = now() - interval '1 hour' WHERE id = $1;",
                       {P(slow.cluster->NodeId())})
                  .ok());
  EXPECT_EQ(two.cluster->AddressOf(member), 0u) << "a dead node's members are offline";
  Node sweeper;
  ASSERT_TRUE(sweeper.Start(db.url, 1));
  sweeper.cluster->Tick(1000000);
  EXPECT_EQ(OnlineInCluster(&db2, 30, member), 0);
  // It was only slow: at its next beat it joins again and claims its members.
  EXPECT_TRUE(slow.cluster->Tick(1000000));
  slow.hub->Rejoin();
  EXPECT_EQ(two.cluster->AddressOf(member), htonl(0x0A000007));
  EXPECT_FALSE(c->closeWhenFlushed);
}

}  // namespace
}  // namespace kavd
