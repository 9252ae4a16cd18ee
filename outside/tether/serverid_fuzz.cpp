// The pin setting comes from a file a member can edit: any text must be refused or read.
#include <cstdint>
#include <string>

#include "outside/tether/serverid.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  uint8_t pin[tether::kKeyPinSize];
  tether::ParseKeyPin(text.c_str(), pin);
  return 0;
}
