// A contact-list record with the fields the tests care about, the rest zero.
#pragma once
#include <cstdint>
#include <cstring>

#include "proto/records.h"

namespace testrec {

inline USER_INFO_STRUCT Member(uint32_t number, const char* nick, uint32_t address = 0) {
  USER_INFO_STRUCT u;
  std::memset(&u, 0, sizeof u);
  u.number = number;
  std::strncpy(u.nick, nick, sizeof u.nick - 1);
  u.address = address;
  return u;
}

}  // namespace testrec
