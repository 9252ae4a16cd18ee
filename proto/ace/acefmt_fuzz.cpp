// Fuzzes the ACE reader on whole archives: headers, names and both methods. Inputs that start
// with 'Z' go straight to the compressed-stream decoder, which headers would otherwise guard.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "proto/ace/acefmt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> out;
  if (size > 3 && data[0] == 'Z') {
    const uint32_t want = static_cast<uint32_t>(data[1]) << 8 | data[2];
    (void)ace::DecodeLz77(data + 3, size - 3, want * 16, 6, &out);
    return 0;
  }
  ace::Reader reader(data, size);
  if (reader.Open() != ace::Error::kOk) return 0;
  ace::Entry e;
  while (reader.Next(&e)) (void)reader.Extract(e, &out);
  return 0;
}
