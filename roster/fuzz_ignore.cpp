// The ignore list setting as read from KAV.ini: any text parses, and what is kept formats
// back to the same list.
#include <cstdint>
#include <cstdlib>

#include "roster/strangers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto numbers = rollo::ParseIgnoreList(reinterpret_cast<const char*>(data), size);
  if (numbers.size() > rollo::kMaxIgnored) abort();
  const std::string text = rollo::FormatIgnoreList(numbers);
  if (text.size() >= rollo::kIgnoreTextSize) abort();
  if (rollo::ParseIgnoreList(text.c_str(), text.size()) != numbers) abort();
  return 0;
}
