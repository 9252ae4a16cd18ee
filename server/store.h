// kavd's persistent state: the members, the events waiting for them, and what the nodes of a
// cluster share. Two engines: one SQLite file (the default, nothing to set up) and PostgreSQL
// for several nodes. Every statement is prepared with bound parameters.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "proto/records.h"

struct sqlite3;
struct sqlite3_stmt;

namespace kavd {

struct SearchCriteria {
  uint32_t number = 0;  // 0: any
  // Empty: any. The e-mail address matches as a whole, the names as prefixes; letter case
  // does not matter.
  std::string email, nick, firstName, lastName;
  bool Empty() const {
    return number == 0 && email.empty() && nick.empty() && firstName.empty() && lastName.empty();
  }
};

struct StoredEvent {
  int64_t id = 0;
  uint16_t type = 0;
  uint32_t sender = 0;
  uint64_t time = 0;  // FILETIME
  std::string data;
};

// Largest event data that still fits one 1330 packet behind its 20-byte notice header.
constexpr size_t kMaxEventData = 2000;

// Highest member number: the client keeps it in a signed 32-bit field.
constexpr uint32_t kMaxMemberNumber = 0x7FFFFFFF;

class Store {
 public:
  virtual ~Store() = default;

  // Adds a member. `wanted` 0 takes the next free number at or above `base`. The record's
  // password and address are not stored. Returns the number, or 0 (taken, out of range, failure).
  virtual uint32_t CreateMember(const USER_INFO_STRUCT& record, const std::string& passwordHash, uint32_t wanted,
                                uint32_t base) = 0;

  virtual bool PasswordHash(uint32_t number, std::string* hash) = 0;
  // The member's record as stored (password and address zero).
  virtual bool Member(uint32_t number, USER_INFO_STRUCT* out) = 0;
  virtual std::vector<SEARCH_INFO_STRUCT> Search(const SearchCriteria& criteria, size_t limit) = 0;
  // Replaces a member's e-mail address and names (the first 128 bytes of its record, number
  // kept). False when there is no such member.
  bool UpdateMember(const SEARCH_INFO_STRUCT& details);
  // Sets what the member lets others see (kPrivacy* flags; unknown bits are dropped).
  bool SetPrivacy(uint32_t number, uint8_t flags);
  // Replaces the stored record of record.number, and the columns searched; false when there is
  // no such member.
  virtual bool ReplaceRecord(const USER_INFO_STRUCT& record) = 0;

  // Returns the event's id, 0 on failure (no such member, data too long).
  virtual int64_t AddEvent(uint32_t member, uint16_t type, uint32_t sender, uint64_t time,
                           const std::string& data) = 0;
  // Events of a member with an id above `after`, oldest first. Data longer than kMaxEventData
  // can only come from a damaged file; the caller skips it.
  virtual std::vector<StoredEvent> Events(uint32_t member, int64_t after, size_t limit) = 0;
  virtual bool DeleteEvent(int64_t id) = 0;
  // Messages (1060 events) waiting for a member: how many in all, and how many from `sender`.
  virtual bool CountMessages(uint32_t member, uint32_t sender, size_t* fromSender, size_t* all) = 0;

  // The quick sign-in check kept after a full password check (see signin_cache.h); false when
  // there is none or it expired before `nowUnix`.
  virtual bool SignInVerifier(uint32_t member, int64_t nowUnix, std::string* verifier) = 0;
  virtual bool SetSignInVerifier(uint32_t member, const std::string& verifier, int64_t expiresUnix) = 0;

  // The schema version the database is at.
  virtual int SchemaVersion() = 0;
};

// Opens the store a location names: "postgresql://..." or "postgres://..." (a libpq
// connection URL), otherwise the path of an SQLite file (":memory:" for a private one). The
// schema is created or brought up to date. nullptr with *error set on failure. fullSync makes
// SQLite reach the disk before a write is reported done (PostgreSQL has its own setting).
std::unique_ptr<Store> OpenStore(const std::string& location, std::string* error, bool fullSync = true);
bool IsPostgresLocation(const std::string& location);

class SqliteStore : public Store {
 public:
  SqliteStore() = default;
  ~SqliteStore() override;
  SqliteStore(const SqliteStore&) = delete;
  SqliteStore& operator=(const SqliteStore&) = delete;

  // path ":memory:" gives a private in-memory database.
  bool Open(const std::string& path, std::string* error, bool fullSync = true);
  void Close();
  int Synchronous();  // SQLite's synchronous level: 1 NORMAL, 2 FULL

  uint32_t CreateMember(const USER_INFO_STRUCT& record, const std::string& passwordHash, uint32_t wanted,
                        uint32_t base) override;
  bool PasswordHash(uint32_t number, std::string* hash) override;
  bool Member(uint32_t number, USER_INFO_STRUCT* out) override;
  std::vector<SEARCH_INFO_STRUCT> Search(const SearchCriteria& criteria, size_t limit) override;
  bool ReplaceRecord(const USER_INFO_STRUCT& record) override;
  int64_t AddEvent(uint32_t member, uint16_t type, uint32_t sender, uint64_t time, const std::string& data) override;
  std::vector<StoredEvent> Events(uint32_t member, int64_t after, size_t limit) override;
  bool DeleteEvent(int64_t id) override;
  bool CountMessages(uint32_t member, uint32_t sender, size_t* fromSender, size_t* all) override;
  bool SignInVerifier(uint32_t member, int64_t nowUnix, std::string* verifier) override;
  bool SetSignInVerifier(uint32_t member, const std::string& verifier, int64_t expiresUnix) override;
  int SchemaVersion() override;

 private:
  bool Exec(const char* sql);
  sqlite3_stmt* Prepare(const char* sql);
  bool Migrate(std::string* error);

  sqlite3* db_ = nullptr;
};

// The current time as a FILETIME.
uint64_t NowFiletime();

}  // namespace kavd
