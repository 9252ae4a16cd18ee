/*
 * Converts the 16-byte event header to and from its fields and splits a pending-message file into
 * whole records. ParseEventFile has ReadEventHeader compare each claimed payload length with the
 * bytes left before it copies the record.
 */
#include "roster/eventrec.h"

#include <cstring>

#include "proto/bytes.h"
#include "roster/rollo_records.h"

namespace rollo {

bool ReadEventHeader(const void* data, size_t size, EventHeader* out) {
  proto::Reader r(data, size);
  EventHeader h;
  h.type = r.u16();
  h.length = r.u16();
  h.sender = r.u32();
  h.time = r.u64();
  if (r.failed() || h.length > r.left()) return false;
  *out = h;
  return true;
}

void WriteEventHeader(const EventHeader& h, void* data) {
  uint8_t* p = static_cast<uint8_t*>(data);
  proto::PutLE(p, h.type, 2);
  proto::PutLE(p + 2, h.length, 2);
  proto::PutLE(p + 4, h.sender, 4);
  proto::PutLE(p + 8, h.time, 8);
}

std::vector<EventBytes> ParseEventFile(const uint8_t* data, size_t size) {
  std::vector<EventBytes> out;
  proto::Reader r(data, size);
  while (r.left() >= sizeof(EVENT_PACKET_STRUCT)) {
    const uint8_t* start = r.here();
    EventHeader h;
    if (!ReadEventHeader(start, r.left(), &h)) break;  // payload cut short
    if (h.length > kEventFileMaxLength) break;
    // A record with 5 payload bytes takes 21, so the next header is read 21 bytes further on.
    const size_t whole = sizeof(EVENT_PACKET_STRUCT) + h.length;
    out.emplace_back(start, start + whole);
    r.skip(whole);
  }
  return out;
}

}  // namespace rollo
