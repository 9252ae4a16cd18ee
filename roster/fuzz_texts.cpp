// Fuzz target: any bytes as an away file (shown, written back, shown again unchanged up to
// the 249 characters the file keeps) and as a news file served in reads of uneven size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "roster/awaytext.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string shown = rollo::AwayTextOf(data, size);
  if (shown.size() > rollo::kAwayFileSize || shown.find('\0') != std::string::npos) abort();
  const auto file = rollo::AwayFileBytes(shown);
  if (file.size() != rollo::kAwayFileSize) abort();
  if (rollo::AwayTextOf(file.data(), file.size()) != shown.substr(0, rollo::kAwayMaxChars)) abort();

  size_t at = 0;
  const std::string news = rollo::ReadNews([&](uint8_t* buf, size_t max) -> size_t {
    size_t n = size - at;
    // The first byte picks how much each read hands out, as a slow file would.
    const size_t step = size ? data[0] % 7 + 1 : 1;
    if (n > step * 150) n = step * 150;
    if (n > max) n = max;
    memcpy(buf, data + at, n);
    at += n;
    return n;
  });
  if (news.size() > size || news.find('\0') != std::string::npos) abort();
  return 0;
}
