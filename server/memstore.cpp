/*
 * Keeps members in one ordered map and waiting events in another, and answers the store interface
 * by lookups and scans over the two. CreateMember is what adds a row; the other member calls look
 * one up by number and report false or an empty result when there is none. Events get their ids
 * from one counter shared by all members, which lets a caller read on from the last id it saw. The
 * two maps meet when an event is added, since its member must exist.
 */
#include "server/memstore.h"

#include <cstring>

#include "server/fields.h"
#include "server/schema.h"
#include "server/store_rows.h"

namespace kavd {
namespace {

// SQLite's LIKE: ASCII letters match either case, nothing else is folded.
char Fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// An empty wanted text matches any field, so unset criteria don't narrow a search. With prefix,
// "an" matches "Anna"; without it the lengths must agree too.
template <size_t N>
bool Matches(const std::string& wanted, const char (&field)[N], bool prefix) {
  if (wanted.empty()) return true;
  const std::string have = FieldText(field);
  // Also keeps have[i] in range in the loop below.
  if (have.size() < wanted.size() || (!prefix && have.size() != wanted.size())) return false;
  for (size_t i = 0; i < wanted.size(); ++i)
    if (Fold(have[i]) != Fold(wanted[i])) return false;
  return true;
}

}  // namespace

uint32_t MemoryStore::CreateMember(const USER_INFO_STRUCT& record, const std::string& passwordHash,
                                   uint32_t wanted, uint32_t base) {
  if (passwordHash.empty() || wanted > kMaxMemberNumber) return 0;
  if (base < 1) base = 1;
  uint32_t number = wanted;
  if (number == 0) {
    // Numbers go on from the highest one, so gaps are not refilled: with 10000 and 10005 taken,
    // the next is 10006. The sum is done in 64 bits so it can't wrap.
    const int64_t next = members_.empty() ? 1 : int64_t{members_.rbegin()->first} + 1;
    number = next < base ? base : (next > kMaxMemberNumber ? 0 : static_cast<uint32_t>(next));
  }
  if (number == 0 || members_.count(number)) return 0;
  Row& row = members_[number];
  row.record = record;
  row.record.number = number;
  std::memset(row.record.password, 0, sizeof(row.record.password));
  row.record.address = 0;
  TerminateRecord(&row.record);
  row.hash = passwordHash;
  return number;
}

bool MemoryStore::PasswordHash(uint32_t number, std::string* hash) {
  auto it = members_.find(number);
  if (it == members_.end()) return false;
  *hash = it->second.hash;
  return true;
}

bool MemoryStore::Member(uint32_t number, USER_INFO_STRUCT* out) {
  auto it = members_.find(number);
  if (it == members_.end()) return false;
  *out = it->second.record;
  return true;
}

std::vector<SEARCH_INFO_STRUCT> MemoryStore::Search(const SearchCriteria& c, size_t limit) {
  std::vector<SEARCH_INFO_STRUCT> found;
  // Without this, blank criteria would match every member.
  if (c.Empty()) return found;
  for (const auto& entry : members_) {
    if (found.size() >= limit) break;
    const USER_INFO_STRUCT& r = entry.second.record;
    if ((c.number != 0 && r.number != c.number) || !Matches(c.email, r.email, false) ||
        !Matches(c.nick, r.nick, true) || !Matches(c.firstName, r.firstName, true) ||
        !Matches(c.lastName, r.lastName, true))
      continue;
    SEARCH_INFO_STRUCT s;
    // Relies on SEARCH_INFO_STRUCT having the layout of the first bytes of USER_INFO_STRUCT;
    // change the two together.
    std::memcpy(&s, &r, sizeof(s));
    found.push_back(s);
  }
  return found;
}

// Replaces the record alone: the password hash and the sign-in verifier in the row stay.
bool MemoryStore::ReplaceRecord(const USER_INFO_STRUCT& record) {
  auto it = members_.find(record.number);
  if (it == members_.end()) return false;
  USER_INFO_STRUCT& kept = it->second.record;
  kept = record;
  TerminateRecord(&kept);
  return true;
}

int64_t MemoryStore::AddEvent(uint32_t member, uint16_t type, uint32_t sender, uint64_t time,
                              const std::string& data) {
  // Real ids start at 1, which leaves 0 to mean refused.
  if (data.size() > kMaxEventData || !members_.count(member)) return 0;
  StoredEvent e;
  e.id = ++lastEventId_;
  e.type = type;
  e.sender = sender;
  e.time = time;
  e.data = data;
  events_.emplace(e.id, std::make_pair(member, e));
  return e.id;
}

std::vector<StoredEvent> MemoryStore::Events(uint32_t member, int64_t after, size_t limit) {
  std::vector<StoredEvent> out;
  // The event with id after is itself left out: with ids 3, 5 and 8, after 5 gives 8.
  for (auto it = events_.upper_bound(after); it != events_.end() && out.size() < limit; ++it)
    if (it->second.first == member) out.push_back(it->second.second);
  return out;
}

// True even for an unknown id, so a repeated delete does no harm.
bool MemoryStore::DeleteEvent(int64_t id) {
  events_.erase(id);
  return true;
}

bool MemoryStore::CountMessages(uint32_t member, uint32_t sender, size_t* fromSender, size_t* all) {
  *fromSender = *all = 0;
  for (const auto& entry : events_) {
    const StoredEvent& e = entry.second.second;
    if (entry.second.first != member || e.type != PK_MESSAGE) continue;
    ++*all;
    if (e.sender == sender) ++*fromSender;
  }
  return true;
}

bool MemoryStore::SignInVerifier(uint32_t member, int64_t nowUnix, std::string* verifier) {
  auto it = members_.find(member);
  // The expiry second itself is already too late, and an empty verifier counts as none.
  if (it == members_.end() || it->second.verifier.empty() || it->second.verifierExpires <= nowUnix) return false;
  *verifier = it->second.verifier;
  return true;
}

bool MemoryStore::SetSignInVerifier(uint32_t member, const std::string& verifier, int64_t expiresUnix) {
  auto it = members_.find(member);
  if (it == members_.end()) return false;
  it->second.verifier = verifier;
  it->second.verifierExpires = expiresUnix;
  return true;
}

int MemoryStore::SchemaVersion() { return kSchemaVersion; }

}  // namespace kavd
