// Fuzzes what a peer sends the chat library: the first two bytes pick the packet type, the
// rest is its payload, read as the windows read it; the same bytes are also read as the
// invitation record rollo keeps.
#include <cstddef>
#include <cstdint>
#include <string>

#include "proto/records.h"
#include "proto/bytes.h"
#include "talk/chatcore.h"
#include "talk/route.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  talk::Invitation inv;
  if (talk::ReadInvitation(data, size, &inv) && inv.subject.size() > talk::kMaxSubject) __builtin_trap();
  if (size < 2) return 0;
  const uint16_t type = proto::Reader(data, 2).u16();
  const uint8_t* payload = data + 2;
  const size_t length = size - 2;
  (void)talk::RouteOf(type);
  talk::KeyPacket key;
  if (talk::ParseKey(payload, length, &key)) {
    if (key.text.size() + 5 > length) __builtin_trap();
    (void)talk::ShowOf(key);
    (void)talk::PlainText(key.text);
  }
  (void)talk::InviteSubject(payload, length);
  return 0;
}
