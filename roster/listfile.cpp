/*
 * Converts between the bytes of a contact list and member records by copying each record whole;
 * parsing also passes each one through FitUserInfo, while building writes the records as given.
 */
#include "roster/listfile.h"

#include <cstring>

#include "roster/userinfo.h"

namespace rollo {

ListFile ParseListFile(const uint8_t* data, size_t size) {
  ListFile out;
  constexpr size_t kRecord = sizeof(USER_INFO_STRUCT);
  const size_t whole = data ? size / kRecord : 0;
  out.records.reserve(whole);
  for (size_t i = 0; i < whole; ++i) {
    USER_INFO_STRUCT info;
    memcpy(&info, data + i * kRecord, kRecord);
    FitUserInfo(&info);
    out.records.push_back(info);
  }
  // 1218 bytes give two records of 604 and 10 trailing bytes; null data gives no records and 0.
  out.trailing = data ? size % kRecord : 0;
  return out;
}

std::vector<uint8_t> BuildListFile(const std::vector<const USER_INFO_STRUCT*>& records) {
  std::vector<uint8_t> out(records.size() * sizeof(USER_INFO_STRUCT));
  for (size_t i = 0; i < records.size(); ++i)
    memcpy(out.data() + i * sizeof(USER_INFO_STRUCT), records[i], sizeof(USER_INFO_STRUCT));
  return out;
}

}  // namespace rollo
