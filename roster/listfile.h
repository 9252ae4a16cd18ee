// list.dat: the contact list file, a plain run of 604-byte member records.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "proto/records.h"

namespace rollo {

struct ListFile {
  std::vector<USER_INFO_STRUCT> records;  // every whole record, in file order, text fields ended
  size_t trailing = 0;                    // bytes of a last record cut short (not kept)
};

ListFile ParseListFile(const uint8_t* data, size_t size);

// The file for these records, verbatim and in order.
std::vector<uint8_t> BuildListFile(const std::vector<const USER_INFO_STRUCT*>& records);

}  // namespace rollo
