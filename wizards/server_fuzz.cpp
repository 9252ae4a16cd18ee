// libFuzzer target over the server a member types: whatever is accepted fits KAV.ini's field and
// holds only what a host name may.
#include <cctype>
#include <cstdlib>
#include <string>

#include "wizards/server_rules.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string all(reinterpret_cast<const char*>(data), size);
  const size_t split = all.find('\n');
  const std::string host = all.substr(0, split), port = split == std::string::npos ? "" : all.substr(split + 1);
  std::string hostOut, why;
  uint16_t portOut = 0;
  if (enrol::ParseServerChoice(host, port, &hostOut, &portOut, &why)) {
    if (hostOut.empty() || hostOut.size() > enrol::kServerHostMax || portOut == 0) std::abort();
    for (char c : hostOut)
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.')) std::abort();
  } else if (why.empty()) {
    std::abort();
  }
  return 0;
}
