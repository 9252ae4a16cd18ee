// libFuzzer target over the server-packet decisions. The input is a PACKET_DATA as the packet
// layer hands it out (type, stated length, payload), so the stated length may claim more than
// arrived. No decision may read past the received bytes, and what it hands on must be
// consistent with them.
#include <cstdlib>
#include <cstring>

#include "client/serverpacket.h"
#include "proto/bytes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Only the bytes the input gives are initialised; the rest of the payload is poisoned so a
  // read beyond them shows up under the sanitizers as surely as one beyond the buffer.
  PACKET_DATA packet;
  std::memset(&packet, 0xA5, sizeof(packet));
  std::memcpy(&packet, data, size < sizeof(packet) ? size : sizeof(packet));

  static kav::ServerDecision d;
  kav::DecideServerPacket(packet, &d);
  const size_t received = kav::ReceivedBytes(packet);
  if (received > sizeof(packet.payload)) std::abort();
  if (std::memchr(d.text, 0, sizeof(d.text)) == nullptr) std::abort();
  if (std::strlen(d.text) > received) std::abort();
  switch (d.action) {
    case kav::ServerAction::kRelayedEvent: {
      const size_t n = proto::Reader(d.event + 2, 2).u16();
      if (d.eventSize != sizeof(EVENT_PACKET_STRUCT) + n) std::abort();
      if (sizeof(EVENT_NOTICE_STRUCT) + n > received) std::abort();
      if (std::memcmp(d.event + 16, packet.payload + 20, n) != 0) std::abort();
      break;
    }
    case kav::ServerAction::kAddressInfo:
      if (received < sizeof(IP_INFO_STRUCT)) std::abort();
      if (d.hasPeerKey != (received >= kAddressWithKeySize)) std::abort();
      if (d.hasPeerKey && std::memcmp(d.peerKey, packet.payload + sizeof(IP_INFO_STRUCT), kPeerKeySize) != 0)
        std::abort();
      break;
    case kav::ServerAction::kOutdated:
    case kav::ServerAction::kSignedInElsewhere:
      if (d.keepReading) std::abort();
      break;
    default:
      if (d.eventSize != 0 || d.hasPeerKey) std::abort();
      break;
  }
  return 0;
}
