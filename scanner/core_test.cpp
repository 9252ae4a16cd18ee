// The query's counting and the reply parsers, over tables of replies.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "scanner/q2query.h"

namespace scout {
namespace {

// The p is not a hex digit, so the last escape ends before it; a text starting with a to f would
// be read as part of the escape.
const std::string kHeader("\xFF\xFF\xFF\xFFprint\n");

// Gives a query that has had one answered attempt: the callback plays the network, filling the
// query's buffer and reporting length and ping. The copy is not checked against the buffer's size,
// so a reply must not exceed kReplySize bytes; the longest ones passed below are exactly that
// long.
CServerQuery Answered(const std::string& reply, int ping = 50) {
  CServerQuery q("q2.example.net", 27910);
  q.RunAttempts(1, [&](char* buffer, size_t* length, uint32_t* ms) {
    std::memcpy(buffer, reply.data(), reply.size());
    *length = reply.size();
    *ms = static_cast<uint32_t>(ping);
    return true;
  });
  return q;
}

TEST(Request, IsTwentyBytesOfStatus) {
  // Eleven bytes are spelled out and the language sets the other nine to 0, so the comparison also
  // demands that the request is padded with zeros.
  const unsigned char expected[20] = {0xFF, 0xFF, 0xFF, 0xFF, 's', 't', 'a', 't', 'u', 's', 0x0A};
  EXPECT_EQ(0, std::memcmp(kStatusRequest, expected, 20));
}

TEST(FindKey, Table) {
  const std::string longValue(400, 'v');
  // The value is compared only when the key is found, so the empty value in a row with false
  // states nothing about the output.
  struct Case {
    std::string reply;
    const char* key;
    bool found;
    std::string value;
  } cases[] = {
      {kHeader + "\\hostname\\Frag Fest\\mapname\\q2dm1\n", "hostname", true, "Frag Fest"},
      {kHeader + "\\hostname\\Frag Fest\\mapname\\q2dm1\n", "mapname", true, "q2dm1"},
      // first match wins
      {"x\\map\\one\\map\\two\n", "map", true, "one"},
      // a longer key is not the key
      {"x\\maplist\\a b\\n\\1\n", "map", false, ""},
      // case-sensitive
      {"x\\Map\\one\n", "map", false, ""},
      // key right at the start is not looked at: scanning begins at the second byte
      {"\\map\\one\n", "map", false, ""},
      {"x\\map\\one", "map", true, "one"},  // value runs to the end of the reply
      {"x\\map\\", "map", true, ""},        // empty value at the very end
      {"x\\map", "map", false, ""},         // no backslash after the key
      {"x\\map\\one\nrest\\", "map", true, "one"},
      // a value equal to a key and followed by a backslash also matches
      {"x\\name\\map\\q2dm3\n", "map", true, "q2dm3"},
      // cut at 299
      {"x\\k\\" + longValue + "\n", "k", true, std::string(299, 'v')},
      {"", "k", false, ""},
  };
  for (const auto& c : cases) {
    // A start value that no row expects: where an empty value is found, the comparison passes only
    // if FindKey really overwrote it.
    std::string value = "untouched";
    EXPECT_EQ(c.found, FindKey(c.reply.data(), c.reply.size(), c.key, &value)) << c.reply;
    if (c.found) EXPECT_EQ(c.value, value) << c.reply;
  }
}

TEST(ParsePlayers, Table) {
  struct Row {
    std::string name;
    int frags, ping;
  };
  // In the last row the characters before the name, 1 2 and a quote with their spaces, take 5 of
  // the 30 that count. That leaves 25 of the 40 n's, and the closing quote is cut off with the
  // rest.
  struct Case {
    std::string reply;
    std::vector<Row> expected;
  } cases[] = {
      {kHeader + "\\a\\b\n12 50 \"Alpha\"\n-3 120 \"Beta Two\"\n0 999 \"\"\n",
       {{"Alpha", 12, 50}, {"Beta Two", -3, 120}, {"", 0, 999}}},
      {kHeader + "\\a\\b\n", {}},
      {kHeader + "\\a\\b", {}},
      {"no line feed at all", {}},
      // a last line without its line feed is not a player
      {kHeader + "\\a\\b\n1 2 \"x\"\n3 4 \"y\"", {{"x", 1, 2}}},
      // a line without quotes or spaces still gives a row
      {kHeader + "\\a\\b\nplain\n", {{"", 0, 0}}},
      // further spaces belong to the name; quotes vanish anywhere
      {kHeader + "\\a\\b\n5 6 \"a \"b\" c\"\n", {{"a b c", 5, 6}}},
      // only the first 30 characters of a line count
      {kHeader + "\\a\\b\n1 2 \"" + std::string(40, 'n') + "\"\n", {{std::string(25, 'n'), 1, 2}}},
  };
  for (const auto& c : cases) {
    const auto got = ParsePlayers(c.reply.data(), c.reply.size());
    // The loop indexes the expected rows by the parsed count, so a differing count must end the
    // test here rather than read past the shorter list.
    ASSERT_EQ(c.expected.size(), got.size()) << c.reply;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(c.expected[i].name, got[i].name);
      EXPECT_EQ(c.expected[i].frags, got[i].frags);
      EXPECT_EQ(c.expected[i].ping, got[i].ping);
    }
  }
}

TEST(ParsePlayers, NamesAreCutAndCountIsBounded) {
  std::string reply = kHeader + "\\a\\b\n";
  // The lines go straight to the parser and not through a query's buffer, so their number is
  // limited by kMaxPlayers alone; the test needs that limit to be no higher than 2000.
  for (int i = 0; i < 2000; ++i) reply += "1 2 \"x\"\n";
  EXPECT_EQ(kMaxPlayers, ParsePlayers(reply.data(), reply.size()).size());
  // Without quotes nothing is removed from the name: the line has 4 + 29 = 33 characters, 30 of
  // them count, and 30 - 4 leaves a name of 26.
  const std::string longName = kHeader + "\\a\\b\n1 2 " + std::string(29, 'n') + "\n";
  const auto got = ParsePlayers(longName.data(), longName.size());
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ(26u, std::strlen(got[0].name));
}

// Turns the parsed records into pairs of strings, so that whole lists can be compared with one ==
// and printed when they differ.
std::vector<std::pair<std::string, std::string>> Rows(const std::string& reply) {
  std::vector<std::pair<std::string, std::string>> rows;
  for (const auto& r : ParseRules(reply.data(), reply.size())) rows.push_back({r.name, r.value});
  return rows;
}

TEST(ParseRules, Table) {
  using Rows_ = std::vector<std::pair<std::string, std::string>>;
  // A key that nothing follows gives no row, but a backslash after it is enough for a row with an
  // empty value. In the player line the scan skips to the next backslash, so y becomes the key,
  // and the quote stays in its value because only player names lose their quotes.
  struct Case {
    std::string reply;
    Rows_ expected;
  } cases[] = {
      {kHeader + "\\hostname\\Fest\\map\\q2dm1\n", {{"hostname", "Fest"}, {"map", "q2dm1"}}},
      {kHeader + "\n", {}},
      {"", {}},
      {kHeader + "\\lonely", {}},
      {kHeader + "\\k\\", {{"k", ""}}},
      // a backslash in a player line yields a further row
      {kHeader + "\\a\\b\n1 2 \"x\\y\\z\"\n", {{"a", "b"}, {"y", "z\""}}},
      // a key ended by a line feed takes its value after the next backslash
      {kHeader + "\\k\n\\v\n", {{"k", "v"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.expected, Rows(c.reply)) << c.reply;
}

TEST(ParseRules, DmflagsExpandInTableOrder) {
  // 16 is bit 4, and bit 0 belongs to row 1, so row 5 is the one that is On. The 19 flag rows come
  // directly after the dmflags row, which makes 1 + 19 + 1 = 21 rows and puts x last.
  auto rows = Rows(kHeader + "\\dmflags\\16\\x\\y\n");
  ASSERT_EQ(21u, rows.size());
  EXPECT_EQ("dmflags", rows[0].first);
  EXPECT_EQ("DMFlags:No Health", rows[1].first);
  EXPECT_EQ("DMFlags:Instant Powerups", rows[5].first);
  EXPECT_EQ("DMFlags:CTF No Tech", rows[19].first);
  EXPECT_EQ(std::make_pair(std::string("x"), std::string("y")), rows[20]);
  for (size_t i = 1; i <= 19; ++i) EXPECT_EQ(i == 5 ? "On" : "Off", rows[i].second) << rows[i].first;

  // The upper-case key must expand as well, unlike the keys of FindKey, which are case-sensitive.
  // No pair follows it, so the count is 1 + 19 = 20.
  rows = Rows(kHeader + "\\DMFLAGS\\65536\n");  // bit 0x10000 alone: every row Off
  ASSERT_EQ(20u, rows.size());
  for (size_t i = 1; i < rows.size(); ++i) EXPECT_EQ("Off", rows[i].second);
  // The number is 524288 + 131072 + 1 = 655361. Since 0x10000 has no row of its own, the rows
  // above it are shifted by one against the bit numbers: 0x20000, bit 17, is row 17 and not row
  // 18.
  rows = Rows(kHeader + "\\dmflags\\" + std::to_string(0x80000 | 0x20000 | 1) + "\n");
  EXPECT_EQ("On", rows[1].second);
  EXPECT_EQ("On", rows[17].second);
  EXPECT_EQ("Off", rows[18].second);
  EXPECT_EQ("On", rows[19].second);
}

TEST(ParseRules, TextsAreCutAndCountIsBounded) {
  // Both texts are cut to 99, yet the parser must still read on to the backslash after all 150
  // k's; otherwise the leftover k's would turn up in the value or in a row of their own.
  const auto rows = Rows(kHeader + "\\" + std::string(150, 'k') + "\\" + std::string(150, 'v') + "\n");
  ASSERT_EQ(1u, rows.size());
  EXPECT_EQ(std::string(99, 'k'), rows[0].first);
  EXPECT_EQ(std::string(99, 'v'), rows[0].second);
  // The last append starts below kReplySize - 4 and adds 4 bytes, so the text stays shorter than
  // kReplySize while holding as many rules as this pattern allows.
  std::string many = kHeader;
  while (many.size() < kReplySize - 4) many += "\\a\\b";
  EXPECT_EQ(kMaxRules, Rows(many).size());
}

TEST(Query, PortBelowOneIsTheDefault) {
  for (int port : {0, -5}) EXPECT_EQ(kDefaultPort, CServerQuery("h", port).Port());
  EXPECT_EQ(1234, CServerQuery("h", 1234).Port());
  EXPECT_EQ(99u, std::strlen(CServerQuery(std::string(150, 'h').c_str(), 1).Host()));
}

TEST(Query, PingIsTheTruncatedMeanOfAnswersAndLossCountsTheRest) {
  // For 10, unanswered, 15 the ping is (10 + 15) / 2 = 12.5, cut to 12, and one loss in three is
  // 33.3, cut to 33%. The unanswered attempt does not enter the mean. With no attempts at all the
  // loss must read 0% instead of dividing by zero.
  struct Case {
    std::vector<int> attempts;  // -1 unanswered, else milliseconds
    int ping, lost;
    const char* loss;
  } cases[] = {
      {{}, kTimedOutPing, 0, "0%"},
      {{-1, -1, -1}, kTimedOutPing, 3, "100%"},
      {{10, -1, 15}, 12, 1, "33%"},
      {{7}, 7, 0, "0%"},
      {{-1, 20}, 20, 1, "50%"},
  };
  for (const auto& c : cases) {
    CServerQuery q("h", 1);
    // Counts the callback's calls: they must come once per attempt and in order, because each call
    // reads the next element of the list without a bounds check.
    size_t i = 0;
    q.RunAttempts(static_cast<int>(c.attempts.size()), [&](char* buffer, size_t* length, uint32_t* ms) {
      const int a = c.attempts[i++];
      // Returns before writing length or time, so a query must not use either after an unanswered
      // attempt.
      if (a < 0) return false;
      *length = 1;
      // One byte is enough, since the return value and not the content decides whether the attempt
      // counts as answered.
      buffer[0] = 'x';
      *ms = static_cast<uint32_t>(a);
      return true;
    });
    EXPECT_EQ(c.ping, q.Ping());
    EXPECT_EQ(c.lost, q.Lost());
    EXPECT_EQ(c.loss, LossText(q.Lost(), static_cast<int>(c.attempts.size())));
  }
}

// A query keeps the last answer it got, whichever way it arrived (read into its buffer by an
// attempt, or put in place by a worker that read it elsewhere), and nothing of an earlier one.
TEST(Query, TheReplyIsTheLastAnswerWithNothingLeftOfAnEarlierOne) {
  // Longer than the second reply and with a key that the second lacks, so bytes left behind would
  // show up as a mapname.
  const std::string first = kHeader + "\\hostname\\first\\mapname\\q2dm1\n";
  const std::string last = kHeader + "\\hostname\\last\n";
  auto viaBuffer = [](CServerQuery& q, const std::string& reply) {
    q.RunAttempts(1, [&](char* buffer, size_t* length, uint32_t* ms) {
      std::memcpy(buffer, reply.data(), reply.size());
      *length = reply.size();
      *ms = 5;
      return true;
    });
  };
  // The second way takes two calls: SetReply puts the bytes in place, and AttemptAnswered then
  // records the length and the ping of 5 that the first way reports through its callback.
  auto viaSet = [](CServerQuery& q, const std::string& reply) {
    q.SetReply(reply.data(), reply.size());
    q.AttemptAnswered(reply.size(), 5);
  };
  using Way = std::function<void(CServerQuery&, const std::string&)>;
  // Two ways before and two after give four pairs, each on a fresh query, so that a way that
  // clears too little is caught after either kind of earlier answer.
  for (const Way& before : {Way(viaBuffer), Way(viaSet)}) {
    for (const Way& after : {Way(viaBuffer), Way(viaSet)}) {
      CServerQuery q("h", 1);
      before(q, first);
      after(q, last);
      std::string value;
      EXPECT_EQ(last.size(), q.ReplyLength());
      EXPECT_TRUE(q.FindKey("hostname", &value));
      EXPECT_EQ("last", value);
      EXPECT_FALSE(q.FindKey("mapname", &value)) << "nothing is left of the earlier answer";
      q.ClearReply();
      EXPECT_EQ(0u, q.ReplyLength());
      EXPECT_FALSE(q.FindKey("hostname", &value));
    }
  }
}

// The player limit is sent as a space, 16 and an x: the entry must skip the space and stop at the
// x.
TEST(Entry, AnsweredServer) {
  CServerQuery q = Answered(kHeader +
                            "\\hostname\\Frag Fest\\map\\q2dm1\\game\\ctf\\maxclients\\ 16x\\dmflags\\0\n"
                            "3 40 \"a\"\n5 60 \"b\"\n1 70 \"c\"\n",
                            42);
  // The first octet sits in the lowest byte: 0x7F is 127, then 0, 0 and 1 in the highest byte,
  // shown as 127.0.0.1. The column shows this number, while the entry's address field keeps the
  // host as it was given.
  q.SetAddress(0x0100007F);
  const CServerEntry e(q);
  EXPECT_EQ("Frag Fest", e.name);
  EXPECT_EQ("q2.example.net", e.address);
  EXPECT_TRUE(e.hasMap);
  EXPECT_EQ("q2dm1", e.map);
  EXPECT_EQ("ctf", e.game);
  EXPECT_EQ(16, e.maxPlayers);
  EXPECT_EQ(3, e.playerCount);
  EXPECT_EQ(42, e.ping);
  // The reply has five keys: hostname, map, game, maxclients and dmflags. A dmflags value of 0
  // still expands into its 19 rows.
  EXPECT_EQ(5u + 19u, e.rules.size());
  EXPECT_EQ("127.0.0.1", ServerColumnText(e, kColAddress, 1));
  EXPECT_EQ("03/16", ServerColumnText(e, kColPlayers, 1));
  EXPECT_EQ("42", ServerColumnText(e, kColPing, 1));
  EXPECT_EQ("27910", ServerColumnText(e, kColPort, 1));
}

TEST(Entry, MapnameAndGamenameWinOverTheShortKeys) {
  // The short keys come first in the reply, so a lookup that simply took the earliest match would
  // give old and g1.
  const CServerEntry e(Answered(kHeader + "\\map\\old\\mapname\\new\\game\\g1\\gamename\\g2\n"));
  EXPECT_EQ("new", e.map);
  EXPECT_EQ("g2", e.game);
  // The only key merely begins with map, so it must not count as one.
  const CServerEntry bare(Answered(kHeader + "\\maplist\\x\n"));
  EXPECT_FALSE(bare.hasMap);
  EXPECT_FALSE(bare.hasGame);
  EXPECT_EQ("", ServerColumnText(bare, kColPlayers, 1));
  // answered without a hostname: the (TO) name with a real ping
  EXPECT_EQ("q2.example.net - (TO)", bare.name);
  EXPECT_FALSE(bare.TimedOut());
}

TEST(Entry, TimedOutServerKeepsOnlyItsName) {
  CServerQuery q("10.0.0.9", 0);
  // Three attempts without an answer give the loss of 3 checked below. The port was passed as 0
  // and so becomes the default.
  q.RunAttempts(3, [](char*, size_t*, uint32_t*) { return false; });
  const CServerEntry e(q);
  EXPECT_TRUE(e.TimedOut());
  EXPECT_EQ("10.0.0.9 - (TO)", e.name);
  EXPECT_EQ(3, e.lost);
  EXPECT_EQ(kDefaultPort, e.port);
  EXPECT_FALSE(e.hasMap);
  EXPECT_EQ(0, e.maxPlayers);
  EXPECT_TRUE(e.players.empty());
  EXPECT_TRUE(e.rules.empty());
  EXPECT_EQ("9999", ServerColumnText(e, kColPing, 3));
  // The last argument is the number of attempts the loss is measured against: 3 lost of 3 is 100%.
  EXPECT_EQ("100%", ServerColumnText(e, kColLoss, 3));
}

TEST(Settings, Rules) {
  // Negative time-outs and attempts become 1, but 0 is kept. A worker count outside 1 to 50
  // becomes 10, so 0 and 51 both give 10 while the limits 1 and 50 stay as they are.
  struct Case {
    int pto, prq, psc;
    ScanSettings expected;
  } cases[] = {
      {-1, -1, -1, {1, 1, 10}}, {0, 0, 0, {0, 0, 10}}, {3, 2, 51, {3, 2, 10}},
      {5, 4, 50, {5, 4, 50}},   {-7, -2, 1, {1, 1, 1}},
  };
  for (const auto& c : cases) {
    const ScanSettings s = ScanSettingsFrom(c.pto, c.prq, c.psc);
    EXPECT_EQ(c.expected.timeoutSeconds, s.timeoutSeconds);
    EXPECT_EQ(c.expected.attempts, s.attempts);
    EXPECT_EQ(c.expected.workers, s.workers);
  }
}

// Only a dotted address is sure to need no name service; anything else is looked up as a name.
TEST(Settings, OptionsDialogAcceptsWholeNumbersInRange) {
  // The rows sit on both sides of the upper limits: 50 workers, 30 seconds and 5 attempts pass,
  // while 51, 31 and 6 are refused. Spaces around a number are allowed, but a fraction is not. The
  // long row of nines does not fit 32 bits and must be refused, not wrapped into some smaller
  // number.
  struct Case {
    const char* workers;
    const char* timeout;
    const char* attempts;
    bool ok;
    const char* why;  // the start of the refusal
  } cases[] = {
      {"10", "1", "2", true, ""},
      {" 50 ", "30", "5", true, ""},
      {"51", "1", "1", false, "Servers asked at once"},
      {"0", "1", "1", false, "Servers asked at once"},
      {"", "1", "1", false, "Servers asked at once"},
      {"5", "31", "1", false, "Seconds to wait"},
      {"5", "2.5", "1", false, "Seconds to wait"},
      {"5", "2", "6", false, "Attempts per server"},
      {"5", "2", "-1", false, "Attempts per server"},
      {"5", "2", "99999999999", false, "Attempts per server"},
  };
  for (const auto& c : cases) {
    ScanSettings s{};
    std::string why;
    EXPECT_EQ(c.ok, ParseScanOptions(c.workers, c.timeout, c.attempts, &s, &why)) << c.workers << " " << c.timeout;
    // A position of 0 means that the message starts with this text. An empty text is found at 0 in
    // any string, so the accepted rows do not check the message.
    EXPECT_EQ(0u, why.find(c.why)) << why;
  }
  ScanSettings s{};
  std::string why;
  // Three different numbers, so that a mix-up of fields shows: the arguments run workers,
  // time-out, attempts, whereas ScanSettings starts with the time-out and ends with the workers.
  ASSERT_TRUE(ParseScanOptions("7", "3", "2", &s, &why));
  EXPECT_EQ(7, s.workers);
  EXPECT_EQ(3, s.timeoutSeconds);
  EXPECT_EQ(2, s.attempts);
}

TEST(Host, DottedQuad) {
  // Accepted are exactly four groups of one to three digits, each at most 255. A leading zero is
  // fine in 010, but 0001 has four digits. A trailing space or dot is refused, and a null host
  // gives false.
  struct Case {
    const char* host;
    bool dotted;
  } cases[] = {
      {"127.0.0.1", true},    {"0.0.0.0", true},       {"255.255.255.255", true}, {"010.1.2.3", true},
      {"256.1.1.1", false},   {"1.2.3", false},        {"1.2.3.4.5", false},      {"1.2.3.", false},
      {".1.2.3", false},      {"1..2.3", false},       {"1.2.3.4 ", false},       {"0001.2.3.4", false},
      {"localhost", false},   {"q2.example.net", false}, {"", false},             {nullptr, false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.dotted, IsDottedQuad(c.host)) << (c.host ? c.host : "(null)");
}

TEST(Query, LiveQueriesAreCounted) {
  // Compared as a difference, so the test does not depend on the count starting at 0.
  const long before = CServerQuery::Live();
  {
    CServerQuery a("h", 1);
    CServerQuery b = Answered("x");  // moved out of a function
    EXPECT_EQ(before + 2, CServerQuery::Live());
    // The moved-from query still exists and still counts until its scope ends, so the count must
    // stay at two more than before.
    a = std::move(b);
    EXPECT_EQ(before + 2, CServerQuery::Live());
  }
  EXPECT_EQ(before, CServerQuery::Live());
}

// Sorting: a small list of servers in each column's order.
struct Fixture {
  std::vector<CServerEntry> entries;
  Fixture() {
    Add("Bravo", "10.0.0.2", 80, "q2dm1", 3, 16, 27910, 1);
    Add("alpha", "9.0.0.1", 30, "", 7, 8, 27912, 0);
    Add("Charlie", "10.0.0.1", 30, "base1", 1, 4, 27911, 0);
    Add("Delta", "127.0.0.1", kTimedOutPing, "", 0, 0, 27900, 2);
  }
  // Builds each entry from a reply through the same constructor as a scan's results, so the sorted
  // fields are parsed ones. An empty map leaves the key out altogether, and each player adds one
  // line to the reply.
  void Add(const std::string& name, const char* ip, int ping, const std::string& map, int players, int max,
           int port, int lost) {  // port and loss as listed
    std::string reply = kHeader + "\\hostname\\" + name + (map.empty() ? "" : "\\mapname\\" + map) +
                        "\\maxclients\\" + std::to_string(max) + "\n";
    for (int i = 0; i < players; ++i) reply += "0 0 \"p\"\n";
    CServerQuery q("h", 1);
    if (ping != kTimedOutPing)
      q = Answered(reply, ping);
    else
      q.SetReply(reply.data(), reply.size());  // a stale reply still names a timed-out server
    unsigned a, b, c, d;
    std::sscanf(ip, "%u.%u.%u.%u", &a, &b, &c, &d);
    q.SetAddress(a | b << 8 | c << 16 | d << 24);
    // The losses must be counted before the entry is built, because the entry takes its figures
    // from the query at that moment.
    for (int i = 0; i < lost; ++i) q.AttemptLost();
    entries.emplace_back(q);
    // Set afterwards, because the queries above were made with other ports.
    entries.back().port = port;
  }
  std::vector<std::string> Sorted(int column, int direction) {
    std::vector<const CServerEntry*> p;
    // The pointers stay valid because the entries are not added to or moved while they are sorted.
    for (auto& e : entries) p.push_back(&e);
    std::stable_sort(p.begin(), p.end(), [&](const CServerEntry* x, const CServerEntry* y) {
      return CompareServers(*x, *y, column, direction) < 0;
    });
    std::vector<std::string> names;
    for (auto* e : p) names.push_back(e->name);
    return names;
  }
};

// The players column with direction 1 runs 7, 3, 1, by count and not by share of the limit:
// Charlie's 1 of 4 is a greater share than Bravo's 3 of 16, yet Bravo comes first.
TEST(Sort, ServerColumns) {
  Fixture f;
  using V = std::vector<std::string>;
  // Case must be ignored: by byte values the capital B would come before the small a.
  EXPECT_EQ(V({"alpha", "Bravo", "Charlie", "Delta"}), f.Sorted(kColName, 1));
  EXPECT_EQ(V({"Delta", "Charlie", "Bravo", "alpha"}), f.Sorted(kColName, 0));
  EXPECT_EQ(V({"alpha", "Charlie", "Bravo", "Delta"}), f.Sorted(kColPing, 1));
  // alpha and Charlie share a ping of 30. A stable sort alone would leave alpha first in both
  // directions, so the swapped pair shows that the comparison settles ties by name and turns that
  // around too.
  EXPECT_EQ(V({"Delta", "Bravo", "Charlie", "alpha"}), f.Sorted(kColPing, 0));
  // by number, not as text (where 10.x would come before 9.x)
  EXPECT_EQ(V({"alpha", "Charlie", "Bravo", "Delta"}), f.Sorted(kColAddress, 1));
  EXPECT_EQ(V({"Delta", "Bravo", "Charlie", "alpha"}), f.Sorted(kColPort, 1));
  EXPECT_EQ(V({"alpha", "Charlie", "Bravo", "Delta"}), f.Sorted(kColLoss, 1));
  EXPECT_EQ(V({"Delta", "Bravo", "Charlie", "alpha"}), f.Sorted(kColLoss, 0));
  // Servers without a map come last, although an empty text would sort before base1; of those two,
  // the one that answered goes first.
  EXPECT_EQ(V({"Charlie", "Bravo", "alpha", "Delta"}), f.Sorted(kColMap, 1));
  // fullest answered first, timed-out last
  EXPECT_EQ(V({"alpha", "Bravo", "Charlie", "Delta"}), f.Sorted(kColPlayers, 1));
  // Relies on the column numbers from kColName to kColLoss being consecutive.
  for (int column = kColName; column <= kColLoss; ++column) EXPECT_TRUE(ServerColumnSorts(column)) << column;
  EXPECT_FALSE(ServerColumnSorts(kColLoss + 1));
}

TEST(Filter, HidesWhatTheMemberAsked) {
  const auto entry = [](const std::string& fields, const std::string& players, bool answered = true) {
    const std::string reply = kHeader + fields + "\n" + players;
    CServerQuery q("h", 1);
    // A query that only has its reply set has had no answered attempt and so counts as timed out,
    // even with a mapname in its reply.
    if (answered)
      q = Answered(reply, 40);
    else
      q.SetReply(reply.data(), reply.size());
    return CServerEntry(q);
  };
  const CServerEntry empty = entry("\\mapname\\q2dm1\\maxclients\\8\\gamename\\ctf", "");
  const CServerEntry full = entry("\\mapname\\base1\\maxclients\\2", "0 0 \"Rocketeer\"\n1 0 \"b\"\n");
  const CServerEntry some = entry("\\mapname\\q2dm3\\maxclients\\8", "0 0 \"x\"\n");
  const CServerEntry silent = entry("\\mapname\\q2dm1", "", false);
  // Gives one digit per entry, 1 for shown, in the order empty, full, some, silent: 0111 means
  // that only the empty server is hidden.
  const auto shown = [&](const ServerFilter& f) {
    std::string out;
    for (const auto* e : {&empty, &full, &some, &silent}) out += PassesFilter(*e, f) ? "1" : "0";
    return out;
  };
  ServerFilter f;
  EXPECT_EQ("1111", shown(f));
  f.hideEmpty = true;
  // The timed-out server also has no players, but it must stay: only a server that answered counts
  // as empty.
  EXPECT_EQ("0111", shown(f));
  // Back to the defaults, so that the next option is checked by itself.
  f = ServerFilter();
  f.hideFull = true;
  EXPECT_EQ("1011", shown(f));
  f = ServerFilter();
  f.hideTimedOut = true;
  EXPECT_EQ("1110", shown(f));
  f = ServerFilter();
  f.match = "DM1";
  EXPECT_EQ("1000", shown(f)) << "the map, any case; a timed-out server has no map";
  f.match = "CTF";
  EXPECT_EQ("1000", shown(f)) << "the mod";
  f.match = "rocket";
  EXPECT_EQ("0100", shown(f)) << "a player";
  f.match = "nowhere";
  EXPECT_EQ("0000", shown(f));
}

// The third argument is the column, 0 name, 1 frags and 2 ping for players, 0 name and 1 value for
// rules; the fourth is 1 for ascending and 0 for descending.
TEST(Sort, PlayersAndRules) {
  const PLAYER_STRUCT a{"amy", 5, 90}, b{"Bob", 5, 20}, c{"cat", 1, 20};
  EXPECT_LT(ComparePlayers(a, b, 0, 1), 0);
  EXPECT_GT(ComparePlayers(a, b, 0, 0), 0);
  EXPECT_LT(ComparePlayers(c, a, 1, 1), 0);
  EXPECT_LT(ComparePlayers(a, b, 1, 1), 0);  // equal frags: by name
  // Both pings are 20, so the name decides again.
  EXPECT_LT(ComparePlayers(b, c, 2, 1), 0);
  const RULE_STRUCT x{"Alpha", "z"}, y{"beta", "a"};
  EXPECT_LT(CompareRules(x, y, 0, 1), 0);
  EXPECT_GT(CompareRules(x, y, 1, 1), 0);
  EXPECT_LT(CompareRules(x, y, 1, 0), 0);
}

}  // namespace
}  // namespace scout

namespace scout {
namespace {

// Whole replies of the largest size made of what the parsers look for, and of noise.
TEST(Reply, LargestHostileRepliesStayBounded) {
  std::string noise(kReplySize, '\0');
  uint32_t seed = 12345;
  // The seed is fixed, so the noise is the same on every run. Unsigned arithmetic wraps by
  // definition, and the shift takes each byte from the upper half of the number.
  for (char& c : noise) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 16);
  const std::string cases[] = {
      noise,
      std::string(kReplySize, '\\'),
      std::string(kReplySize, '\n'),
      std::string(kReplySize, '"'),
      std::string(kReplySize, ' '),
      kHeader + std::string(kReplySize - kHeader.size(), 'x'),  // no line feed after the header
  };
  for (const auto& reply : cases) {
    CServerQuery q = Answered(reply);
    const CServerEntry e(q);
    // Only upper limits are checked, since how many rows noise yields is of no interest here.
    EXPECT_LE(e.players.size(), kMaxPlayers);
    EXPECT_LE(e.rules.size(), kMaxRules);
    EXPECT_LE(e.name.size(), kValueMax);
  }
}

// Replies of hostile servers that pack every byte with rules: about 210 KB of details each.
std::string PackedWithRules(const std::string& name) {
  const std::string start = kHeader + "\\hostname\\" + name;
  // The backslashes fill what the start and the final line feed leave, so the reply is exactly
  // kReplySize bytes; the first of them also ends the hostname.
  return start + std::string(kReplySize - start.size() - 1, '\\') + "\n";
}

TEST(Budget, DetailsBeyondTheScansBudgetAreDroppedAndTheServerStillListed) {
  const CServerQuery hostile = Answered(PackedWithRules("evil"));
  // A null budget sets no limit, so this entry keeps its details and gives the full size of one.
  const size_t each = DetailBytes(*ListedEntry(hostile, nullptr));
  ASSERT_GT(each, size_t{200000});
  // Room for three and a half entries: turns 0, 1 and 2 take one share each, and the half left
  // over is too small for turns 3 and 4.
  ScanBudget budget(3 * each + each / 2);
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    const std::unique_ptr<CServerEntry> e = ListedEntry(hostile, &budget);
    ASSERT_NE(nullptr, e);
    EXPECT_EQ("evil", e->name);
    EXPECT_EQ(50, e->ping);
    EXPECT_EQ(i >= 3, e->detailsDropped);
    EXPECT_EQ(i >= 3, e->rules.empty());
    // Up to turn 2 this compares the entry's size with a full share, and from turn 3 on with 0.
    EXPECT_EQ(i >= 3 ? 0u : DetailBytes(*e), i >= 3 ? DetailBytes(*e) : each);
  }
  EXPECT_EQ(each / 2, budget.Left()) << "a dropped entry takes nothing";
}

TEST(Budget, AScanOfManyHostilePortsHoldsNoMoreThanTheBudget) {
  const CServerQuery hostile = Answered(PackedWithRules("evil"));
  ScanBudget budget;
  size_t held = 0;
  int dropped = 0;
  // At more than 200000 bytes each, 300 entries would need over 60 MB, which has to exceed the
  // budget for some to be dropped.
  for (int i = 0; i < 300; ++i) {
    const std::unique_ptr<CServerEntry> e = ListedEntry(hostile, &budget);
    // Each entry is freed at the end of its turn; the sum stands for a scan that keeps them.
    held += DetailBytes(*e);
    dropped += e->detailsDropped ? 1 : 0;
  }
  EXPECT_LE(held, kScanDetailBudget);
  EXPECT_GT(dropped, 0);
  // A real server's details fit many times over what is left after a hostile run.
  const std::unique_ptr<CServerEntry> typical =
      ListedEntry(Answered(kHeader + "\\hostname\\real\\mapname\\q2dm1\n0 50 \"a\"\n"), nullptr);
  EXPECT_LT(DetailBytes(*typical) * 4000, kScanDetailBudget);
}

}  // namespace
}  // namespace scout
