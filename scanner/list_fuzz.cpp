// Any file as "q2serv.txt": every entry read is a host of 1 to 99 characters with a port in
// range, and reading ends.
#include <cstddef>
#include <cstdint>

#include "scanner/q2list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t at = 0;
  scout::ServerListReader reader([&]() { return at < size ? static_cast<int>(data[at++]) : -1; });
  scout::ListEntry e;
  size_t entries = 0;
  while (reader.Next(&e)) {
    if (e.host.empty() || e.host.size() > 99 || e.port < 0 || e.port > 65535) __builtin_trap();
    if (++entries > size) __builtin_trap();
  }
  size_t again = 0;
  (void)scout::CountLineEnds([&]() { return again < size ? static_cast<int>(data[again++]) : -1; });
  return 0;
}
