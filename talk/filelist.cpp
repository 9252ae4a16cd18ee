/*
 * Turns a queue's paths into the bytes of a saved list and back again. Both directions work on
 * memory buffers, so opening, reading and writing the file stays with the caller. Reading never
 * fails as a whole: a wrong or cut header only sets a flag, and lines that cannot be paths are
 * left out.
 */
#include "talk/filelist.h"

#include "proto/bytes.h"
#include "talk/chatcore.h"
#include "talk/filecore.h"

namespace talk {

std::vector<uint8_t> ListFileBytes(bool withHeader, const std::string& description,
                                   const std::vector<std::string>& paths) {
  std::vector<uint8_t> out;
  if (withHeader) {
    out.resize(kListHeaderSize);
    proto::Writer w(out.data(), out.size());
    w.u32(kListMagic);
    size_t n = 0;
    while (n < description.size() && n < kMaxDescription && description[n] != 0) ++n;
    w.bytes(description.data(), n);
    // The field always fills up to 1508 bytes: "my files" takes 8, so 1508 - 4 - 8 = 1496 zeros
    // follow.
    w.zeros(kListHeaderSize - 4 - n);
  }
  for (const auto& p : paths) {
    out.insert(out.end(), p.begin(), p.end());
    out.push_back('\r');
    out.push_back('\n');
  }
  return out;
}

ListFile ReadListFile(const uint8_t* data, size_t size, bool expectHeader) {
  ListFile list;
  size_t at = 0;
  if (expectHeader) {
    proto::Reader r(data, size);
    const uint32_t magic = r.u32();
    if (!r.failed() && magic == kListMagic && size >= kListHeaderSize) {
      char text[kMaxDescription + 1];
      proto::Reader d(data + 4, kListHeaderSize - 4);
      const size_t n = d.cstr(text, sizeof text);
      list.description = PlainText(std::string(text, n));
      list.header = true;
      at = kListHeaderSize;
    } else {
      list.badMagic = true;
    }
  }
  std::string line;
  bool tooLong = false;  // or otherwise not a path
  auto finish = [&] {
    // Paths past the limit are dropped without a flag.
    if (!line.empty() && !tooLong && list.paths.size() < kMostListPaths) list.paths.push_back(line);
    line.clear();
    tooLong = false;
  };
  for (; at < size; ++at) {
    const char c = static_cast<char>(data[at]);
    if (c == '\r' || c == '\n') {
      finish();
      if (c == '\r' && at + 1 < size && data[at + 1] == '\n') ++at;
      continue;
    }
    // No path holds a control character: such a line is not a path.
    if (static_cast<unsigned char>(c) < 0x20) tooLong = true;
    if (line.size() < kLongestListLine)
      line += c;
    else
      tooLong = true;
  }
  // The last line may lack a line end.
  finish();
  return list;
}

}  // namespace talk
