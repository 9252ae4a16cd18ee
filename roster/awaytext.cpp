/*
 * Turns an away file's bytes into the text to show and a text back into file bytes, and gathers
 * the news text from chunked reads. Nothing is kept between calls. Both away directions stop at
 * the first zero byte, so a saved text reads back as exactly what was kept.
 */
#include "roster/awaytext.h"

#include <cstring>

#include "roster/roster.h"

namespace rollo {

const char* AwayFileOf(uint16_t kind) {
  return kind == 400 ? kAwayFile : kind == 500 ? kNaFile : nullptr;
}

const char* AwayCaptionOf(uint16_t kind) {
  return kind == 400 ? "KAV - Set Away Message" : kind == 500 ? "KAV - Set N/A Message" : nullptr;
}

std::string AwayTextOf(const uint8_t* bytes, size_t size) {
  if (!bytes) return std::string();
  const size_t n = size < kAwayFileSize ? size : kAwayFileSize;
  const void* end = memchr(bytes, 0, n);
  return std::string(reinterpret_cast<const char*>(bytes),
                     end ? static_cast<const uint8_t*>(end) - bytes : n);
}

std::vector<uint8_t> AwayFileBytes(const std::string& text) {
  std::vector<uint8_t> out(kAwayFileSize, 0);
  const size_t end = text.find('\0');
  size_t n = end == std::string::npos ? text.size() : end;
  // The 250th byte stays zero: 250 characters without a zero keep 249.
  if (n > static_cast<size_t>(kAwayMaxChars)) n = kAwayMaxChars;
  memcpy(out.data(), text.data(), n);
  return out;
}

std::string ReadNews(const std::function<size_t(uint8_t* buf, size_t max)>& read) {
  std::string text;
  uint8_t chunk[kNewsChunk];
  for (size_t total = 0; total < kNewsMaxBytes;) {
    size_t want = kNewsMaxBytes - total;
    if (want > kNewsChunk) want = kNewsChunk;
    size_t got = read(chunk, want);
    if (got == 0) break;
    if (got > want) got = want;
    // Counts bytes read, not characters kept, so chunks starting with zeros still use up the
    // bound.
    total += got;
    const void* end = memchr(chunk, 0, got);
    text.append(reinterpret_cast<const char*>(chunk), end ? static_cast<const uint8_t*>(end) - chunk : got);
  }
  return text;
}

}  // namespace rollo
