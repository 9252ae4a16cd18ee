// What a packet from the KAV server means to the client: which action it asks for and the
// values it carries, checked against the bytes that really arrived. Portable and free of side
// effects, so the Win32 session only carries the action out and the decisions are tested and
// fuzzed natively.
#pragma once
#include <cstddef>
#include <cstdint>

#include "proto/packet.h"
#include "proto/records.h"

namespace kav {

enum class ServerAction {
  kIgnore,            // a type the client does not handle, or a payload too short to use
  kLoginRefused,      // 1015
  kSignedIn,          // 1020
  kAddressInfo,       // 1050: `address`, and the member's peer key when `hasPeerKey`
  kGreeting,          // 1070
  kOutdated,          // 1075
  kServerMessage,     // 1080: `text`
  kSignedInElsewhere,  // 1085
  kWizard,            // 1200 to 1300: the whole packet goes to the wizards
  kRelayedEvent,      // 1330: `event` of `eventSize` bytes
  kInfoReply,         // 1100: `info`, every text cut and terminated within its field
  kKept,              // 1405: `kept`, for the message window that asked
};

struct ServerDecision {
  ServerAction action = ServerAction::kIgnore;
  // False when the packets after this one are not to be dispatched (the connection ends).
  bool keepReading = true;
  IP_INFO_STRUCT address = {};
  // Whether the server vouched a peer key for address.number; without one the member is
  // reached in clear, as every member was before keys.
  bool hasPeerKey = false;
  uint8_t peerKey[kPeerKeySize] = {};
  // Whether the answer is the server's word on address.number's key (hasPeerKey's, or none).
  // Not for an offline member: "no key" then would let a later connection claiming that
  // member go in clear after it signs in with one.
  bool vouches = false;
  // The server's text, up to its NUL or the end of what arrived; always terminated.
  char text[sizeof(PACKET_DATA::payload) + 1] = {};
  // EVENT_PACKET_STRUCT header followed by its data, as the event queue takes it.
  uint8_t event[sizeof(EVENT_PACKET_STRUCT) + sizeof(PACKET_DATA::payload)] = {};
  size_t eventSize = 0;
  SEARCH_INFO_STRUCT info = {};
  KEEP_ANSWER_STRUCT kept = {};
};

// The payload bytes that can be trusted: the stated length, never more than the payload holds.
size_t ReceivedBytes(const PACKET_DATA& packet);

void DecideServerPacket(const PACKET_DATA& packet, ServerDecision* out);

}  // namespace kav
