// One Quake II status query and the listed server built from its answer. Everything here is
// portable: the datagram exchange itself lives in query_win.cpp and reaches this class only
// through RunAttempts, so the counting of ping and loss and every parser of the untrusted
// reply are tested natively and fuzzed.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace scout {

constexpr int kDefaultPort = 27910;
constexpr int kTimedOutPing = 9999;
constexpr size_t kReplySize = 16384;
constexpr size_t kHostSize = 100;      // host text field, 99 characters
constexpr size_t kValueMax = 299;      // looked-up values
constexpr size_t kRuleTextMax = 99;    // rule names and values
constexpr size_t kPlayerLineMax = 30;  // characters of a player line that count
// A reply is at most 16 KiB, but a server that packs it with tiny rules or player lines
// would otherwise cost each listed entry megabytes; real servers send a few dozen of each.
constexpr size_t kMaxRules = 1024;
constexpr size_t kMaxPlayers = 256;

// The 20-byte status request: FF FF FF FF "status" LF and nine zero bytes.
extern const unsigned char kStatusRequest[20];

#pragma pack(push, 1)
struct PLAYER_STRUCT {
  char name[32];
  int32_t frags;
  int32_t ping;
};
struct RULE_STRUCT {
  char name[100];
  char value[100];
};
#pragma pack(pop)
static_assert(sizeof(PLAYER_STRUCT) == 40, "PLAYER_STRUCT is 40 bytes");
static_assert(sizeof(RULE_STRUCT) == 200, "RULE_STRUCT is 200 bytes");

// Reply parsers over `length` bytes (no terminator needed; NUL bytes are ordinary bytes).
bool FindKey(const char* reply, size_t length, const char* key, std::string* value);
std::vector<PLAYER_STRUCT> ParsePlayers(const char* reply, size_t length);
std::vector<RULE_STRUCT> ParseRules(const char* reply, size_t length);

// "%.0f%%" of lost / attempts * 100, "0%" when nothing was lost.
std::string LossText(int lost, int attempts);

class CServerQuery {
 public:
  // One attempt: true when answered, with the reply in `reply` (at most kReplySize bytes)
  // and the measured milliseconds.
  using Attempt = std::function<bool(char* reply, size_t* length, uint32_t* milliseconds)>;

  CServerQuery(const char* host, int port);
  virtual ~CServerQuery();
  CServerQuery(const CServerQuery&) = delete;
  CServerQuery& operator=(const CServerQuery&) = delete;
  CServerQuery(CServerQuery&& other) noexcept;
  CServerQuery& operator=(CServerQuery&&) = default;

  // Queries alive in this process: a scan that ends leaves none behind.
  static long Live() { return live_.load(); }

  // Runs `attempts` attempts and sets ping, lost and the reply (the last answer received).
  void RunAttempts(int attempts, const Attempt& attempt);

  // The same counting one attempt at a time, for a worker that keeps several queries in
  // flight: each attempt ends answered (its reply already in ReplyBuffer() or put in place by
  // SetReply) or lost, and FinishAttempts sets the ping once the last has ended.
  // ReplyBuffer() has room for the largest reply; until it is asked for, a query holds only
  // the reply it got, so the many queries of a scan stay small.
  char* ReplyBuffer();
  void AttemptAnswered(size_t length, uint32_t milliseconds);
  void AttemptLost() { ++lost_; }
  void FinishAttempts();

  // Win32 only (query_win.cpp). Resolve clears the reply and looks the host up; Query runs the
  // attempts over UDP, a fresh socket each, waiting at most `timeoutSeconds` for each answer.
  bool Resolve();
  bool Query(int attempts, int timeoutSeconds);

  bool FindKey(const char* key, std::string* value) const {
    return scout::FindKey(reply_.data(), replyLength_, key, value);
  }
  std::vector<PLAYER_STRUCT> ParsePlayers() const { return scout::ParsePlayers(reply_.data(), replyLength_); }
  std::vector<RULE_STRUCT> ParseRules() const { return scout::ParseRules(reply_.data(), replyLength_); }

  const char* Host() const { return host_; }
  int Port() const { return port_; }
  int Ping() const { return ping_; }
  int Lost() const { return lost_; }
  uint32_t Address() const { return address_; }  // IPv4, network byte order
  void SetAddress(uint32_t address) { address_ = address; }
  // Clears the reply buffer, as a resolve does before its lookup.
  void ClearReply();
  // Puts a reply in place: one a worker received, or one a test makes up.
  void SetReply(const void* bytes, size_t length);
  size_t ReplyLength() const { return replyLength_; }

 private:
  char host_[kHostSize] = {};
  int port_;
  uint32_t address_ = 0;
  std::vector<char> reply_;
  size_t replyLength_ = 0;
  int ping_ = kTimedOutPing;
  int lost_ = 0;
  uint64_t answerSum_ = 0;
  uint32_t answers_ = 0;
  static std::atomic<long> live_;
};

// One listed server.
class CServerEntry {
 public:
  explicit CServerEntry(const CServerQuery& query);
  virtual ~CServerEntry() = default;

  bool TimedOut() const { return ping == kTimedOutPing; }

  std::string address;  // the host text as listed
  std::string name;
  bool hasMap = false;
  std::string map;
  bool hasGame = false;
  std::string game;
  uint32_t ip = 0;  // network byte order
  int ping = kTimedOutPing;
  int maxPlayers = 0;
  int playerCount = 0;
  int port = 0;
  int lost = 0;
  std::vector<PLAYER_STRUCT> players;
  std::vector<RULE_STRUCT> rules;
  bool detailsDropped = false;  // its rules and players did not fit the scan's budget
};

// What one scan's listed servers may hold in rules and players. A real server's details cost a
// few kilobytes (dozens of rules, a few players), so this keeps every detail of thousands of
// real servers, while a list of hostile ports that each pack 16 KiB with rules (about 210 KB
// an entry) stops at some 160 in full instead of taking a 32-bit client's memory.
constexpr size_t kScanDetailBudget = size_t{32} << 20;

class ScanBudget {
 public:
  explicit ScanBudget(size_t bytes = kScanDetailBudget) : left_(bytes) {}
  // Takes `bytes` from what is left; false (taking nothing) when they do not fit.
  bool Take(size_t bytes);
  size_t Left() const { return left_; }

 private:
  size_t left_;
};

// Bytes an entry's details hold.
size_t DetailBytes(const CServerEntry& entry);

// The listed entry of `query`. Details beyond `budget` are dropped, the server still listed; a
// server whose entry cannot be built for want of memory is listed as failed, "host - (no
// memory)", and null comes back only when not even that can be made.
std::unique_ptr<CServerEntry> ListedEntry(const CServerQuery& query, ScanBudget* budget) noexcept;

// Which listed servers are shown: the member's filters from the Options dialog.
struct ServerFilter {
  bool hideEmpty = false;     // answered with no player
  bool hideFull = false;      // every slot taken
  bool hideTimedOut = false;
  std::string match;          // when not empty: in the map, the mod or a player's name, any case
};
bool PassesFilter(const CServerEntry& entry, const ServerFilter& filter);

// Texts of the server list's columns.
enum ServerColumn { kColName, kColPing, kColAddress, kColPort, kColMap, kColPlayers, kColGame, kColLoss };
std::string ServerColumnText(const CServerEntry& entry, int column, int attempts);

// Sorting: < 0, 0, > 0; direction 1 is the natural order, 0 the reverse.
bool ServerColumnSorts(int column);
int CompareServers(const CServerEntry& a, const CServerEntry& b, int column, int direction);
int ComparePlayers(const PLAYER_STRUCT& a, const PLAYER_STRUCT& b, int column, int direction);
int CompareRules(const RULE_STRUCT& a, const RULE_STRUCT& b, int column, int direction);

// The "Spy" settings as read (-1 when missing) and what a scan uses.
struct ScanSettings {
  int timeoutSeconds;
  int attempts;
  int workers;
};
constexpr int kMaxWorkers = 50;
ScanSettings ScanSettingsFrom(int pto, int prq, int psc);

// What the Options dialog accepts. A scan of a 1,000-server list at the slowest (30 s, 5
// attempts, 1 worker) already takes a day; beyond that a value is a slip of the keyboard.
constexpr int kMaxTimeoutSeconds = 30;
constexpr int kMaxAttempts = 5;
// The settings the member typed, or false with why not (a sentence naming the field).
bool ParseScanOptions(const std::string& workers, const std::string& timeout, const std::string& attempts,
                      ScanSettings* out, std::string* why);

// A dotted IPv4 address ("a.b.c.d", each 0 to 255): looking it up never waits on a name
// service, unlike a host name.
bool IsDottedQuad(const char* host);

}  // namespace scout
