// The server's protocol core, storage and password hashing without sockets: the cases that
// need exact control over what has been written (event deletion, batches, output limits).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "proto/bytes.h"
#include "server/fields.h"
#include "server/hub.h"
#include "server/log.h"
#include "server/memstore.h"
#include "server/options.h"
#include "server/password.h"
#include "server/pgtest.h"
#include "server/schema.h"
#include "server/signin_cache.h"
#include "server/store.h"
#include "testing/hub_rig.h"
#include "testing/member_record.h"

namespace kavd {
namespace {

TEST(Password, VerifiesOnlyTheRightPassword) {
  const std::string stored = HashPassword("s3cret", 1000);
  ASSERT_FALSE(stored.empty());
  EXPECT_EQ(stored.find("s3cret"), std::string::npos);
  EXPECT_TRUE(VerifyPassword("s3cret", stored));
  EXPECT_FALSE(VerifyPassword("S3cret", stored));
  EXPECT_FALSE(VerifyPassword("s3cre", stored));
  EXPECT_FALSE(VerifyPassword("", stored));
  // A fresh salt every time.
  EXPECT_NE(HashPassword("s3cret", 1000), stored);
}

TEST(Password, RefusesDamagedStoredText) {
  const std::string good = HashPassword("pass", 10);
  const std::string salt = good.substr(good.find('$', 14) + 1, 32);
  const std::string key = good.substr(good.rfind('$') + 1);
  const std::string cases[] = {
      "",
      "pass",
      "md5$10$" + salt + "$" + key,
      "pbkdf2-sha256$$" + salt + "$" + key,
      "pbkdf2-sha256$0$" + salt + "$" + key,
      "pbkdf2-sha256$99999999999$" + salt + "$" + key,  // would stall the server
      "pbkdf2-sha256$-5$" + salt + "$" + key,
      "pbkdf2-sha256$10$" + salt + "$" + key.substr(2),  // short key
      "pbkdf2-sha256$10$" + salt + "$" + key + "00",      // long key
      "pbkdf2-sha256$10$zz$" + key,                       // not hex
      "pbkdf2-sha256$10$" + salt.substr(1) + "$" + key,   // odd hex
      "pbkdf2-sha256$10$" + salt,
  };
  EXPECT_TRUE(VerifyPassword("pass", good));
  for (const std::string& stored : cases) EXPECT_FALSE(VerifyPassword("pass", stored)) << stored;
}

USER_INFO_STRUCT Member(const char* email, const char* nick, const char* first, const char* last) {
  return testrec::Person(0, nick, email, first, last);
}

// Every store test runs on both engines, PostgreSQL in the test run's own cluster, and on the
// fuzzer's in-memory store, which must answer as they do.
class StoreTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    std::string error;
    std::string location = ":memory:";
    if (GetParam() == "memory") {
      owned = std::make_unique<MemoryStore>();
      store = owned.get();
      return;
    }
    if (GetParam() == "postgresql") {
      if (!db.Create(&error)) GTEST_SKIP() << error;
      location = db.url;
    }
    owned = OpenStore(location, &error);
    ASSERT_TRUE(owned) << error;
    store = owned.get();
  }
  uint32_t Add(const USER_INFO_STRUCT& r, uint32_t wanted = 0) { return store->CreateMember(r, "h", wanted, 10000); }
  TestDatabase db;
  std::unique_ptr<Store> owned;
  Store* store = nullptr;
};
INSTANTIATE_TEST_SUITE_P(Engines, StoreTest, ::testing::Values("sqlite", "postgresql", "memory"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

TEST_P(StoreTest, NumbersStartAtTheBaseAndIncrease) {
  EXPECT_EQ(Add(Member("a@x", "a", "", "")), 10000u);
  EXPECT_EQ(Add(Member("b@x", "b", "", "")), 10001u);
  EXPECT_EQ(Add(Member("c@x", "c", "", ""), 20000), 20000u);
  EXPECT_EQ(Add(Member("d@x", "d", "", ""), 20000), 0u) << "taken";
  EXPECT_EQ(Add(Member("e@x", "e", "", "")), 20001u);
  EXPECT_EQ(Add(Member("f@x", "f", "", ""), kMaxMemberNumber + 1), 0u);
  EXPECT_EQ(Add(Member("g@x", "g", "", ""), kMaxMemberNumber), kMaxMemberNumber);
  EXPECT_EQ(Add(Member("h@x", "h", "", "")), 0u) << "no number left";
}

TEST_P(StoreTest, KeepsNeitherPasswordNorAddress) {
  USER_INFO_STRUCT r = Member("a@x", "nick", "Ann", "Lee");
  SetField(r.password, "secret");
  SetField(r.city, "Austin");
  r.address = 0x0100007F;
  r.age = 31;
  r.reserved[7] = 9;
  const uint32_t n = Add(r);
  USER_INFO_STRUCT back;
  ASSERT_TRUE(store->Member(n, &back));
  EXPECT_EQ(back.number, n);
  EXPECT_EQ(back.password[0], 0);
  EXPECT_EQ(back.address, 0u);
  EXPECT_STREQ(back.city, "Austin");
  EXPECT_EQ(back.age, 31);
  EXPECT_EQ(back.reserved[7], 9) << "reserved bytes are carried unchanged";
  EXPECT_FALSE(store->Member(n + 1, &back));
}

TEST_P(StoreTest, SearchMatchesEveryGivenField) {
  const uint32_t ann = Add(Member("ann@example.com", "Annie", "Ann", "Lee"));
  const uint32_t bob = Add(Member("bob@example.com", "Bobcat", "Bob", "Lee"));
  const uint32_t pct = Add(Member("100%@odd.org", "per_cent", "Per", "Cent"));
  Add(Member("anna@other.net", "Anna", "Anna", "Smith"));
  struct Case {
    const char* name;
    SearchCriteria c;
    std::vector<uint32_t> want;
  } cases[] = {
      {"number", {bob, "", "", "", ""}, {bob}},
      {"unknown number", {99, "", "", "", ""}, {}},
      {"email exact", {0, "ann@example.com", "", "", ""}, {ann}},
      {"email whole, any case", {0, "ANN@Example.COM", "", "", ""}, {ann}},
      {"email prefix finds nothing", {0, "ann", "", "", ""}, {}},
      {"nick prefix", {0, "", "bob", "", ""}, {bob}},
      {"last name shared", {0, "", "", "", "lee"}, {ann, bob}},
      {"first and last must both hold", {0, "", "", "ann", "lee"}, {ann}},
      {"number and text must both hold", {ann, "bob", "", "", ""}, {}},
      {"percent is literal", {0, "100%@odd.org", "", "", ""}, {pct}},
      {"percent is no wildcard", {0, "100%odd.org", "", "", ""}, {}},
      {"percent alone matches nothing", {0, "%", "", "", ""}, {}},
      {"underscore is literal", {0, "", "per_", "", ""}, {pct}},
      {"underscore alone matches nothing", {0, "", "_", "", ""}, {}},
      {"not a substring match", {0, "example", "", "", ""}, {}},
      {"empty criteria find nothing", {0, "", "", "", ""}, {}},
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> got;
    for (const SEARCH_INFO_STRUCT& s : store->Search(c.c, 50)) got.push_back(s.number);
    EXPECT_EQ(got, c.want) << c.name;
  }
  const auto capped = store->Search({0, "", "", "", "lee"}, 1);
  ASSERT_EQ(capped.size(), 1u);
  EXPECT_STREQ(capped[0].nick, "Annie");
  EXPECT_STREQ(capped[0].email, "ann@example.com");
}

TEST_P(StoreTest, UpdateReplacesNamesAndSearchFollows) {
  USER_INFO_STRUCT r = Member("old@example.com", "Oldnick", "Old", "Name");
  std::strcpy(r.city, "Austin");
  const uint32_t n = Add(r);
  SEARCH_INFO_STRUCT d{};
  d.number = n;
  SetField(d.email, "new@example.com");
  SetField(d.nick, "Newnick");
  ASSERT_TRUE(store->UpdateMember(d));
  USER_INFO_STRUCT back;
  ASSERT_TRUE(store->Member(n, &back));
  EXPECT_STREQ(back.nick, "Newnick");
  EXPECT_STREQ(back.firstName, "");
  EXPECT_STREQ(back.city, "Austin") << "the rest of the record stays";
  EXPECT_EQ(store->Search({0, "", "old", "", ""}, 50).size(), 0u);
  EXPECT_EQ(store->Search({0, "", "newn", "", ""}, 50).size(), 1u);
  EXPECT_EQ(store->Search({0, "new@example.com", "", "", ""}, 50).size(), 1u);
  d.number = n + 1;
  EXPECT_FALSE(store->UpdateMember(d)) << "no such member";
}

TEST_P(StoreTest, EventsBelongToExistingMembersAndFitOnePacket) {
  const uint32_t n = Add(Member("a@x", "a", "", ""));
  EXPECT_GT(store->AddEvent(n, PK_SYSTEM_MESSAGE, 0, 1, std::string(kMaxEventData, 'x')), 0);
  EXPECT_EQ(store->AddEvent(n, PK_SYSTEM_MESSAGE, 0, 1, std::string(kMaxEventData + 1, 'x')), 0);
  EXPECT_EQ(store->AddEvent(n + 1, PK_SYSTEM_MESSAGE, 0, 1, "hi"), 0) << "no such member";
}

TEST_P(StoreTest, CountsWaitingMessagesInAllAndFromOneSender) {
  const uint32_t n = Add(Member("a@x", "a", "", ""));
  size_t from = 9, all = 9;
  ASSERT_TRUE(store->CountMessages(n, 500, &from, &all));
  EXPECT_EQ(from, 0u);
  EXPECT_EQ(all, 0u);
  for (uint32_t sender : {500u, 500u, 501u}) ASSERT_GT(store->AddEvent(n, PK_MESSAGE, sender, 1, "m"), 0);
  ASSERT_GT(store->AddEvent(n, PK_SYSTEM_MESSAGE, 500, 1, "not a message"), 0);
  ASSERT_TRUE(store->CountMessages(n, 500, &from, &all));
  EXPECT_EQ(from, 2u);
  EXPECT_EQ(all, 3u);
  ASSERT_TRUE(store->CountMessages(n + 1, 500, &from, &all));
  EXPECT_EQ(all, 0u) << "another member's";
}

TEST_P(StoreTest, QuickSignInChecksExpireAndAreReplaced) {
  const uint32_t n = Add(Member("a@x", "a", "", ""));
  std::string got;
  EXPECT_FALSE(store->SignInVerifier(n, 100, &got));
  ASSERT_TRUE(store->SetSignInVerifier(n, "h1$aa", 200));
  ASSERT_TRUE(store->SignInVerifier(n, 100, &got));
  EXPECT_EQ(got, "h1$aa");
  EXPECT_FALSE(store->SignInVerifier(n, 200, &got)) << "expired";
  ASSERT_TRUE(store->SetSignInVerifier(n, "h1$bb", 300));
  ASSERT_TRUE(store->SignInVerifier(n, 250, &got));
  EXPECT_EQ(got, "h1$bb");
  EXPECT_FALSE(store->SetSignInVerifier(n + 1, "h1$cc", 300)) << "no such member";
}

TEST_P(StoreTest, SchemaIsAtTheCurrentVersionAndOpeningAgainKeepsTheData) {
  EXPECT_EQ(store->SchemaVersion(), 3);
  if (GetParam() != "postgresql") return;  // a private in-memory SQLite database ends with its store
  const uint32_t n = Add(Member("a@x", "a", "", ""));
  std::string error;
  std::unique_ptr<Store> again = OpenStore(db.url, &error);
  ASSERT_TRUE(again) << error;
  USER_INFO_STRUCT back;
  EXPECT_TRUE(again->Member(n, &back));
}

TEST(Schema, AnUnversionedDatabaseIsAdoptedAndANewerOneRefused) {
  char dir[] = "/tmp/kavd-schema.XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/kavd.db";
  {
    // As kavd wrote it before the schema had versions, with one member.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, kMigrations[0].sqlite, nullptr, nullptr, nullptr), SQLITE_OK);
    USER_INFO_STRUCT r = Member("old@x", "old", "", "");
    r.number = 10000;
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO members(number, email, nick, first_name, last_name, password_hash, record, created)"
                       " VALUES(10000, 'old@x', 'old', '', '', 'h', ?, 0);",
                       -1, &ins, nullptr);
    sqlite3_bind_blob(ins, 1, &r, sizeof(r), SQLITE_TRANSIENT);
    ASSERT_EQ(sqlite3_step(ins), SQLITE_DONE);
    sqlite3_finalize(ins);
    sqlite3_close(db);
  }
  std::string error;
  {
    std::unique_ptr<Store> store = OpenStore(path, &error);
    ASSERT_TRUE(store) << error;
    EXPECT_EQ(store->SchemaVersion(), kSchemaVersion);
    USER_INFO_STRUCT back;
    EXPECT_TRUE(store->Member(10000, &back));
    EXPECT_TRUE(store->SetSignInVerifier(10000, "h1$aa", 10)) << "the new tables are there";
  }
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "UPDATE schema_version SET version = 99;", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  EXPECT_FALSE(OpenStore(path, &error));
  EXPECT_NE(error.find("newer"), std::string::npos) << error;
  for (const char* f : {"/kavd.db", "/kavd.db-wal", "/kavd.db-shm"}) unlink((std::string(dir) + f).c_str());
  rmdir(dir);
}

// A write kavd has acknowledged must survive a power cut unless the operator chose otherwise.
TEST(SqliteDurability, FullUnlessNormalIsAskedFor) {
  struct Case {
    std::vector<std::string> args;
    bool parses;
    int level;  // PRAGMA synchronous: 1 NORMAL, 2 FULL
  };
  const Case cases[] = {
      {{}, true, 2},
      {{"--sqlite-sync", "full"}, true, 2},
      {{"--sqlite-sync", "normal"}, true, 1},
      {{"--sqlite-sync", "off"}, false, 0},
  };
  for (const Case& c : cases) {
    Options o;
    std::vector<std::string> rest;
    std::string error;
    ASSERT_EQ(ParseOptions(c.args, &o, &rest, &error), c.parses) << error;
    if (!c.parses) continue;
    SqliteStore store;
    ASSERT_TRUE(store.Open(":memory:", &error, o.sqliteFullSync)) << error;
    EXPECT_EQ(store.Synchronous(), c.level) << (c.args.empty() ? "default" : c.args[1]);
  }
}

// A storm of one kind of line from one /24 costs a few lines and one summary a minute.
TEST(LineLimiter, WritesTheFirstLinesOfAStormThenSumsUpTheRest) {
  LineLimiter limiter(3, 60000, 4);
  const char* const refused = "#%u login refused (%s)";
  const char* const dropped = "%s: dropped: %s";
  const uint32_t a = inet_addr("10.1.2.3"), neighbour = inet_addr("10.1.2.200"), other = inet_addr("10.1.3.1");
  int64_t now = 1000;
  size_t written = 0;
  for (int i = 0; i < 12345 + 3; ++i) written += limiter.Allow(refused, i % 2 ? a : neighbour, now++);
  EXPECT_EQ(written, 3u) << "one /24 shares one allowance";
  EXPECT_TRUE(limiter.Allow(refused, other, now)) << "another /24 has its own";
  EXPECT_TRUE(limiter.Allow(dropped, a, now)) << "another kind of line has its own";
  EXPECT_TRUE(limiter.Due(1000 + 59999).empty()) << "nothing before the window ends";
  const std::vector<std::string> due = limiter.Due(1000 + 60000);
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due[0], "... and 12,345 more from 10.1.2.0/24 in the last minute (#%u login refused (%s))");
  EXPECT_TRUE(limiter.Allow(refused, a, 1000 + 60000)) << "a new window starts afresh";
  for (uint32_t net = 0; net < 100; ++net) limiter.Allow(dropped, htonl(0x0B000000u | net << 8), now);
  EXPECT_LE(limiter.Due(now + 60000).size(), 4u) << "many /24s share one key beyond the table's size";
}

TEST(SignInCache, MatchesOnlyTheSameMemberPasswordAndKey) {
  SignInCache cache;
  EXPECT_FALSE(cache.Enabled());
  EXPECT_EQ(cache.Verifier(1, "pass"), "") << "no key, nothing kept";
  cache.SetKey(std::string(32, 'k'));
  const std::string kept = cache.Verifier(10000, "pass1");
  ASSERT_EQ(kept.size(), 3u + 64u);
  EXPECT_EQ(kept.find("pass1"), std::string::npos);
  EXPECT_TRUE(cache.Matches(kept, 10000, "pass1"));
  SignInCache other;
  other.SetKey(std::string(32, 'j'));
  struct Case {
    const char* name;
    std::string kept;
    uint32_t member;
    const char* password;
  } cases[] = {
      {"wrong password", kept, 10000, "pass2"},
      {"password cut short", kept, 10000, "pass"},
      {"other member", kept, 10001, "pass1"},
      {"kept under another key", other.Verifier(10000, "pass1"), 10000, "pass1"},
      {"damaged", kept.substr(0, kept.size() - 1), 10000, "pass1"},
      {"empty", "", 10000, "pass1"},
  };
  for (const Case& c : cases) EXPECT_FALSE(cache.Matches(c.kept, c.member, c.password)) << c.name;
}

TEST(SignInCache, KeyFileIsMadeOnceAndMustBePrivate) {
  char dir[] = "/tmp/kavd-key.XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/signin.key";
  std::string error;
  SignInCache a, b;
  ASSERT_TRUE(a.Load(path, &error)) << error;
  ASSERT_TRUE(b.Load(path, &error)) << error;
  EXPECT_TRUE(a.Enabled());
  EXPECT_EQ(a.Key(), b.Key()) << "a second node on the same file shares the key";
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  chmod(path.c_str(), 0644);
  EXPECT_FALSE(b.Load(path, &error)) << "readable by others";
  EXPECT_FALSE(b.Enabled());
  chmod(path.c_str(), 0600);
  FILE* f = fopen(path.c_str(), "ab");
  fputs("x", f);
  fclose(f);
  EXPECT_FALSE(b.Load(path, &error)) << "not 32 bytes";
  unlink(path.c_str());
  rmdir(dir);
}

// Runs each password job at once, or keeps them until Release() while `hold` is set, as busy
// hashing threads would; counts every job, so a test can tell a refusal that cost no hash.
class TestHasher : public Hasher {
 public:
  void Submit(HashJob job) override {
    ++submitted;
    if (hold) {
      held_.push_back(std::move(job));
      return;
    }
    RunHashJob(&job, 1);
    done_.push_back(std::move(job));
  }
  std::vector<HashJob> TakeDone() override {
    std::vector<HashJob> out;
    out.swap(done_);
    return out;
  }
  void Release() {
    for (HashJob& job : held_) {
      RunHashJob(&job, 1);
      done_.push_back(std::move(job));
    }
    held_.clear();
  }
  bool hold = false;
  size_t submitted = 0;

 private:
  std::vector<HashJob> held_, done_;
};

// Drives the hub the way the event loop does, with the output read back as packets.
using hubrig::Packet;

class HubTest : public ::testing::Test {
 protected:
  void Start(HubConfig config = {}) {
    std::string error;
    ASSERT_TRUE(store.Open(":memory:", &error)) << error;
    config.hashIterations = 1;
    hub = std::make_unique<Hub>(&store, &hasher, config);
    USER_INFO_STRUCT r = Member("m@x", "member", "Mem", "Ber");
    member = store.CreateMember(r, HashPassword("pass1", 1), 0, 10000);
    ASSERT_NE(member, 0u);
  }
  Conn* Open(uint32_t address = htonl(INADDR_LOOPBACK), int64_t nowMs = 0) {
    return hub->Open(address, "test", nowMs);
  }
  void Feed(Conn* c, uint16_t type, const void* payload, size_t length, int64_t nowMs = 0) {
    hubrig::Feed(*hub, c, type, payload, length, nowMs);
  }
  // A connection from `address` past the build check, its greeting taken.
  Conn* Greeted(uint32_t address, int64_t nowMs = 0) {
    Conn* c = Open(address, nowMs);
    if (!c) return nullptr;
    const BUILD_STRUCT b{146};
    Feed(c, PK_BUILD, &b, sizeof(b), nowMs);
    Drain(c);
    return c;
  }
  void SendLogin(Conn* c, uint32_t number, const char* password, int64_t nowMs) {
    LOGIN_STRUCT login{};
    login.number = static_cast<int32_t>(number);
    std::strcpy(login.password, password);
    Feed(c, PK_LOGIN, &login, sizeof(login), nowMs);
  }
  // The answer to one login, or 0 when none came.
  uint16_t Login(Conn* c, uint32_t number, const char* password, int64_t nowMs = 0) {
    SendLogin(c, number, password, nowMs);
    const std::vector<Packet> got = Drain(c);
    return got.empty() ? 0 : got.front().type;
  }
  void SignIn(Conn* c) { hubrig::SendSignIn(*hub, c, member, "pass1"); }
  // A second member, password "pass2".
  uint32_t Another(const char* nick) {
    return store.CreateMember(Member("o@x", nick, "", ""), HashPassword("pass2", 1), 0, 10000);
  }
  // A connection from `address` (host order) signed in as `number`, its answers taken.
  Conn* SignedInAs(uint32_t number, const char* password, uint32_t address, int64_t nowMs = 0) {
    Conn* c = Open(htonl(address), nowMs);
    hubrig::SendSignIn(*hub, c, number, password, nowMs);
    Drain(c);
    return c;
  }
  void SendSignup(Conn* c, int64_t nowMs) {
    USER_INFO_STRUCT r = Member("s@x", "newcomer", "", "");
    SetField(r.password, "pass1");
    Feed(c, PK_SIGNUP, &r, sizeof(r), nowMs);
  }
  // The number a sign-up was answered with; ~0 when no answer came.
  uint32_t SignupAnswer(Conn* c) {
    for (const Packet& p : Drain(c))
      if (p.type == PK_SIGNUP && p.payload.size() == 4) {
        uint32_t number = 0;
        std::memcpy(&number, p.payload.data(), 4);
        return number;
      }
    return ~0u;
  }
  uint32_t SignupNumber(Conn* c, int64_t nowMs) {
    SendSignup(c, nowMs);
    return SignupAnswer(c);
  }
  std::vector<Packet> Peek(Conn* c) { return hubrig::Peek(c); }
  std::vector<Packet> Drain(Conn* c) { return hubrig::Drain(*hub, c); }
  size_t StoredEvents() { return store.Events(member, 0, 1000).size(); }
  void StoreEvents(int n) {
    for (int i = 0; i < n; ++i)
      ASSERT_GT(store.AddEvent(member, PK_SYSTEM_MESSAGE, 7, 1000 + i, "event " + std::to_string(i)), 0);
  }

  SqliteStore store;
  TestHasher hasher;
  std::unique_ptr<Hub> hub;
  uint32_t member = 0;
};

TEST_F(HubTest, EventsAreDeletedOnlyOnceWritten) {
  Start();
  StoreEvents(3);
  Conn* c = Open();
  SignIn(c);
  const std::vector<Packet> queued = Peek(c);
  ASSERT_EQ(queued.size(), 5u);  // 1070, 1020, three 1330
  EXPECT_EQ(StoredEvents(), 3u);

  // The greeting, the acceptance and the first event leave; then the connection breaks.
  hub->OnWritten(c, 8 + 8 + 8 + 20 + 8);
  EXPECT_EQ(StoredEvents(), 2u);
  hub->Remove(c->id);

  Conn* again = Open();
  SignIn(again);
  std::vector<Packet> got = Drain(again);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[2].type, PK_EVENT_NOTICE);
  EVENT_NOTICE_STRUCT notice;
  std::memcpy(&notice, got[2].payload.data(), sizeof(notice));
  EXPECT_EQ(notice.type, PK_SYSTEM_MESSAGE);
  EXPECT_EQ(notice.sender, 7u);
  EXPECT_EQ(notice.time, 1001u);
  EXPECT_EQ(notice.length, 7);
  EXPECT_EQ(std::string(got[2].payload.begin() + 20, got[2].payload.end()), "event 1");
  EXPECT_EQ(StoredEvents(), 0u);
}

TEST_F(HubTest, LongQueuesGoOutInBatchesAsTheOutputDrains) {
  HubConfig config;
  config.eventBatch = 8;
  Start(config);
  StoreEvents(20);
  Conn* c = Open();
  SignIn(c);
  size_t events = 0;
  std::vector<uint64_t> times;
  for (int round = 0; round < 10 && c->Pending() > 0; ++round) {
    for (const Packet& p : Drain(c)) {
      if (p.type != PK_EVENT_NOTICE) continue;
      ++events;
      EVENT_NOTICE_STRUCT n;
      std::memcpy(&n, p.payload.data(), sizeof(n));
      times.push_back(n.time);
    }
  }
  EXPECT_EQ(events, 20u);
  for (size_t i = 0; i < times.size(); ++i) EXPECT_EQ(times[i], 1000 + i) << "in the order stored";
  EXPECT_EQ(StoredEvents(), 0u);
  // 1335 with nothing left sends nothing.
  Feed(c, PK_EVENTS_REQUEST, nullptr, 0);
  EXPECT_EQ(c->Pending(), 0u);
}

TEST_F(HubTest, AConnectionThatDoesNotReadIsDropped) {
  HubConfig config;
  config.maxOutput = 1000;
  Start(config);
  for (int i = 0; i < 20; ++i) store.CreateMember(Member("x@x", "same", "", ""), "h", 0, 10000);
  Conn* c = Open();
  SignIn(c);
  Drain(c);
  SEARCH_INFO_STRUCT q{};
  SetField(q.nick, "same");
  Feed(c, PK_SEARCH, &q, sizeof(q));  // 20 results of 136 bytes
  EXPECT_TRUE(c->dead);
  EXPECT_LE(c->Pending(), 1000u);
}

// Results of one search from the hub: numbers found, and whether 1240 closed them.
struct SearchOutcome {
  std::vector<uint32_t> numbers;
  bool done = false;
  bool refused = false;  // 1240 said it did not look
};

TEST_F(HubTest, SearchesAreLimitedPerMemberAndPerAddressNotPerConnection) {
  HubConfig config;
  config.searchesPerWindow = 3;
  config.searchesPerAddress = 4;
  config.searchWindowMs = 10000;
  Start(config);
  const uint32_t other = Another("other");
  auto search = [&](Conn* conn, int64_t nowMs) {
    SEARCH_INFO_STRUCT q{};
    SetField(q.nick, "mem");
    Feed(conn, PK_SEARCH, &q, sizeof(q), nowMs);
    SearchOutcome o;
    for (const Packet& p : Drain(conn)) {
      if (p.type == PK_SEARCH_DONE) {
        o.done = true;
        o.refused = p.payload == std::vector<uint8_t>{kSearchRefused};
      }
      if (p.type != PK_SEARCH_RESULT) continue;
      uint32_t n = 0;
      std::memcpy(&n, p.payload.data(), sizeof n);
      o.numbers.push_back(n);
    }
    return o;
  };
  Conn* c = SignedInAs(member, "pass1", 0x0A000001);
  struct Step {
    int64_t at;
    size_t found;
    bool newConnection;  // signs in again first: the allowance stays with the member
  } steps[] = {{0, 1, false},     {100, 1, false},   {200, 1, true},   {300, 0, false},
               {400, 0, true},    {9999, 0, false},  {10000, 1, true}, {10050, 0, false},
               {10100, 1, false}};
  for (const Step& s : steps) {
    if (s.newConnection) c = SignedInAs(member, "pass1", 0x0A000001, s.at);
    const SearchOutcome o = search(c, s.at);
    EXPECT_TRUE(o.done) << "every search is completed, at " << s.at;
    EXPECT_EQ(o.numbers.size(), s.found) << "at " << s.at;
    EXPECT_EQ(o.refused, s.found == 0) << "a refused search says so, at " << s.at;
  }
  // Another member from the same address has its own three, but the address has four in all.
  Conn* a = SignedInAs(other, "pass2", 0x0B000001, 20000);
  Conn* b = SignedInAs(member, "pass1", 0x0B000001, 20000);
  const size_t expected[] = {1, 1, 1, 1, 0};
  for (size_t i = 0; i < 5; ++i)
    EXPECT_EQ(search(i % 2 ? b : a, 20000 + static_cast<int64_t>(i)).numbers.size(), expected[i]) << "search " << i;
}

TEST_F(HubTest, SearchShowsAddressesOnlyToWhoeverSearchedByThem) {
  Start();
  USER_INFO_STRUCT shared = Member("bob@example.com", "Bobcat", "Bob", "Lee");
  shared.reserved[0] = kPrivacyShareEmail;
  const uint32_t bob = store.CreateMember(shared, "h", 0, 10000);
  Conn* c = Open();
  SignIn(c);
  Drain(c);
  struct Case {
    const char* what;
    SEARCH_INFO_STRUCT q;
    const char* email;
  } cases[3] = {};
  cases[0].what = "by e-mail";
  SetField(cases[0].q.email, "Bob@Example.com");
  cases[0].email = "bob@example.com";
  cases[1].what = "by nickname";
  SetField(cases[1].q.nick, "bob");
  cases[1].email = "";
  cases[2].what = "by number";
  cases[2].q.number = bob;
  cases[2].email = "";
  for (const Case& k : cases) {
    Feed(c, PK_SEARCH, &k.q, sizeof(k.q));
    const std::vector<Packet> got = Drain(c);
    ASSERT_EQ(got.size(), 2u) << k.what;
    ASSERT_EQ(got[0].type, PK_SEARCH_RESULT) << k.what;
    SEARCH_INFO_STRUCT s;
    std::memcpy(&s, got[0].payload.data(), sizeof(s));
    EXPECT_EQ(s.number, bob) << k.what;
    EXPECT_STREQ(s.nick, "Bobcat") << k.what;
    EXPECT_STREQ(s.email, k.email) << k.what;
  }
}

// What others see of a member follows the member's choice, stored on the server: the e-mail
// address is private unless shared, names are shown unless hidden; the member sees it all.
TEST_F(HubTest, PrivacyDecidesWhatOthersSeeAndFind) {
  Start();
  struct Case {
    const char* nick;
    uint8_t privacy;
    const char* email;  // as others see it
    const char* first;
    bool foundByEmail;
    bool foundByName;
  } cases[] = {
      {"Quiet", 0, "", "Ann", false, true},
      {"Open", kPrivacyShareEmail, "open@x.org", "Ann", true, true},
      {"Hidden", kPrivacyHideNames, "", "", false, false},
      {"Odd", 0xFC, "", "Ann", false, true},  // unknown bits mean nothing
  };
  std::vector<uint32_t> numbers;
  Conn* signup = Open(htonl(0x0C000001));
  const BUILD_STRUCT b{146};
  Feed(signup, PK_BUILD, &b, sizeof(b));
  Drain(signup);
  for (const Case& k : cases) {
    USER_INFO_STRUCT r = Member((std::string(k.nick) + "@x.org").c_str(), k.nick, "Ann", "Ash");
    for (char& ch : r.email) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    SetField(r.password, "pass9");
    r.reserved[0] = k.privacy;
    Feed(signup, PK_SIGNUP, &r, sizeof(r));
    numbers.push_back(SignupAnswer(signup));
    ASSERT_NE(numbers.back(), ~0u);
    ASSERT_NE(numbers.back(), 0u);
  }
  Conn* c = Open();
  SignIn(c);
  Drain(c);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& k = cases[i];
    const uint32_t n = numbers[i];
    Feed(c, PK_INFO_REQUEST, &n, sizeof(n));
    const std::vector<Packet> got = Drain(c);
    ASSERT_EQ(got.size(), 1u) << k.nick;
    SEARCH_INFO_STRUCT s;
    std::memcpy(&s, got[0].payload.data(), sizeof(s));
    EXPECT_STREQ(s.nick, k.nick);
    EXPECT_STREQ(s.email, k.email) << k.nick;
    EXPECT_STREQ(s.firstName, k.first) << k.nick;
    auto found = [&](SEARCH_INFO_STRUCT q, int64_t at) {
      Feed(c, PK_SEARCH, &q, sizeof(q), at);
      for (const Packet& p : Drain(c)) {
        if (p.type != PK_SEARCH_RESULT) continue;
        SEARCH_INFO_STRUCT hit;
        std::memcpy(&hit, p.payload.data(), sizeof(hit));
        if (hit.number == n) return true;
      }
      return false;
    };
    SEARCH_INFO_STRUCT byEmail{};
    SetField(byEmail.email, std::string(k.nick) + "@x.org");
    SEARCH_INFO_STRUCT byName{};
    SetField(byName.firstName, "Ann");
    SetField(byName.nick, k.nick);
    const int64_t at = static_cast<int64_t>(i) * 20000;  // past the search allowance
    EXPECT_EQ(found(byEmail, at), k.foundByEmail) << k.nick;
    EXPECT_EQ(found(byName, at + 1), k.foundByName) << k.nick;
  }
  // Quiet shares its address from now on; it sees its own record whole either way.
  Conn* quiet = SignedInAs(numbers[0], "pass9", 0x0D000001);
  const uint8_t share = kPrivacyShareEmail;
  Feed(quiet, PK_PRIVACY, &share, 1);
  USER_INFO_STRUCT stored;
  ASSERT_TRUE(store.Member(numbers[0], &stored));
  EXPECT_EQ(stored.reserved[0], kPrivacyShareEmail);
  Feed(c, PK_INFO_REQUEST, &numbers[0], 4);
  std::vector<Packet> got = Drain(c);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_STREQ(reinterpret_cast<const SEARCH_INFO_STRUCT*>(got[0].payload.data())->email, "quiet@x.org");
  Feed(quiet, PK_INFO_REQUEST, &numbers[2], 4);  // Hidden, as others see it
  Feed(quiet, PK_INFO_REQUEST, &member, 4);
  got = Drain(quiet);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_STREQ(reinterpret_cast<const SEARCH_INFO_STRUCT*>(got[0].payload.data())->firstName, "");
  const uint8_t hide = kPrivacyHideNames;
  Feed(c, PK_PRIVACY, &hide, 1);
  Feed(c, PK_INFO_REQUEST, &member, 4);
  got = Drain(c);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_STREQ(reinterpret_cast<const SEARCH_INFO_STRUCT*>(got[0].payload.data())->firstName, "Mem")
      << "a member sees its own names";
  EXPECT_STREQ(reinterpret_cast<const SEARCH_INFO_STRUCT*>(got[0].payload.data())->email, "m@x");
}

// A member that asks faster than its allowance is read from no faster than the allowance
// refills, and dropped if it keeps that up; a member asking within it, even from the same
// address, is answered at once, and a big list's requests at sign-in fit the default burst.
TEST_F(HubTest, AMemberAskingTooFastIsSlowedThenDroppedWithoutHurtingOthers) {
  HubConfig config;
  config.memberUnitsPerSecond = 10;
  config.memberBurstUnits = 20;
  config.memberHoldMs = 5000;
  Start(config);
  const uint32_t greedy = Another("greedy");
  const uint32_t address = 0x0E000001;
  // As one read of the socket: as many address requests as the input holds.
  auto flood = [&](Conn* c, int64_t nowMs) {
    for (;;) {
      const size_t n = wire::Encode(PK_ADDRESS_REQUEST, &member, 4, c->in + c->inFill, sizeof(c->in) - c->inFill);
      if (n == 0) break;
      c->inFill += n;
    }
    ASSERT_TRUE(hub->OnInput(c, nowMs));
  };
  auto answers = [&](Conn* c) {
    size_t n = 0;
    for (const Packet& p : Drain(c)) n += p.type == PK_ADDRESS_INFO;
    return n;
  };
  Conn* g = SignedInAs(greedy, "pass2", address);
  flood(g, 0);
  EXPECT_EQ(answers(g), 20u) << "the burst";
  EXPECT_NE(g->heldUntilMs, 0) << "the rest wait, unread";
  EXPECT_GT(g->inFill, 0u);

  Conn* o = SignedInAs(member, "pass1", address, 10);
  Feed(o, PK_ADDRESS_REQUEST, &greedy, 4, 10);
  EXPECT_EQ(answers(o), 1u) << "another member at the same address is answered at once";

  size_t later = 0;
  for (int64_t t = 100; t <= 3000; t += 100) {
    for (uint64_t id : hub->Resume(t)) EXPECT_NE(id, g->id) << "still asking faster than allowed";
    later += answers(g);
  }
  EXPECT_GE(later, 28u);
  EXPECT_LE(later, 30u) << "ten units a second";
  int64_t t = 3000;
  while (t < 6000 && !g->dead) hub->Resume(t += 100);
  EXPECT_TRUE(g->dead) << "held back for the whole hold time";
  EXPECT_GE(t, 5000);
  hub->Remove(g->id);

  // Signing in again does not refill the allowance.
  Conn* again = SignedInAs(greedy, "pass2", address, t);
  flood(again, t);
  EXPECT_LE(answers(again), 1u);
  EXPECT_NE(again->heldUntilMs, 0);
}

TEST_F(HubTest, ABigListAsksForEveryAddressAtSignInWithinTheDefaults) {
  Start();
  Conn* c = Open();
  SignIn(c);
  Drain(c);
  size_t answered = 0;
  for (int i = 0; i < 10000 && c->heldUntilMs == 0; ++i) {
    Feed(c, PK_ADDRESS_REQUEST, &member, 4, i / 100);  // as fast as a client sends them
    answered += Drain(c).size();
  }
  EXPECT_EQ(answered, 10000u);
}

TEST_F(HubTest, ASecondSignInReplacesTheFirst) {
  Start();
  StoreEvents(1);
  Conn* first = Open();
  SignIn(first);  // its stored event is queued there, not yet written
  Conn* second = Open();
  SignIn(second);
  // The first is told why, and closed once that has left.
  const std::vector<Packet> told = Peek(first);
  ASSERT_FALSE(told.empty());
  EXPECT_EQ(told.back().type, PK_SIGNED_IN_ELSEWHERE);
  EXPECT_TRUE(told.back().payload.empty());
  EXPECT_TRUE(first->closeWhenFlushed);
  EXPECT_FALSE(first->dead) << "killed before the 1085 is written";
  EXPECT_EQ(first->member, 0u);
  // The event queued on the first is not sent again on the second.
  for (const Packet& p : Drain(second)) EXPECT_NE(p.type, PK_EVENT_NOTICE);
  Drain(first);
  EXPECT_EQ(StoredEvents(), 0u);
  EXPECT_FALSE(second->dead);
  EXPECT_EQ(hub->Online(), 1u);
  // Whatever the first still sends goes unanswered.
  Feed(first, PK_EVENTS_REQUEST, nullptr, 0);
  EXPECT_EQ(first->Pending(), 0u);
  hub->Remove(first->id);  // the old connection closing must not sign the new one out
  EXPECT_EQ(hub->Online(), 1u);
  StoreEvents(1);
  EXPECT_TRUE(hub->Deliver(member));
  EXPECT_EQ(Drain(second).size(), 1u);
}

// The answer to one 1400 on c: its result, or -1 when none came.
int KeepAnswer(const std::vector<Packet>& got, uint32_t ticket) {
  for (const Packet& p : got) {
    if (p.type != PK_KEEP_ANSWER) continue;
    KEEP_ANSWER_STRUCT a;
    EXPECT_EQ(p.payload.size(), sizeof(a));
    std::memcpy(&a, p.payload.data(), sizeof(a));
    EXPECT_EQ(a.ticket, ticket);
    return a.result;
  }
  return -1;
}

using hubrig::KeepRequest;

TEST_F(HubTest, AKeptMessageComesFromTheSessionAndArrivesAtTheNextSignIn) {
  Start();
  const uint32_t sender = Another("sender");
  const uint32_t forged = Another("someone else");
  // Not signed in: nothing kept, nothing answered.
  Conn* stranger = Greeted(htonl(0x0A000001));
  const std::vector<uint8_t> hello = KeepRequest(member, 3, std::string("see you\0", 8));
  Feed(stranger, PK_KEEP_MESSAGE, hello.data(), hello.size());
  EXPECT_EQ(KeepAnswer(Drain(stranger), 3), -1);
  EXPECT_EQ(StoredEvents(), 0u);

  // Sent as a peer would send an event, naming another member as its sender.
  Conn* s = SignedInAs(sender, "pass2", 0x0A000002);
  const size_t n = wire::EncodeExt(PK_KEEP_MESSAGE, hello.data(), hello.size(), static_cast<int32_t>(forged), 0,
                                   s->in + s->inFill, sizeof(s->in) - s->inFill);
  ASSERT_NE(n, 0u);
  s->inFill += n;
  ASSERT_TRUE(hub->OnInput(s, 0));
  EXPECT_EQ(KeepAnswer(Drain(s), 3), kKeepStored);

  Conn* r = Open();
  SignIn(r);
  std::vector<Packet> got = Drain(r);
  ASSERT_EQ(got.size(), 3u);  // 1070, 1020, the message
  ASSERT_EQ(got[2].type, PK_EVENT_NOTICE);
  EVENT_NOTICE_STRUCT notice;
  std::memcpy(&notice, got[2].payload.data(), sizeof(notice));
  EXPECT_EQ(notice.type, PK_MESSAGE);
  EXPECT_EQ(notice.sender, sender);
  EXPECT_GT(notice.time, 0u);
  EXPECT_EQ(std::string(got[2].payload.begin() + 20, got[2].payload.end()), std::string("see you\0", 8));
  EXPECT_EQ(StoredEvents(), 0u);

  // A recipient signed in, but out of the sender's reach: the server hands it over at once.
  const std::vector<Packet> again = [&] {
    const std::vector<uint8_t> more = KeepRequest(member, 4, "still there?");
    Feed(s, PK_KEEP_MESSAGE, more.data(), more.size());
    return Drain(r);
  }();
  EXPECT_EQ(KeepAnswer(Drain(s), 4), kKeepStored);
  ASSERT_TRUE(Has(again, PK_EVENT_NOTICE));
}

TEST_F(HubTest, KeptMessagesAreLimitedPerSenderAndPerRecipient) {
  HubConfig config;
  config.keptPerSender = 3;
  config.keptPerRecipient = 5;
  Start(config);
  Conn* a = SignedInAs(Another("a"), "pass2", 0x0A000002);
  Conn* b = SignedInAs(Another("b"), "pass2", 0x0A000003);
  struct Case {
    const char* what;
    Conn* from;
    uint32_t to;
    std::string text;
    int result;
  } cases[] = {
      {"a's first", a, member, "1", kKeepStored},
      {"a's second", a, member, "2", kKeepStored},
      {"a's third", a, member, "3", kKeepStored},
      {"a's fourth: a's share is full", a, member, "4", kKeepTooManyFromYou},
      {"b's first", b, member, "1", kKeepStored},
      {"b's second", b, member, "2", kKeepStored},
      {"b's third: the recipient is full", b, member, "3", kKeepRecipientFull},
      {"no such member", a, 99999, "hi", kKeepNoSuchMember},
      {"number out of range", a, 0x80000000u, "hi", kKeepNoSuchMember},
      {"its NUL would not fit one event", b, a->member, std::string(kMaxEventData, 'x'), kKeepTooLong},
      {"the longest that fits", b, a->member, std::string(kMaxEventData - 1, 'x'), kKeepStored},
  };
  uint32_t ticket = 100;
  for (const Case& c : cases) {
    const std::vector<uint8_t> request = KeepRequest(c.to, ++ticket, c.text);
    Feed(c.from, PK_KEEP_MESSAGE, request.data(), request.size());
    EXPECT_EQ(KeepAnswer(Drain(c.from), ticket), c.result) << c.what;
  }
  EXPECT_EQ(StoredEvents(), 5u);
  // Read by the recipient, the room is there again.
  Conn* r = Open();
  SignIn(r);
  Drain(r);
  EXPECT_EQ(StoredEvents(), 0u);
  const std::vector<uint8_t> request = KeepRequest(member, 7, "again");
  Feed(a, PK_KEEP_MESSAGE, request.data(), request.size());
  EXPECT_EQ(KeepAnswer(Drain(a), 7), kKeepStored);
}

TEST_F(HubTest, KeepingMessagesDrawsOnTheRequestAllowance) {
  HubConfig config;
  config.memberUnitsPerSecond = 1;
  config.memberBurstUnits = 60;
  Start(config);
  Conn* a = SignedInAs(Another("a"), "pass2", 0x0A000002);
  int answered = 0;
  for (uint32_t ticket = 1; ticket <= 5; ++ticket) {
    const std::vector<uint8_t> request = KeepRequest(member, ticket, "hi");
    Feed(a, PK_KEEP_MESSAGE, request.data(), request.size());
    answered += KeepAnswer(Drain(a), ticket) == kKeepStored;
  }
  EXPECT_EQ(answered, 3) << "twenty units each";
  EXPECT_NE(a->heldUntilMs, 0);
}

// The 1050 answer about `number` as `asker` gets it: its payload bytes.
std::vector<uint8_t> AddressAnswer(Hub& hub, Conn* asker, uint32_t number) {
  hubrig::Feed(hub, asker, PK_ADDRESS_REQUEST, &number, sizeof(number));
  for (const Packet& p : hubrig::Drain(hub, asker))
    if (p.type == PK_ADDRESS_INFO) return p.payload;
  return {};
}

TEST_F(HubTest, TheAddressAnswerCarriesTheKeyOfAnExactlyKeyedLoginOnly) {
  Start();
  const std::string key(kPeerKeySize, '\x5A');
  const struct Case {
    const char* name;
    std::string after;  // what follows the 16-byte login record
    bool keyed;
  } cases[] = {
      {"no key, as older clients sign in", "", false},
      {"a key", key, true},
      {"one byte short of a key", key.substr(1), false},
      {"a key and one byte more", key + "x", false},
  };
  const uint32_t other = Another("asker");
  Conn* asker = SignedInAs(other, "pass2", 0x0B000001);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Conn* c = Open(htonl(0x0A000001));
    hubrig::SendSignIn(*hub, c, member, "pass1", 0, k.after);
    ASSERT_TRUE(hubrig::Has(Drain(c), PK_LOGIN_ACCEPTED)) << "accepted whatever follows the record";
    const std::vector<uint8_t> got = AddressAnswer(*hub, asker, member);
    ASSERT_EQ(got.size(), k.keyed ? kAddressWithKeySize : sizeof(IP_INFO_STRUCT));
    proto::Reader r(got.data(), got.size());
    EXPECT_EQ(r.u32(), member);
    uint32_t address = 0;
    r.bytes(&address, sizeof(address));
    EXPECT_EQ(address, htonl(0x0A000001));
    if (k.keyed) EXPECT_EQ(std::string(got.begin() + sizeof(IP_INFO_STRUCT), got.end()), key);
    hub->Remove(c->id);
    EXPECT_EQ(AddressAnswer(*hub, asker, member).size(), sizeof(IP_INFO_STRUCT)) << "signed out: no key";
  }
}

TEST_F(HubTest, ASignInWithoutAKeyClearsTheKeyOfTheOneBefore) {
  Start();
  const uint32_t other = Another("asker");
  Conn* asker = SignedInAs(other, "pass2", 0x0B000001);
  Conn* keyed = Open();
  hubrig::SendSignIn(*hub, keyed, member, "pass1", 0, std::string(kPeerKeySize, '\x11'));
  Drain(keyed);
  ASSERT_EQ(AddressAnswer(*hub, asker, member).size(), kAddressWithKeySize);
  // The same member again, on the same connection and on a new one, from a client that
  // registers none: its peers reach it in clear.
  SendLogin(keyed, member, "pass1", 0);
  ASSERT_TRUE(hubrig::Has(Drain(keyed), PK_LOGIN_ACCEPTED));
  EXPECT_EQ(AddressAnswer(*hub, asker, member).size(), sizeof(IP_INFO_STRUCT));
  hubrig::SendSignIn(*hub, keyed, member, "pass1", 0, std::string(kPeerKeySize, '\x11'));
  Drain(keyed);
  Conn* plain = Open();
  SignIn(plain);
  Drain(plain);
  EXPECT_EQ(AddressAnswer(*hub, asker, member).size(), sizeof(IP_INFO_STRUCT));
  // A keyed login refused on a signed-in connection changes nothing.
  hubrig::Feed(*hub, plain, PK_LOGIN, std::string(kLoginWithKeySize, '\0').data(), kLoginWithKeySize);
  Drain(plain);
  EXPECT_EQ(AddressAnswer(*hub, asker, member).size(), sizeof(IP_INFO_STRUCT));
}

TEST_F(HubTest, ConnectionsNotSignedInHaveAPoolOfTheirOwn) {
  HubConfig config;
  config.maxUnsigned = 4;
  config.maxUnsignedPerAddress = 2;
  config.maxMembers = 1;
  Start(config);
  const uint32_t a = htonl(0x0A000001), b = htonl(0x0A000002), c = htonl(0x0A000003);
  Conn* m = Greeted(a);
  ASSERT_EQ(Login(m, member, "pass1"), PK_LOGIN_ACCEPTED);
  // Signed in, m no longer counts: a still has room for two.
  Conn* a1 = Open(a);
  Conn* a2 = Open(a);
  ASSERT_TRUE(a1 && a2);
  EXPECT_EQ(Open(a), nullptr) << "a third from one address";
  Conn* b1 = Open(b);
  Conn* b2 = Open(b);
  ASSERT_TRUE(b1 && b2);
  EXPECT_EQ(hub->Unsigned(), 4u);
  // The pool is full: the next one closes the oldest, never the member.
  Conn* c1 = Open(c);
  ASSERT_NE(c1, nullptr);
  EXPECT_TRUE(a1->dead);
  for (Conn* alive : {m, a2, b1, b2, c1}) EXPECT_FALSE(alive->dead);
  EXPECT_EQ(hub->Unsigned(), 4u);
  // The one a1 left frees room for its address again; closing one does too.
  Conn* a3 = Open(a);
  ASSERT_NE(a3, nullptr);
  EXPECT_TRUE(a2->dead) << "now the oldest";
  hub->Remove(a1->id);
  hub->Remove(a2->id);
  EXPECT_EQ(hub->Unsigned(), 4u);
  // The members' room is full too: another member's sign-in is turned away.
  USER_INFO_STRUCT r = Member("o@x", "other", "", "");
  const uint32_t other = store.CreateMember(r, HashPassword("pass2", 1), 0, 10000);
  Conn* o = Greeted(c);
  ASSERT_NE(o, nullptr);
  Login(o, other, "pass2");
  EXPECT_TRUE(o->dead);
  EXPECT_EQ(hub->Online(), 1u);
  // While the same member signing in again takes over its own place.
  Conn* again = Greeted(b);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(Login(again, member, "pass1"), PK_LOGIN_ACCEPTED);
  EXPECT_EQ(hub->Online(), 1u);
}

// Strangers reopening idle connections as fast as they can: the pool gives way with silent
// connections first, and never with one whose password check is under way.
TEST_F(HubTest, ChurningThePoolSparesSignInsUnderWay) {
  HubConfig config;
  config.maxUnsigned = 4;
  config.maxUnsignedPerAddress = 100;
  Start(config);
  hasher.hold = true;
  Conn* checking = Greeted(htonl(0x0A000001));
  SendLogin(checking, member, "pass1", 0);
  Conn* greeted = Greeted(htonl(0x0A000002));
  for (int i = 0; i < 50; ++i) ASSERT_NE(Open(htonl(0x0B000000 + i), i), nullptr);
  EXPECT_FALSE(checking->dead);
  EXPECT_FALSE(greeted->dead);
  hasher.Release();
  hub->PumpHashes(100);
  const std::vector<Packet> got = Drain(checking);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].type, PK_LOGIN_ACCEPTED);
  hasher.hold = false;
  EXPECT_EQ(Login(greeted, member, "pass1", 100), PK_LOGIN_ACCEPTED);

  // A pool holding nothing but checks under way turns newcomers away instead.
  hasher.hold = true;
  std::vector<Conn*> pending;
  for (int i = 0; i < 4; ++i) {
    pending.push_back(Greeted(htonl(0x0C000000 + i), 200));
    if (pending.back()) SendLogin(pending.back(), member, "pass1", 200);
  }
  EXPECT_EQ(Open(htonl(0x0D000001), 300), nullptr);
  for (Conn* c : pending) ASSERT_TRUE(c && !c->dead);
}

TEST_F(HubTest, FailedSignInsAreLimited) {
  HubConfig config;
  config.addressFailures = 3;
  config.addressFailureWindowMs = 60000;
  config.memberFailures = 5;
  config.memberFailureWindowMs = 600000;
  Start(config);
  USER_INFO_STRUCT r = Member("o@x", "other", "", "");
  const uint32_t other = store.CreateMember(r, HashPassword("pass2", 1), 0, 10000);
  auto address = [](uint32_t n) { return htonl(0x0A000000 + n); };

  // Three failures from one address: its fourth try is refused unchecked, even when right.
  Conn* c = Greeted(address(1));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Login(c, member, "wrong", 1000), PK_LOGIN_REFUSED);
  size_t hashes = hasher.submitted;
  EXPECT_EQ(Login(c, member, "pass1", 2000), PK_LOGIN_REFUSED);
  EXPECT_EQ(Login(c, other, "pass2", 2000), PK_LOGIN_REFUSED) << "whatever member it names";
  EXPECT_EQ(hasher.submitted, hashes) << "no hash spent";
  // Other addresses are unaffected; the window passing lets this one in again.
  EXPECT_EQ(Login(Greeted(address(2)), other, "pass2", 2000), PK_LOGIN_ACCEPTED);
  EXPECT_EQ(Login(c, member, "pass1", 61000), PK_LOGIN_ACCEPTED);

  // Five failures against one member from several addresses slow those addresses down for
  // that member only; an address that has not failed for it is still checked.
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(Login(Greeted(address(10 + i)), other, "wrong", 100000), PK_LOGIN_REFUSED);
  hashes = hasher.submitted;
  Conn* failing = Greeted(address(10));
  EXPECT_EQ(Login(failing, other, "pass2", 100000), PK_LOGIN_REFUSED);
  EXPECT_EQ(hasher.submitted, hashes);
  EXPECT_EQ(Login(failing, member, "pass1", 100000), PK_LOGIN_ACCEPTED);
  EXPECT_EQ(Login(Greeted(address(20)), other, "pass2", 100000), PK_LOGIN_ACCEPTED);
  EXPECT_EQ(Login(Greeted(address(11)), other, "pass2", 700000), PK_LOGIN_ACCEPTED) << "the window has passed";
}

TEST_F(HubTest, ChecksUnderWayHoldBackFurtherOnesFromTheirAddress) {
  HubConfig config;
  config.addressFailures = 3;
  config.hashSlots = 8;  // every check started reaches the hasher at once
  Start(config);
  hasher.hold = true;  // hashing slower than logins arrive

  // Logins sent and hung up on at once: three are hashed, the fourth waits for their outcome.
  const uint32_t address = htonl(0x0A000001);
  for (int i = 0; i < 3; ++i) {
    Conn* c = Greeted(address);
    SendLogin(c, member, "wrong", 0);
    hub->Remove(c->id);
  }
  Conn* c = Greeted(address);
  SendLogin(c, member, "pass1", 0);
  EXPECT_EQ(c->Pending(), 0u) << "no answer yet";
  EXPECT_EQ(hasher.submitted, 3u);
  // Their failures count though nobody was left to tell, and refuse it without a hash.
  hasher.Release();
  hub->PumpHashes(10);
  const std::vector<Packet> got = Drain(c);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].type, PK_LOGIN_REFUSED);
  EXPECT_EQ(hasher.submitted, 3u);
  hasher.hold = false;
  EXPECT_EQ(Login(c, member, "pass1", 30000), PK_LOGIN_REFUSED);
  EXPECT_EQ(Login(c, member, "pass1", 70000), PK_LOGIN_ACCEPTED) << "once the window has passed";

  // Members behind one shared address signing in together all get in, a few at a time.
  hasher.hold = true;
  const uint32_t shared = htonl(0x0A000002);
  const size_t before = hasher.submitted;
  std::vector<Conn*> crowd;
  for (int i = 0; i < 5; ++i) {
    USER_INFO_STRUCT r = Member("c@x", "crowd", "", "");
    const uint32_t n = store.CreateMember(r, HashPassword("pass1", 1), 0, 10000);
    crowd.push_back(Greeted(shared, 80000));
    SendLogin(crowd.back(), n, "pass1", 80000);
  }
  EXPECT_EQ(hasher.submitted, before + 3) << "the rest wait";
  for (int round = 0; round < 3; ++round) {
    hasher.Release();
    hub->PumpHashes(80000);
  }
  for (Conn* m : crowd) {
    const std::vector<Packet> answer = Drain(m);
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0].type, PK_LOGIN_ACCEPTED);
  }
}

// Strangers guessing a member's password from several addresses slow themselves down; the
// member, from an address that has not been failing, still signs in at once.
TEST_F(HubTest, GuessesAgainstAMemberDoNotLockTheMemberOut) {
  HubConfig config;
  config.addressFailures = 100;  // the member's own allowance is what this is about
  config.memberFailures = 10;
  config.memberSlowdownMs = 5000;
  Start(config);
  auto address = [](uint32_t n) { return htonl(0x0A000000 + n); };
  Conn* a = Greeted(address(1));
  Conn* b = Greeted(address(2));
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(Login(a, member, "wrong", 1000), PK_LOGIN_REFUSED);
    EXPECT_EQ(Login(b, member, "wrong", 1000), PK_LOGIN_REFUSED);
  }
  struct Case {
    const char* what;
    uint32_t from;
    const char* password;
    int64_t nowMs;
    uint16_t answer;
    bool hashed;
  };
  const Case cases[] = {
      {"a failing address within the pause", 1, "wrong", 2000, PK_LOGIN_REFUSED, false},
      {"the right password from a failing address within the pause", 2, "pass1", 3000, PK_LOGIN_REFUSED, false},
      {"the member from its own address", 3, "pass1", 3000, PK_LOGIN_ACCEPTED, true},
      {"a failing address after the pause", 1, "wrong", 7000, PK_LOGIN_REFUSED, true},
      {"the right password once the pause is over", 2, "pass1", 12000, PK_LOGIN_ACCEPTED, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const size_t before = hasher.submitted;
    EXPECT_EQ(Login(Greeted(address(k.from)), member, k.password, k.nowMs), k.answer);
    EXPECT_EQ(hasher.submitted - before, k.hashed ? 1u : 0u);
  }
}

// Hashing one job at a time while strangers queue sign-ups and wrong passwords from several
// addresses: a member from an address of its own is checked after at most one job per other
// address, and before every sign-up.
TEST_F(HubTest, HashingTakesAddressesInTurnWithSignUpsLast) {
  HubConfig config;
  config.hashSlots = 1;
  Start(config);
  hasher.hold = true;
  std::vector<Conn*> signups;
  for (uint32_t i = 0; i < 4; ++i) {
    signups.push_back(Greeted(htonl(0x0A000050 + i)));
    SendSignup(signups.back(), 0);
  }
  // A storm from 20 addresses, each with checks waiting.
  for (uint32_t a = 1; a <= 20; ++a)
    for (int i = 0; i < 3; ++i) SendLogin(Greeted(htonl(0x0A000000 + a)), member, "wrong", 0);
  Conn* m = Greeted(htonl(0x0A0000F0));
  SendLogin(m, member, "pass1", 0);
  int rounds = 0;
  while (m->Pending() == 0 && rounds < 50) {
    hasher.Release();
    hub->PumpHashes(0);
    ++rounds;
  }
  const std::vector<Packet> got = Drain(m);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].type, PK_LOGIN_ACCEPTED);
  EXPECT_LE(rounds, 2) << "the sign-up under way, then the member, before any turn of the storm's addresses";
  for (size_t i = 1; i < signups.size(); ++i) EXPECT_EQ(signups[i]->Pending(), 0u) << "sign-ups wait";
}

// Sign-ups are limited per address within their window, and the hub's queue of hashes is
// bounded: a newcomer finding it full is turned away, unless it is a sign-in that can take the
// place of a queued sign-up.
TEST_F(HubTest, SignUpsAreLimitedAndTheHashQueueIsBounded) {
  HubConfig config;
  config.hashSlots = 1;
  config.hashQueue = 2;
  config.signupsPerAddress = 2;
  config.signupWindowMs = 3600 * 1000;
  Start(config);
  const uint32_t home = htonl(0x0A000001);
  struct Case {
    const char* what;
    uint32_t address;
    int64_t nowMs;
    bool numbered;
  };
  const Case cases[] = {
      {"first from an address", home, 0, true},
      {"second from it", home, 1000, true},
      {"third within the hour", home, 2000, false},
      {"from another address", htonl(0x0A000002), 2000, true},
      {"once the hour has passed", home, 3601 * 1000, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const size_t before = hasher.submitted;
    EXPECT_EQ(SignupNumber(Greeted(k.address, k.nowMs), k.nowMs) != 0, k.numbered);
    EXPECT_EQ(hasher.submitted - before, k.numbered ? 1u : 0u);
  }

  hasher.hold = true;
  std::vector<Conn*> queued;
  for (uint32_t i = 0; i < 3; ++i) {
    queued.push_back(Greeted(htonl(0x0B000000 + i), 4000 * 1000));
    SendSignup(queued.back(), 4000 * 1000);
  }
  Conn* turnedAway = Greeted(htonl(0x0B000009), 4000 * 1000);
  SendSignup(turnedAway, 4000 * 1000);
  EXPECT_EQ(SignupAnswer(turnedAway), 0u) << "one under way and two queued fill it";
  Conn* m = Greeted(htonl(0x0C000001), 4000 * 1000);
  SendLogin(m, member, "pass1", 4000 * 1000);
  EXPECT_EQ(SignupAnswer(queued[2]), 0u) << "the newest sign-up gave way to the sign-in";
  for (int round = 0; round < 3; ++round) {
    hasher.Release();
    hub->PumpHashes(4000 * 1000);
  }
  const std::vector<Packet> got = Drain(m);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].type, PK_LOGIN_ACCEPTED);
}

TEST_F(HubTest, ARepeatedSignInSkipsTheSlowHashButNothingElseDoes) {
  HubConfig config;
  config.signInKey = std::string(32, 'k');
  Start(config);
  const uint32_t address = htonl(0x0A000001);
  Conn* first = Greeted(address);
  EXPECT_EQ(Login(first, member, "pass1"), PK_LOGIN_ACCEPTED);
  EXPECT_EQ(hasher.submitted, 1u);
  hub->Remove(first->id);
  // A restart: a new hub on the same store and key.
  hub = std::make_unique<Hub>(&store, &hasher, config);
  Conn* again = Greeted(address);
  EXPECT_EQ(Login(again, member, "pass1"), PK_LOGIN_ACCEPTED);
  EXPECT_EQ(hasher.submitted, 1u) << "the kept check answered";
  EXPECT_EQ(hub->Online(), 1u);
  // A wrong password is never answered from the kept check: it gets the full check and counts.
  Conn* wrong = Greeted(htonl(0x0A000002));
  EXPECT_EQ(Login(wrong, member, "pass2"), PK_LOGIN_REFUSED);
  EXPECT_EQ(hasher.submitted, 2u);
  // Under another key the kept check is worthless: the full check runs and signs in.
  config.signInKey = std::string(32, 'j');
  hub = std::make_unique<Hub>(&store, &hasher, config);
  Conn* rekeyed = Greeted(htonl(0x0A000003));
  EXPECT_EQ(Login(rekeyed, member, "pass1"), PK_LOGIN_ACCEPTED);
  EXPECT_EQ(hasher.submitted, 3u);
}

TEST_F(HubTest, WithoutAKeyNoCheckIsKept) {
  Start();
  Conn* c = Greeted(htonl(0x0A000001));
  EXPECT_EQ(Login(c, member, "pass1"), PK_LOGIN_ACCEPTED);
  std::string kept;
  EXPECT_FALSE(store.SignInVerifier(member, 0, &kept));
}

TEST_F(HubTest, SignupRecordIsStoredFieldForField) {
  Start();
  USER_INFO_STRUCT sent = Member("e@x", "nick", "First", "Last");
  SetField(sent.password, "pass1");
  sent.pad1[1] = 0x5A;
  sent.zipCode = -78701;
  sent.areaCode = -512;
  SetField(sent.city, "Austin");
  SetField(sent.stateProvince, "TX");
  SetField(sent.country, "US");
  SetField(sent.phone, "555-0100");
  SetField(sent.webPage, "http://example.com/");
  sent.gender = 2;
  sent.age = 0x1234;
  for (size_t i = 0; i < sizeof(sent.reserved); ++i) sent.reserved[i] = static_cast<uint8_t>(i * 7 + 1);
  Conn* c = Open();
  const BUILD_STRUCT b{146};
  Feed(c, PK_BUILD, &b, sizeof(b));
  Feed(c, PK_SIGNUP, &sent, sizeof(sent));
  const std::vector<Packet> got = Drain(c);
  ASSERT_EQ(got.size(), 2u);
  ASSERT_EQ(got[1].payload.size(), 4u);
  uint32_t number = 0;
  std::memcpy(&number, got[1].payload.data(), 4);
  USER_INFO_STRUCT kept;
  ASSERT_TRUE(store.Member(number, &kept));
  // All but the number, the password and the address are kept as sent.
  USER_INFO_STRUCT want = sent;
  want.number = number;
  std::memset(want.password, 0, sizeof(want.password));
  EXPECT_EQ(std::memcmp(&kept, &want, sizeof(want)), 0);
}

TEST_F(HubTest, AnOutdatedClientGetsNoFurtherAnswers) {
  Start();
  Conn* c = Open();
  const BUILD_STRUCT old{145};
  const size_t n = wire::Encode(PK_BUILD, &old, sizeof(old), c->in, sizeof(c->in));
  LOGIN_STRUCT login{};
  login.number = static_cast<int32_t>(member);
  std::strcpy(login.password, "pass1");
  c->inFill = n + wire::Encode(PK_LOGIN, &login, sizeof(login), c->in + n, sizeof(c->in) - n);
  ASSERT_TRUE(hub->OnInput(c, 0));
  const std::vector<Packet> got = Drain(c);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].type, PK_OUTDATED);
  EXPECT_TRUE(c->closeWhenFlushed);
  EXPECT_EQ(c->member, 0u);
  EXPECT_EQ(c->inFill, 0u);
}

}  // namespace
}  // namespace kavd
