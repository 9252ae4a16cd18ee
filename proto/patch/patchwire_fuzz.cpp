// Fuzzes what the patcher and the patch server read from the other side: the packet stream
// (fed in receives of sizes the input chooses) and the update offer.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "proto/patch/patchwire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  patchwire::PacketBuffer buffer;
  size_t at = 0;
  while (at < size) {
    const size_t step = 1 + data[at] % 97;
    const size_t n = step < size - at ? step : size - at;
    buffer.Append(data + at, n);
    at += n;
    std::vector<patchwire::PacketBuffer::Packet> packets;
    if (buffer.Drain(&packets) == patchwire::PacketBuffer::State::kBlocked) break;
    for (const auto& p : packets) {
      patchwire::Offer offer;
      if (p.type == patchwire::kUpdateOffer) (void)patchwire::ParseOffer(p.payload.data(), p.payload.size(), &offer);
    }
  }
  return 0;
}
