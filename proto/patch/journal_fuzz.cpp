// Fuzzes the update journal's reader: KAV and KAVPatch read it from the member's disk at start.
#include <cstddef>
#include <cstdint>
#include <string>

#include "proto/patch/journal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  patchwire::Journal j;
  (void)patchwire::ParseJournal(std::string(reinterpret_cast<const char*>(data), size), &j);
  return 0;
}
