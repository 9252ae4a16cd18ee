// Fuzzes what courier reads from outside: a received event record (its length field is kept
// within the bytes held, as the contact list guarantees), a member record's nickname and a
// typed KAV#.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "outside/courier/msgtext.h"
#include "proto/bytes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size >= 16) {
    std::vector<uint8_t> record(data, data + size);
    const size_t held = size - 16;
    uint16_t length = proto::Reader(record.data() + 2, 2).u16();
    if (length > held) length = static_cast<uint16_t>(held > 0xffff ? 0xffff : held);
    proto::PutLE(record.data() + 2, length, 2);
    (void)courier::EventText(record.data());
  }
  (void)courier::DisplayText(data, size);

  USER_INFO_STRUCT user = {};
  memcpy(&user, data, size < sizeof user ? size : sizeof user);
  (void)courier::WhoLine(user);

  const std::string typed(reinterpret_cast<const char*>(data), size);
  uint32_t number = 0;
  (void)courier::ParseMemberNumber(typed.c_str(), &number);
  return 0;
}
