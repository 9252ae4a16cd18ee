// kavd's persistent state in one SQLite file: the members and the events waiting for them.
// Every statement is prepared with bound parameters.
#pragma once
#include <cstdint>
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
  Store() = default;
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // path ":memory:" gives a private in-memory database.
  bool Open(const std::string& path, std::string* error);
  void Close();

  // Adds a member. `wanted` 0 takes the next free number at or above `base`. The record's
  // password and address are not stored. Returns the number, or 0 (taken, out of range, failure).
  uint32_t CreateMember(const USER_INFO_STRUCT& record, const std::string& passwordHash, uint32_t wanted,
                        uint32_t base);

  bool PasswordHash(uint32_t number, std::string* hash);
  // The member's record as stored (password and address zero).
  bool Member(uint32_t number, USER_INFO_STRUCT* out);
  std::vector<SEARCH_INFO_STRUCT> Search(const SearchCriteria& criteria, size_t limit);
  // Replaces a member's e-mail address and names (the first 128 bytes of its record, number
  // kept). False when there is no such member.
  bool UpdateMember(const SEARCH_INFO_STRUCT& details);

  // Returns the event's id, 0 on failure (no such member, data too long).
  int64_t AddEvent(uint32_t member, uint16_t type, uint32_t sender, uint64_t time, const std::string& data);
  // Events of a member with an id above `after`, oldest first. Data longer than kMaxEventData
  // can only come from a damaged file; the caller skips it.
  std::vector<StoredEvent> Events(uint32_t member, int64_t after, size_t limit);
  bool DeleteEvent(int64_t id);

 private:
  bool Exec(const char* sql);
  sqlite3_stmt* Prepare(const char* sql);

  sqlite3* db_ = nullptr;
};

// The current time as a FILETIME.
uint64_t NowFiletime();

}  // namespace kavd
