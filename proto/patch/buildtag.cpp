/*
 * Searches a program byte by byte for build tags, and goes on after a match so that a tag of a
 * different build is noticed.
 */
#include "proto/patch/buildtag.h"

#include <cstring>

#include "proto/bytes.h"

namespace patchwire {

TagResult FindBuildTag(const uint8_t* data, size_t size, uint32_t* build) {
  static constexpr BuildTag kMagic = MakeBuildTag(0);
  TagResult result = TagResult::kNone;
  uint32_t found = 0;
  // The size test comes first because size - 16 would wrap round for a shorter input.
  for (size_t at = 0; size >= sizeof(BuildTag) && at <= size - sizeof(BuildTag); ++at) {
    if (data[at] != 'K' || std::memcmp(data + at, kMagic.magic, sizeof kMagic.magic) != 0) continue;
    proto::Reader r(data + at + sizeof kMagic.magic, 8);
    const uint32_t value = r.u32();
    // Build 0 is refused because kMagic itself is a complete tag for build 0.
    if (r.u32() != static_cast<uint32_t>(~value) || value == 0) continue;
    if (result == TagResult::kFound && value != found) return TagResult::kAmbiguous;
    result = TagResult::kFound;
    found = value;
  }
  if (result == TagResult::kFound) *build = found;
  return result;
}

}  // namespace patchwire
