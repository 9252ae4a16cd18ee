// Event records (a 16-byte header and `length` payload bytes) as they arrive from peers and
// the server and as the event queue hands them to the libraries, and the pending-message file
// that keeps them between runs. Every reader of an event header in the tree reads it here.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "proto/records.h"

namespace proto {

class Reader;
class Writer;

struct EventHeader {
  uint16_t type = 0;
  uint16_t length = 0;
  uint32_t sender = 0;
  uint64_t time = 0;
};

// Reads the 16 header bytes from `r` (its sticky error flag tells a short header).
EventHeader ReadEventHeader(Reader& r);
void WriteEventHeader(Writer& w, const EventHeader& h);

// Reads the header of a received record. False when fewer than 16 bytes arrived or the
// header claims more payload than arrived; bytes beyond 16 + length are not part of it.
bool ReadEventHeader(const void* data, size_t size, EventHeader* out);

// The header written over the first 16 bytes of a record.
void WriteEventHeader(const EventHeader& h, void* data);

// A record whose payload may have been cut short: the header, and as much of the payload as
// `size` holds (at most `length` bytes). False when fewer than 16 bytes are given.
struct EventView {
  EventHeader header;
  const uint8_t* payload = nullptr;
  size_t held = 0;
};
bool ViewEvent(const void* record, size_t size, EventView* out);

// The header of a whole record that the event queue handed over in-process: it always holds
// the header and `length` payload bytes. A null record gives an empty header.
EventHeader HeaderOfWholeRecord(const void* record);
// 16 + length of such a record; 0 for a null record.
size_t WholeRecordSize(const void* record);

// One record of a pending-message file: its bytes, header included.
using EventBytes = std::vector<uint8_t>;

// Records of a pending-message file in order. Reading ends at the end of the data, at a
// header cut short, at a header whose length exceeds kEventFileMaxLength (proto/rollo_records.h), or at a payload cut
// short; the records before that point are kept.
std::vector<EventBytes> ParseEventFile(const uint8_t* data, size_t size);

}  // namespace proto
