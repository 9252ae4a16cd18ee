// One packet as the packet layer hands it out, shared by the client, its libraries and the server.
#pragma once
#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct PACKET_DATA {
  uint16_t type;
  uint16_t length;
  uint8_t payload[2048];
};
#pragma pack(pop)
static_assert(sizeof(PACKET_DATA) == 2052, "PACKET_DATA is 2052 bytes");
static_assert(offsetof(PACKET_DATA, length) == 2, "length at 2");
static_assert(offsetof(PACKET_DATA, payload) == 4, "payload at 4");
