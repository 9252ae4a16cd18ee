// Where a packet on a peer connection goes: the one routing table of the chat and file
// windows. Portable, so the table is tested natively.
#pragma once
#include <cstdint>

namespace talk {

enum class Route {
  kNone,        // not ours: dropped
  kCommand,     // answers (declined, accepted): a command with the packet type as id
  kCommandKey,  // chat keys, away, back: a command carrying the payload's address
  kTransfer,    // file list and transfer packets: the whole packet to the window
};

Route RouteOf(uint16_t type);

}  // namespace talk
