/*
 * Bounds, builds and compares member records: both builders zero the whole record first, so text
 * fields they leave unset read as empty strings, and CompareNick stops after 21 bytes, so it also
 * works on nicknames without a terminator.
 */
#include "roster/userinfo.h"

#include <cstdio>
#include <cstring>

namespace rollo {

namespace {

template <size_t N>
void EndField(char (&field)[N]) {
  // Only a field full to its last byte is changed, losing its last character; memchr looks at no
  // more than N bytes.
  if (memchr(field, 0, N) == nullptr) field[N - 1] = 0;
}

unsigned char Fold(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c; }

}  // namespace

void FitUserInfo(USER_INFO_STRUCT* info) {
  EndField(info->email);
  EndField(info->nick);
  EndField(info->firstName);
  EndField(info->lastName);
  EndField(info->password);
  EndField(info->city);
  EndField(info->stateProvince);
  EndField(info->country);
  EndField(info->phone);
  EndField(info->webPage);
}

USER_INFO_STRUCT TemporaryUserInfo(uint32_t number, uint32_t address) {
  USER_INFO_STRUCT info;
  memset(&info, 0, sizeof info);
  info.number = number;
  // The number is printed as the system prints member numbers in names: signed 32-bit.
  snprintf(info.nick, sizeof info.nick, "%ld", static_cast<long>(static_cast<int32_t>(number)));
  info.address = address;
  return info;
}

USER_INFO_STRUCT ServerUserInfo() {
  USER_INFO_STRUCT info;
  memset(&info, 0, sizeof info);
  snprintf(info.nick, sizeof info.nick, "%s", "KAV Server");
  return info;
}

int CompareNick(const char (&a)[21], const char (&b)[21]) {
  for (size_t i = 0; i < 21; ++i) {
    const unsigned char ca = Fold(static_cast<unsigned char>(a[i]));
    const unsigned char cb = Fold(static_cast<unsigned char>(b[i]));
    if (ca != cb) return ca < cb ? -1 : 1;
    // Both bytes are 0 here, so whatever follows the terminators is ignored.
    if (ca == 0) return 0;
  }
  return 0;
}

}  // namespace rollo
