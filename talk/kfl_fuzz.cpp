// Fuzzes the saved file list reader in both modes: every path it gives is a short line
// without control characters.
#include <cstddef>
#include <cstdint>

#include "talk/filelist.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (bool header : {true, false}) {
    const talk::ListFile list = talk::ReadListFile(data, size, header);
    if (list.description.size() > 1498 || list.paths.size() > talk::kMostListPaths) __builtin_trap();
    for (const auto& p : list.paths) {
      if (p.empty() || p.size() > talk::kLongestListLine) __builtin_trap();
      for (unsigned char c : p)
        if (c < 0x20) __builtin_trap();
    }
  }
  return 0;
}
