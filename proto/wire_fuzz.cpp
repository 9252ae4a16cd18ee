// libFuzzer target over the frame codec: any byte stream, cut into reads at points the input
// chooses, must never make Decode or Parse read or write outside the connection's buffer, and a
// frame Decode accepts must encode back to the same bytes.
#include "proto/wire.h"

#include <cstdlib>
#include <cstring>

namespace {

void CheckRoundTrip(const uint8_t* data, size_t size) {
  wire::Frame f;
  if (wire::Decode(data, size, &f) != wire::Result::kFrame) return;
  if (f.size > size || f.size > wire::kMaxFrame) std::abort();
  uint8_t again[wire::kMaxFrame];
  const size_t n = f.extended
                       ? wire::EncodeExt(f.type, f.payload, f.length, f.extra1, f.extra2, again, sizeof(again))
                       : wire::Encode(f.type, f.payload, f.length, again, sizeof(again));
  if (n != f.size || std::memcmp(again, data, n) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (size_t i = 0; i <= size && i <= wire::kMaxFrame; ++i) {
    wire::Frame f;
    wire::Decode(data, i, &f);
  }
  CheckRoundTrip(data, size);

  // The first byte picks the read size; the rest is the stream.
  if (size == 0) return 0;
  const size_t chunk = 1 + data[0] % 97;
  uint8_t buffer[wire::kMaxFrame];
  int fill = 0;
  PACKET_DATA packet;
  wire::Frame ext;
  for (size_t pos = 1; pos < size;) {
    size_t n = size - pos < chunk ? size - pos : chunk;
    if (n > wire::kMaxFrame - static_cast<size_t>(fill)) n = wire::kMaxFrame - static_cast<size_t>(fill);
    std::memcpy(buffer + fill, data + pos, n);
    pos += n;
    bool got = wire::Parse(buffer, &fill, static_cast<int>(n), &packet, &ext);
    while (got) {
      if (packet.length > sizeof(packet.payload)) std::abort();
      got = wire::Parse(buffer, &fill, 0, &packet, &ext);
    }
    // A full buffer always holds a frame or is bad, so a drained buffer is never full: the
    // connection can always take more bytes.
    if (fill < 0 || fill >= static_cast<int>(wire::kMaxFrame)) std::abort();
  }
  return 0;
}
