// Fuzzes the build-tag finder over program bytes: kavd reads it from a release's archive and the
// patcher from whatever KAV.exe is installed.
#include <cstddef>
#include <cstdint>

#include "proto/patch/buildtag.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint32_t build = 0;
  (void)patchwire::FindBuildTag(data, size, &build);
  return 0;
}
