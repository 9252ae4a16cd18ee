/*
 * Converts between what the member sees and the fixed-size records: typed criteria become a search
 * request, a received record becomes a row of strings, and a row becomes a contact record. Both
 * record builders zero their record first and then fill it through Put, so every text ends within
 * its field and unused bytes are zero. The functions keep no state between calls.
 */
#include "wizards/search_rules.h"

#include <cstdio>
#include <cstring>

#include "proto/text.h"
#include "proto/search.h"

namespace enrol {

const char* const kEmptySearch = "You must enter information into at least one field.";
const char* const kSearchOffline = "You are not signed in to KAV. Searching needs the KAV server: sign in, then search again.";
const char* const kSearchNoAnswer = "Status: No answer from the KAV server. Go Back to search again.";

namespace {

// Callers pass a list with at least one name; an empty one would read "0 members".
std::string Names(const std::vector<std::string>& names) {
  if (names.size() == 1) return names[0];
  return std::to_string(names.size()) + " members";
}

}  // namespace

std::string AddStatus(const AddOutcome& o) {
  if (o.added.empty() && o.listed.empty()) return "Status: Select the members to add, then press Add.";
  std::string text = "Status: ";
  if (!o.added.empty()) text += "Added " + Names(o.added) + " to your list.";
  if (!o.listed.empty()) {
    if (!o.added.empty()) text += " ";
    text += Names(o.listed) + (o.listed.size() == 1 ? " is" : " are") + " already on your list.";
  }
  return text;
}

const char* SearchDoneStatus(const uint8_t* payload, size_t length, size_t rows) {
  // The length is tested first, so an empty payload is never read. A refusal takes precedence over
  // the row count.
  if (length >= 1 && payload[0] == kSearchRefused)
    return "Status: Too many searches in a short time. Wait a few seconds, then go Back and search again.";
  return rows == 0 ? "Status: No members matched your search." : "Status: Done searching!";
}

namespace {

// At most maxChars characters of text into a zeroed field, always terminated.
template <size_t N>
void Put(char (&field)[N], const std::string& text, size_t maxChars) {
  std::memset(field, 0, N);
  size_t n = strnlen(text.c_str(), text.size());
  if (n > maxChars) n = maxChars;
  // Keeps the field's last byte zero even if maxChars exceeds the field.
  if (n > N - 1) n = N - 1;
  std::memcpy(field, text.data(), n);
}

int32_t Decimal(const std::string& text, size_t maxChars) {
  char buf[32] = {};
  // The cut comes before parsing: with 9 characters allowed, "1234567890" is read as 123456789.
  Put(buf, text, maxChars);
  return kav::ParseDecimal(buf);
}

}  // namespace

bool BuildSearchRequest(const SearchCriteria& c, SEARCH_INFO_STRUCT* request) {
  std::memset(request, 0, sizeof(*request));
  switch (c.method) {
    case SearchMethod::kEmail:
      Put(request->email, c.email, 50);
      break;
    case SearchMethod::kNames:
      Put(request->nick, c.nick, 20);
      Put(request->firstName, c.firstName, 25);
      Put(request->lastName, c.lastName, 25);
      break;
    case SearchMethod::kNumber:
      request->number = static_cast<uint32_t>(Decimal(c.number, 9));
      break;
  }
  // Tests the finished record and not the typed text, so the number "abc", which parses to 0,
  // counts as empty.
  return request->email[0] || request->nick[0] || request->firstName[0] || request->lastName[0] ||
         request->number != 0;
}

bool ResultRowFromPacket(const void* payload, size_t size, ResultRow* row) {
  SEARCH_INFO_STRUCT s;
  if (!proto::ReadSearchInfo(payload, size, &s)) return false;
  // The assignments below copy up to a null, so reading and cleaning must both come first.
  proto::StripSearchInfo(&s);
  // The client keeps member numbers signed ("%ld").
  row->number = std::to_string(static_cast<long>(static_cast<int32_t>(s.number)));
  row->email = s.email;
  row->nick = s.nick;
  row->firstName = s.firstName;
  row->lastName = s.lastName;
  return true;
}

USER_INFO_STRUCT UserFromRow(const ResultRow& row) {
  USER_INFO_STRUCT u;
  std::memset(&u, 0, sizeof(u));
  // A signed 32-bit number takes at most 11 characters, so 14 cuts none that ResultRowFromPacket
  // wrote. It must be set before the nickname, which may be made from it.
  u.number = static_cast<uint32_t>(Decimal(row.number, 14));
  Put(u.email, row.email, 49);
  if (strnlen(row.nick.c_str(), row.nick.size()) >= 2) {
    Put(u.nick, row.nick, 19);
  } else {
    snprintf(u.nick, sizeof u.nick, "%ld", static_cast<long>(static_cast<int32_t>(u.number)));
  }
  Put(u.firstName, row.firstName, 24);
  Put(u.lastName, row.lastName, 24);
  return u;
}

}  // namespace enrol
