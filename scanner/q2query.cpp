/*
 * Turns a server's raw status reply into a listed entry, and settles how entries are shown,
 * filtered and sorted. Attempts fill a CServerQuery's reply, loss count and time sum;
 * FinishAttempts must follow the last one, because the ping it sets tells an answered server from
 * a timed-out one. ListedEntry then builds a CServerEntry, whose constructor runs the
 * length-bounded parsers over the reply, and charges the details to the caller's budget. Column
 * texts, the filter and the comparisons work on that finished entry. Scan settings stand apart:
 * stored values out of range are replaced, typed ones refused with a reason.
 */
#include "scanner/q2query.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include "proto/game.h"
#include "proto/text.h"

namespace scout {

const unsigned char kStatusRequest[20] = {0xFF, 0xFF, 0xFF, 0xFF, 's', 't', 'a', 't', 'u', 's',
                                          '\n', 0,    0,    0,    0,    0,    0,   0,   0,   0};

namespace {

// First position at or after `from` holding a backslash or a line feed, or `length`.
size_t FieldEnd(const char* reply, size_t length, size_t from) {
  size_t i = from;
  while (i < length && reply[i] != '\\' && reply[i] != '\n') ++i;
  return i;
}

// Returns `length` when there is no hit, so callers need one bound test. The guard on `from` also
// keeps the unsigned subtraction from wrapping.
size_t Find(const char* reply, size_t length, size_t from, char c) {
  if (from >= length) return length;
  const void* hit = std::memchr(reply + from, c, length - from);
  return hit ? static_cast<size_t>(static_cast<const char*>(hit) - reply) : length;
}

std::string Cut(const char* p, size_t n, size_t max) { return std::string(p, n < max ? n : max); }

// Cuts to size - 1 and zeroes the rest, so the field always ends in a NUL and holds no leftover
// bytes. `size` must be at least 1.
void CopyField(char* dst, size_t size, const std::string& src) {
  const size_t n = src.size() < size - 1 ? src.size() : size - 1;
  std::memcpy(dst, src.data(), n);
  std::memset(dst + n, 0, size - n);
}

RULE_STRUCT Rule(const std::string& name, const std::string& value) {
  RULE_STRUCT r;
  CopyField(r.name, sizeof r.name, name);
  CopyField(r.value, sizeof r.value, value);
  return r;
}

struct Flag {
  uint32_t bit;
  const char* name;
};
// ParseRules adds one rule per row, in this order, for a dmflags key. Bit 0x10000 has no row, so
// it is not shown.
const Flag kDmFlags[] = {
    {0x00001, "DMFlags:No Health"},        {0x00002, "DMFlags:Allow Powerups"},
    {0x00004, "DMFlags:Weapons Stay"},     {0x00008, "DMFlags:No Falling"},
    {0x00010, "DMFlags:Instant Powerups"}, {0x00020, "DMFlags:Same Map"},
    {0x00040, "DMFlags:Teams by Skin"},    {0x00080, "DMFlags:Teams by Model"},
    {0x00100, "DMFlags:No Friendly Fire"}, {0x00200, "DMFlags:Spawn Farthest"},
    {0x00400, "DMFlags:Force Respawn"},    {0x00800, "DMFlags:No Armor"},
    {0x01000, "DMFlags:Allow Exit"},       {0x02000, "DMFlags:Infinite Ammo"},
    {0x04000, "DMFlags:Quad Drop"},        {0x08000, "DMFlags:Fixed FOV"},
    {0x20000, "DMFlags:CTF ForceJoin"},    {0x40000, "DMFlags:Armor Protect"},
    {0x80000, "DMFlags:CTF No Tech"},
};

int Decimal(const std::string& text) { return kav::ParseDecimal(text.c_str()); }

// Folds only A to Z, downwards, so '_' sorts before the letters. Bytes compare as unsigned, which
// puts those from 0x80 up after ASCII whatever the sign of char.
int CompareNoCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    int ca = static_cast<unsigned char>(*a), cb = static_cast<unsigned char>(*b);
    if (ca >= 'A' && ca <= 'Z') ca += 'a' - 'A';
    if (cb >= 'A' && cb <= 'Z') cb += 'a' - 'A';
    if (ca != cb) return ca < cb ? -1 : 1;
    if (ca == 0) return 0;
  }
}

// Compares instead of subtracting, so extreme values cannot overflow; long long holds both the int
// and the uint32_t values passed in.
int Three(long long a, long long b) { return a < b ? -1 : (a > b ? 1 : 0); }

}  // namespace

// The key is matched in its exact case, and `value` may be null to ask only whether it is there.
// When the key is missing, `value` keeps what it had.
bool FindKey(const char* reply, size_t length, const char* key, std::string* value) {
  if (reply == nullptr || key == nullptr) return false;
  const size_t keyLength = std::strlen(key);
  for (size_t i = Find(reply, length, 1, '\\'); i < length; i = Find(reply, length, i + 1, '\\')) {
    const size_t after = i + 1 + keyLength;
    // The closing backslash makes the match whole: "map" does not match "\mapname\", where 'n'
    // follows. Passing this test also proves that the key's bytes lie inside the reply, so the
    // memcmp below stays in bounds.
    if (after >= length || reply[after] != '\\') continue;
    if (std::memcmp(reply + i + 1, key, keyLength) != 0) continue;
    const size_t end = FieldEnd(reply, length, after + 1);
    if (value) *value = Cut(reply + after + 1, end - after - 1, kValueMax);
    return true;
  }
  return false;
}

std::vector<PLAYER_STRUCT> ParsePlayers(const char* reply, size_t length) {
  std::vector<PLAYER_STRUCT> players;
  if (reply == nullptr) return players;
  // The first line feed ends the header line and the second the rules line; players start after
  // that. Without a second one, `start` becomes length + 1 and the loop never runs.
  const size_t first = Find(reply, length, 1, '\n');
  if (first >= length) return players;
  const size_t second = Find(reply, length, first + 1, '\n');
  size_t start = second + 1;
  while (start < length && players.size() < kMaxPlayers) {
    const size_t end = Find(reply, length, start, '\n');
    if (end >= length) break;  // a last line without its line feed does not count
    size_t n = end - start;
    // At most 30 characters are read, so a name fits its 32-byte field uncut. The next line is
    // still found from `end`, not from this shortened length.
    if (n > kPlayerLineMax) n = kPlayerLineMax;
    std::string fields[3];
    int field = 0;
    for (size_t i = 0; i < n; ++i) {
      const char c = reply[start + i];
      if (c == '"') continue;
      // Only the first two spaces separate fields, so a name may hold spaces: 3 40 "a b" gives
      // frags 3, ping 40 and the name a b, its quotes dropped.
      if (c == ' ' && field < 2) {
        ++field;
        continue;
      }
      fields[field].push_back(c);
    }
    PLAYER_STRUCT p;
    CopyField(p.name, sizeof p.name, fields[2]);
    p.frags = Decimal(fields[0]);
    p.ping = Decimal(fields[1]);
    players.push_back(p);
    start = end + 1;
  }
  return players;
}

std::vector<RULE_STRUCT> ParseRules(const char* reply, size_t length) {
  std::vector<RULE_STRUCT> rules;
  if (reply == nullptr) return rules;
  size_t from = 1;
  while (rules.size() < kMaxRules) {
    const size_t open = Find(reply, length, from, '\\');
    if (open >= length) break;
    const size_t keyStart = open + 1;
    const size_t keyEnd = FieldEnd(reply, length, keyStart);
    const size_t valueOpen = Find(reply, length, keyStart, '\\');
    if (valueOpen >= length) break;
    const size_t valueEnd = FieldEnd(reply, length, valueOpen + 1);
    const std::string key = Cut(reply + keyStart, keyEnd - keyStart, kRuleTextMax);
    const std::string value = Cut(reply + valueOpen + 1, valueEnd - valueOpen - 1, kRuleTextMax);
    rules.push_back(Rule(key, value));
    // The size test is needed because c_str() ends at the first NUL: a key of "dmflags", a NUL and
    // more bytes would otherwise compare equal.
    if (kav::EqualsNoCase(key.c_str(), "dmflags") && key.size() == 7) {
      // A value of 16 is 0x10, so only "DMFlags:Instant Powerups" reads On and the other 18 rows
      // read Off.
      const uint32_t word = static_cast<uint32_t>(Decimal(value));
      for (const Flag& f : kDmFlags) {
        // One dmflags key can add 19 rules, so the cap has to be tested here as well as in the
        // outer loop.
        if (rules.size() >= kMaxRules) break;
        rules.push_back(Rule(f.name, (word & f.bit) ? "On" : "Off"));
      }
    }
    // The search resumes inside the value, so the next backslash found is the one that opens the
    // following key.
    from = valueOpen + 1;
  }
  return rules;
}

std::string LossText(int lost, int attempts) {
  // Also keeps the division below from a zero count. Otherwise 1 lost of 3 gives "33%".
  if (lost == 0 || attempts <= 0) return "0%";
  char text[32];
  std::snprintf(text, sizeof text, "%.0f%%", static_cast<double>(lost) / attempts * 100.0);
  return text;
}

std::atomic<long> CServerQuery::live_{0};

CServerQuery::CServerQuery(const char* host, int port) : port_(port < 1 ? kDefaultPort : port) {
  kav::CopyText(host_, sizeof host_, host);
  ++live_;
}

// The moved-from query still runs its destructor, so this one must be counted in live_ as well.
// The source's length is zeroed because its vector is now empty and the parsers trust that length.
CServerQuery::CServerQuery(CServerQuery&& other) noexcept
    : port_(other.port_),
      address_(other.address_),
      reply_(std::move(other.reply_)),
      replyLength_(other.replyLength_),
      ping_(other.ping_),
      lost_(other.lost_),
      answerSum_(other.answerSum_),
      answers_(other.answers_) {
  std::memcpy(host_, other.host_, sizeof host_);
  other.replyLength_ = 0;
  ++live_;
}

CServerQuery::~CServerQuery() { --live_; }

void CServerQuery::ClearReply() {
  reply_.clear();
  replyLength_ = 0;
}

char* CServerQuery::ReplyBuffer() {
  // Grows the buffer to full size for the caller to write into. The pointer holds until the reply
  // is next resized, cleared or replaced.
  reply_.resize(kReplySize);
  return reply_.data();
}

void CServerQuery::SetReply(const void* bytes, size_t length) {
  replyLength_ = length < kReplySize ? length : kReplySize;
  const auto* from = static_cast<const char*>(bytes);
  reply_.assign(from, from + replyLength_);
}

void CServerQuery::RunAttempts(int attempts, const Attempt& attempt) {
  for (int i = 0; i < attempts; ++i) {
    size_t length = 0;
    uint32_t milliseconds = 0;
    // All attempts write to the same buffer, so a later answer replaces an earlier one. A lost
    // attempt leaves replyLength_ alone.
    if (attempt(ReplyBuffer(), &length, &milliseconds))
      AttemptAnswered(length, milliseconds);
    else
      AttemptLost();
  }
  FinishAttempts();
}

void CServerQuery::AttemptAnswered(size_t length, uint32_t milliseconds) {
  // The length reported is cut to the buffer's size, so the parsers cannot run past reply_.
  replyLength_ = length < reply_.size() ? length : reply_.size();
  answerSum_ += milliseconds;
  ++answers_;
}

void CServerQuery::FinishAttempts() {
  // Averages the answered attempts only, in whole milliseconds: 30 and 45 give 37. With no answer
  // ping_ keeps kTimedOutPing, which is what CServerEntry::TimedOut tests.
  if (answers_ > 0) ping_ = static_cast<int>(answerSum_ / answers_);
}

CServerEntry::CServerEntry(const CServerQuery& query)
    : ip(query.Address()), ping(query.Ping()), port(query.Port()), lost(query.Lost()) {
  if (!query.FindKey("hostname", &name)) name = std::string(query.Host()) + " - (TO)";
  // Reads the ping just copied from the query, so the query's attempts must be finished before an
  // entry is built.
  if (!TimedOut()) {
    // The second key is asked for only when the first is missing.
    hasMap = query.FindKey("mapname", &map) || query.FindKey("map", &map);
    hasGame = query.FindKey("gamename", &game) || query.FindKey("game", &game);
    std::string text;
    if (query.FindKey("maxclients", &text)) maxPlayers = Decimal(text);
    players = query.ParsePlayers();
    playerCount = static_cast<int>(players.size());
    rules = query.ParseRules();
  }
  address = query.Host();
}

bool ScanBudget::Take(size_t bytes) {
  // Compared before subtracting, since left_ is unsigned and would wrap. A refused request leaves
  // the budget whole for a smaller entry later.
  if (bytes > left_) return false;
  left_ -= bytes;
  return true;
}

size_t DetailBytes(const CServerEntry& entry) {
  // Counts capacity, not size, because a vector grown by push_back holds memory beyond its
  // elements.
  return entry.rules.capacity() * sizeof(RULE_STRUCT) + entry.players.capacity() * sizeof(PLAYER_STRUCT);
}

// Only bad_alloc is caught; under noexcept any other exception would end the process. A null
// budget means no limit.
std::unique_ptr<CServerEntry> ListedEntry(const CServerQuery& query, ScanBudget* budget) noexcept {
  try {
    std::unique_ptr<CServerEntry> entry(new CServerEntry(query));
    if (budget && !budget->Take(DetailBytes(*entry))) {
      // Swapping with an empty temporary frees the storage, which clear() would keep. playerCount
      // was set earlier, so the players column still shows the right number.
      std::vector<RULE_STRUCT>().swap(entry->rules);
      std::vector<PLAYER_STRUCT>().swap(entry->players);
      entry->detailsDropped = true;
    }
    return entry;
  } catch (const std::bad_alloc&) {
  }
  try {
    // The parse took what memory there was; the host's own name is all this needs.
    CServerQuery bare(query.Host(), query.Port());
    bare.SetAddress(query.Address());
    // `bare` has run no attempts, so its reply is empty and its ping is kTimedOutPing: the
    // constructor skips the details and their allocations. Its loss count is 0 for the same
    // reason, hence the copy from `query` below.
    std::unique_ptr<CServerEntry> entry(new CServerEntry(bare));
    entry->name = std::string(query.Host()) + " - (no memory)";
    entry->lost = query.Lost();
    return entry;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

std::string ServerColumnText(const CServerEntry& e, int column, int attempts) {
  char text[64];
  switch (column) {
    case kColName:
      return e.name;
    case kColPing:
      std::snprintf(text, sizeof text, "%d", e.ping);
      return text;
    case kColAddress:
      return proto::DottedAddress(e.ip);
    case kColPort:
      std::snprintf(text, sizeof text, "%d", e.port);
      return text;
    case kColMap:
      return e.hasMap ? e.map : std::string();
    case kColPlayers:
      // Without a positive maxclients the column stays blank. Otherwise both numbers get at least
      // two digits: 3 of 16 reads "03/16".
      if (e.maxPlayers <= 0) return std::string();
      std::snprintf(text, sizeof text, "%.2d/%.2d", e.playerCount, e.maxPlayers);
      return text;
    case kColGame:
      return e.hasGame ? e.game : std::string();
    case kColLoss:
      return LossText(e.lost, attempts);
    default:
      return std::string();
  }
}

bool PassesFilter(const CServerEntry& e, const ServerFilter& f) {
  if (f.hideTimedOut && e.TimedOut()) return false;
  // A timed-out server also has a playerCount of 0, but that is no answer, so only hideTimedOut
  // hides it.
  if (f.hideEmpty && !e.TimedOut() && e.playerCount == 0) return false;
  if (f.hideFull && e.maxPlayers > 0 && e.playerCount >= e.maxPlayers) return false;
  if (f.match.empty()) return true;
  // The hide rules have already had their say; from here one hit is enough. An entry whose details
  // were dropped has no players to search and can match by map or game alone.
  if ((e.hasMap && kav::ContainsNoCase(e.map, f.match)) || (e.hasGame && kav::ContainsNoCase(e.game, f.match))) return true;
  for (const PLAYER_STRUCT& p : e.players)
    if (kav::ContainsNoCase(std::string_view(p.name, strnlen(p.name, sizeof p.name)), f.match)) return true;
  return false;
}

bool ServerColumnSorts(int column) { return column >= kColName && column <= kColLoss; }

namespace {

// An address in network byte order as a number that orders like the dotted text's numbers.
uint32_t HostOrder(uint32_t network) {
  uint8_t b[4];
  std::memcpy(b, &network, sizeof b);
  return static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 | static_cast<uint32_t>(b[2]) << 8 | b[3];
}

}  // namespace

int CompareServers(const CServerEntry& a, const CServerEntry& b, int column, int direction) {
  int r = 0;
  switch (column) {
    case kColName:
      // Answered servers come first, and the shared tie-break below then orders each group by
      // name.
      r = Three(a.TimedOut(), b.TimedOut());
      break;
    case kColPing:
      r = Three(a.ping, b.ping);
      break;
    case kColAddress:
      r = Three(HostOrder(a.ip), HostOrder(b.ip));
      break;
    case kColPort:
      r = Three(a.port, b.port);
      break;
    case kColLoss:
      r = Three(a.lost, b.lost);
      break;
    case kColMap:
      // The negation puts servers without a map last in the natural order.
      r = Three(!a.hasMap, !b.hasMap);
      if (r == 0) r = CompareNoCase(a.map.c_str(), b.map.c_str());
      break;
    case kColPlayers:
      r = Three(a.TimedOut(), b.TimedOut());
      // The arguments are swapped so that the natural order starts with the fullest server.
      if (r == 0) r = Three(b.playerCount, a.playerCount);
      break;
    case kColGame:
      r = Three(!a.hasGame, !b.hasGame);
      if (r == 0) r = CompareNoCase(a.game.c_str(), b.game.c_str());
      break;
    default:
      return 0;
  }
  if (r == 0) r = CompareNoCase(a.name.c_str(), b.name.c_str());
  // The reverse order negates the final result, tie-break included, so names run backwards within
  // equal values too.
  return direction ? r : -r;
}

int ComparePlayers(const PLAYER_STRUCT& a, const PLAYER_STRUCT& b, int column, int direction) {
  int r = 0;
  // Any column other than 1 or 2 leaves r at 0 and so sorts by name.
  if (column == 1) r = Three(a.frags, b.frags);
  if (column == 2) r = Three(a.ping, b.ping);
  if (r == 0) r = CompareNoCase(a.name, b.name);
  return direction ? r : -r;
}

int CompareRules(const RULE_STRUCT& a, const RULE_STRUCT& b, int column, int direction) {
  const int r = column == 1 ? CompareNoCase(a.value, b.value) : CompareNoCase(a.name, b.name);
  return direction ? r : -r;
}

bool IsDottedQuad(const char* host) {
  if (host == nullptr) return false;
  for (int part = 0; part < 4; ++part) {
    // A dot is required before parts two to four. For "1.2.3" this meets the NUL and returns
    // before anything behind it is read.
    if (part > 0 && *host++ != '.') return false;
    int value = 0, digits = 0;
    for (; *host >= '0' && *host <= '9'; ++host) {
      // Three digits at most keep the value under 1000, so it cannot overflow. Leading zeros pass:
      // "010" counts as 10.
      if (++digits > 3) return false;
      value = value * 10 + (*host - '0');
    }
    if (digits == 0 || value > 255) return false;
  }
  return *host == '\0';
}

ScanSettings ScanSettingsFrom(int pto, int prq, int psc) {
  ScanSettings s;
  s.timeoutSeconds = pto < 0 ? 1 : pto;
  s.attempts = prq < 0 ? 1 : prq;
  // A worker count out of range falls back to 10 instead of the nearest limit, so 60 gives 10, not
  // 50. The two settings above replace only negative values, and a stored 0 stays 0.
  s.workers = (psc < 1 || psc > kMaxWorkers) ? 10 : psc;
  return s;
}

namespace {

// A whole decimal number from `low` to `high`, with nothing else around it but blanks.
bool WholeIn(const std::string& text, int low, int high, int* out) {
  const size_t first = text.find_first_not_of(" \t"), last = text.find_last_not_of(" \t");
  // Three characters are enough for the limits in use and rule out overflow. Text that is empty or
  // all blanks ends here too.
  if (first == std::string::npos || last - first + 1 > 3) return false;
  int value = 0;
  for (size_t i = first; i <= last; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  if (value < low || value > high) return false;
  *out = value;
  return true;
}

}  // namespace

bool ParseScanOptions(const std::string& workers, const std::string& timeout, const std::string& attempts,
                      ScanSettings* out, std::string* why) {
  // Filled through the pointers in `fields` and copied out only at the end, so a refused field
  // leaves `*out` untouched.
  ScanSettings s{};
  const struct {
    const std::string& text;
    int high;
    int* into;
    const char* name;
  } fields[] = {
      {workers, kMaxWorkers, &s.workers, "Servers asked at once"},
      {timeout, kMaxTimeoutSeconds, &s.timeoutSeconds, "Seconds to wait for an answer"},
      {attempts, kMaxAttempts, &s.attempts, "Attempts per server"},
  };
  for (const auto& f : fields) {
    // Stops at the first bad field, so `why` names just that one: an empty timeout gives "Seconds
    // to wait for an answer must be a whole number from 1 to 30."
    if (!WholeIn(f.text, 1, f.high, f.into)) {
      *why = std::string(f.name) + " must be a whole number from 1 to " + std::to_string(f.high) + ".";
      return false;
    }
  }
  *out = s;
  return true;
}

}  // namespace scout
