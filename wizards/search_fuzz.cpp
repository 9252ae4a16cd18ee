// Fuzz target: a search result from the server made into a list row and a contact record;
// every text stays within its field.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "wizards/search_rules.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  enrol::ResultRow row;
  if (!enrol::ResultRowFromPacket(data, size, &row)) {
    if (size >= 128) abort();
    return 0;
  }
  if (row.email.size() > 50 || row.nick.size() > 20 || row.firstName.size() > 25 || row.lastName.size() > 25)
    abort();
  const USER_INFO_STRUCT u = enrol::UserFromRow(row);
  if (strnlen(u.email, sizeof u.email) == sizeof u.email || strnlen(u.nick, sizeof u.nick) == sizeof u.nick ||
      strnlen(u.firstName, sizeof u.firstName) == sizeof u.firstName ||
      strnlen(u.lastName, sizeof u.lastName) == sizeof u.lastName)
    abort();
  return 0;
}
