// Member records with the fields a test cares about, the rest zero: the one builder the native
// and the Windows tests share. Text is cut to its field and always terminated.
#pragma once
#include <cstdint>
#include <cstring>

#include "proto/records.h"

namespace testrec {

template <size_t N>
void Put(char (&field)[N], const char* text) {
  std::strncpy(field, text ? text : "", N - 1);
  field[N - 1] = '\0';
}

inline USER_INFO_STRUCT Member(uint32_t number, const char* nick, uint32_t address = 0) {
  USER_INFO_STRUCT u;
  std::memset(&u, 0, sizeof u);
  u.number = number;
  Put(u.nick, nick);
  u.address = address;
  return u;
}

// A member as a search finds them: number, nickname, e-mail address and names.
inline USER_INFO_STRUCT Person(uint32_t number, const char* nick, const char* email, const char* first,
                               const char* last, uint32_t address = 0) {
  USER_INFO_STRUCT u = Member(number, nick, address);
  Put(u.email, email);
  Put(u.firstName, first);
  Put(u.lastName, last);
  return u;
}

}  // namespace testrec
