// The build number a program carries inside its own bytes, so that whoever holds only the file
// (the publisher's kavd, a patcher looking at the installed KAV.exe) can tell which build it is.
// The build writes one tag into each program (kav_build_number, cmake/Kav.cmake).
#pragma once
#include <cstddef>
#include <cstdint>

namespace patchwire {

// Eight bytes of magic, the build, and its complement, which a stray copy of the magic (the
// finder's own constant, say) does not carry.
struct BuildTag {
  char magic[8];
  uint32_t build;
  uint32_t check;
};
static_assert(sizeof(BuildTag) == 16, "tag layout");

constexpr BuildTag MakeBuildTag(uint32_t build) { return {{'K', 'A', 'V', 'b', 'u', 'i', 'l', 'd'}, build, ~build}; }

enum class TagResult {
  kFound,
  kNone,       // no tag: a program built before tags, or not ours
  kAmbiguous,  // tags of two different builds: no guess is made
};
// Finds the build tag in a program's bytes; *build is set when found.
TagResult FindBuildTag(const uint8_t* data, size_t size, uint32_t* build);

}  // namespace patchwire
