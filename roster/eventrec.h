// Event records (a 16-byte header and `length` payload bytes) as they arrive from peers and
// the server, and the pending-message file that keeps them between runs.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "proto/records.h"

namespace rollo {

struct EventHeader {
  uint16_t type = 0;
  uint16_t length = 0;
  uint32_t sender = 0;
  uint64_t time = 0;
};

// Reads the header of a received record. False when fewer than 16 bytes arrived or the
// header claims more payload than arrived; bytes beyond 16 + length are not part of it.
bool ReadEventHeader(const void* data, size_t size, EventHeader* out);

// The header written over the first 16 bytes of a record.
void WriteEventHeader(const EventHeader& h, void* data);

// One record of a pending-message file: its bytes, header included.
using EventBytes = std::vector<uint8_t>;

// Records of a pending-message file in order. Reading ends at the end of the data, at a
// header cut short, at a header whose length exceeds 2000, or at a payload cut short; the
// records before that point are kept.
std::vector<EventBytes> ParseEventFile(const uint8_t* data, size_t size);

}  // namespace rollo
