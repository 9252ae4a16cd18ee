/*
 * Converts event records between raw bytes and EventHeader, with one pair of field-by-field
 * routines fixing the layout for the rest. The callers differ in how they treat the length field:
 * the strict reader refuses a payload that is not all there, the view shortens it, and the
 * whole-record functions take it as given. The file parser walks record by record on top of the
 * strict reader.
 */
#include "proto/event.h"

#include "proto/bytes.h"
#include "proto/rollo_records.h"

namespace proto {

EventHeader ReadEventHeader(Reader& r) {
  EventHeader h;
  h.type = r.u16();
  h.length = r.u16();
  h.sender = r.u32();
  h.time = r.u64();
  return h;
}

void WriteEventHeader(Writer& w, const EventHeader& h) {
  w.u16(h.type);
  w.u16(h.length);
  w.u32(h.sender);
  w.u64(h.time);
}

bool ReadEventHeader(const void* data, size_t size, EventHeader* out) {
  Reader r(data, size);
  const EventHeader h = ReadEventHeader(r);
  // left() is counted after the header: 20 bytes with length 5 leave 4, so the record is refused
  // and *out keeps its old value.
  if (r.failed() || h.length > r.left()) return false;
  *out = h;
  return true;
}

void WriteEventHeader(const EventHeader& h, void* data) {
  Writer w(data, sizeof(EVENT_PACKET_STRUCT));
  WriteEventHeader(w, h);
}

bool ViewEvent(const void* record, size_t size, EventView* out) {
  Reader r(record, size);
  const EventHeader h = ReadEventHeader(r);
  if (r.failed()) return false;
  out->header = h;
  out->payload = r.here();
  // header.length keeps the claimed value, so payload reads must be bounded by held: 19 bytes with
  // length 5 give held 3.
  out->held = r.left() < h.length ? r.left() : h.length;
  return true;
}

EventHeader HeaderOfWholeRecord(const void* record) {
  if (record == nullptr) return EventHeader();
  Reader r(record, sizeof(EVENT_PACKET_STRUCT));
  return ReadEventHeader(r);
}

size_t WholeRecordSize(const void* record) {
  return record ? sizeof(EVENT_PACKET_STRUCT) + HeaderOfWholeRecord(record).length : 0;
}

std::vector<EventBytes> ParseEventFile(const uint8_t* data, size_t size) {
  std::vector<EventBytes> out;
  Reader r(data, size);
  while (r.left() >= sizeof(EVENT_PACKET_STRUCT)) {
    const uint8_t* start = r.here();
    EventHeader h;
    if (!ReadEventHeader(start, r.left(), &h)) break;  // payload cut short
    if (h.length > kEventFileMaxLength) break;
    const size_t whole = sizeof(EVENT_PACKET_STRUCT) + h.length;
    // The strict read above has established that all of `whole` lies within the data. It is at
    // least the header's size, so the loop always moves forward.
    out.emplace_back(start, start + whole);
    r.skip(whole);
  }
  return out;
}

}  // namespace proto
