// Fuzzes a file offer as it arrives: as a bare payload and as the event record rollo keeps.
#include <cstddef>
#include <cstdint>

#include "talk/filecore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  talk::Offer offer;
  if (talk::ParseOffer(data, size, &offer) && offer.description.size() > talk::kMaxDescription) __builtin_trap();
  uint32_t sender = 0;
  uint64_t time = 0;
  if (talk::ReadOfferRecord(data, size, &offer, &sender, &time)) {
    if (offer.description.size() > talk::kMaxDescription) __builtin_trap();
    const auto again = talk::OfferPayload(offer.totalBytes, offer.fileCount, offer.description);
    talk::Offer back;
    if (!talk::ParseOffer(again.data(), again.size(), &back) || back.description != offer.description) __builtin_trap();
  }
  return 0;
}
