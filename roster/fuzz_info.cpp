// Fuzz target: an information reply (1100) applied to a list holding the member it names;
// the contact's texts stay terminated within their fields and the rest of its record stays.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "roster/test_fakes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  rollo_test::Rig rig;
  uint32_t number = 0;
  if (size >= 4) std::memcpy(&number, data, 4);
  rig.roster->AddUser(rollo_test::Member(number, "someone", 0x0100007f), true);
  rig.roster->GotInfo(data, size, nullptr);
  USER_INFO_STRUCT u;
  if (number != rollo::kServerNumber && !rig.roster->Contact(number, &u)) abort();
  if (number == rollo::kServerNumber) return 0;
  if (u.address != 0x0100007f || u.password[0] != 0) abort();
  if (strnlen(u.email, sizeof u.email) == sizeof u.email || strnlen(u.nick, sizeof u.nick) == sizeof u.nick ||
      strnlen(u.firstName, sizeof u.firstName) == sizeof u.firstName ||
      strnlen(u.lastName, sizeof u.lastName) == sizeof u.lastName)
    abort();
  return 0;
}
