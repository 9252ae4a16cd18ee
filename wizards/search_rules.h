// The search wizard's rules that need no window: the request built from the criteria page,
// a result made fit for the list, and the contact record made from a row of the list.
// Portable, so the rules are also checked natively.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "proto/records.h"

namespace enrol {

// The criteria page's three methods, in the order of their radio buttons.
enum class SearchMethod { kEmail, kNames, kNumber };

// The texts of the criteria page's boxes as the member typed them.
struct SearchCriteria {
  SearchMethod method = SearchMethod::kEmail;
  std::string email, nick, firstName, lastName, number;
};

extern const char* const kEmptySearch;  // "You must enter information into at least one field."
extern const char* const kSearchOffline;  // the box when the member is not signed in

// How long the results page waits for the server's answer before saying there was none.
constexpr unsigned kSearchAnswerMs = 20000;
extern const char* const kSearchNoAnswer;

// What Add did with the selected rows (their nicknames, or numbers without one), and the
// status line that says so.
struct AddOutcome {
  std::vector<std::string> added, listed;
};
std::string AddStatus(const AddOutcome& outcome);

// The results page's status once the server's 1240 (with its payload) has come and `rows`
// results with it.
const char* SearchDoneStatus(const uint8_t* payload, size_t length, size_t rows);

// The 1230 request for the chosen method only (the other boxes are not read): e-mail at most
// 50 characters, nickname 20, names 25 each, the member number from at most 9 characters.
// False when it holds nothing to search for (no text and number 0).
bool BuildSearchRequest(const SearchCriteria& criteria, SEARCH_INFO_STRUCT* request);

// A result (1235) as the list shows it: false when the payload is shorter than a record.
// Every text is cut within its field and cleaned for display.
struct ResultRow {
  std::string number, email, nick, firstName, lastName;
};
bool ResultRowFromPacket(const void* payload, size_t size, ResultRow* row);

// The contact record added for a row: number from at most 14 characters of its column,
// e-mail at most 49, names at most 24 each, the nickname at most 19 when it has at least two
// characters, otherwise the member number in decimal.
USER_INFO_STRUCT UserFromRow(const ResultRow& row);

}  // namespace enrol
