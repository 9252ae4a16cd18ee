// libFuzzer target over what peers send straight to a client: presence datagrams, and the
// first frame of a connection to the event port. A datagram DecodePing accepts must encode
// back to the same bytes; a first-frame reader that follows Span() must never read past the
// frame nor outside its buffer, and an accepted frame must become a record of the right size.
#include <cstdlib>
#include <cstring>

#include "proto/wire.h"

namespace {

void CheckPing(const uint8_t* data, size_t size) {
  wire::Ping p;
  if (!wire::DecodePing(data, size, &p)) return;
  uint8_t again[wire::kPingSize];
  if (wire::EncodePing(p, again, sizeof(again)) != size || std::memcmp(again, data, size) != 0)
    std::abort();
}

// The first byte picks the most a read may bring; the rest is the stream.
void CheckFirstFrame(const uint8_t* data, size_t size) {
  if (size == 0) return;
  const size_t chunk = 1 + data[0] % 61;
  const uint8_t* stream = data + 1;
  const size_t length = size - 1;
  uint8_t buffer[wire::kMaxFrame];
  size_t fill = 0;
  size_t pos = 0;
  wire::Frame f;
  for (;;) {
    const wire::Result r = wire::Decode(buffer, fill, &f);
    if (r == wire::Result::kBad) return;
    if (r == wire::Result::kFrame) break;
    const size_t span = wire::Span(buffer, fill);
    if (span <= fill || span > sizeof(buffer)) std::abort();  // Decode should have refused
    size_t n = span - fill;
    if (n > chunk) n = chunk;
    if (n > length - pos) n = length - pos;
    if (n == 0) return;  // the stream ended inside the frame
    std::memcpy(buffer + fill, stream + pos, n);
    fill += n;
    pos += n;
  }
  if (f.size != fill || pos != fill) std::abort();  // exactly one frame taken, nothing more

  uint8_t record[wire::kEventHeader + wire::kMaxFrame];
  const size_t n = wire::EventRecord(f, 0x01D0000000000000ull, record, wire::kEventHeader + f.length);
  if (n != 0 && (n != wire::kEventHeader + f.length ||
                 std::memcmp(record + wire::kEventHeader, f.payload, f.length) != 0))
    std::abort();
  const bool event = f.extended && (f.extra1 != 0 || f.type == PK_GAME_INFO_REQUEST);
  if ((n != 0) != event) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CheckPing(data, size);
  CheckFirstFrame(data, size);
  return 0;
}
