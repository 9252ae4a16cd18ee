// Fuzz target: a communication log read into entries and rewritten; the rewrite reads back
// to the same number of entries.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "roster/logfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto entries = rollo::ParseLogFile(data, size);
  for (const auto& e : entries)
    if (e.text.size() > 2040) abort();
  const auto again = rollo::BuildLogFile(entries);
  if (rollo::ParseLogFile(again.data(), again.size()).size() != entries.size()) abort();
  return 0;
}
