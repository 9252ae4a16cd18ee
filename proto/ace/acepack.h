// Makes ACE 1.0 archives: stored entries, or the LZ77 + Huffman method that our unace layer and
// Debian's unace read. Publishers pack a release with it; tests pack fixtures with it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace acepack {

struct File {
  std::string name;  // relative, '\' or '/' between folders (stored with '\')
  std::vector<uint8_t> data;
  uint32_t dosTime = 0x5A210000;  // 2025-01-01 00:00
  uint32_t attributes = 0x20;     // archive bit
};

enum class Method { kStored, kCompressed };

// The whole archive. Entries with an unsafe name are the caller's to refuse (ace::IsSafeName);
// this writer writes what it is given, so tests can build hostile archives too.
std::vector<uint8_t> Build(const std::vector<File>& files, Method method);

// The packed bytes of one entry in the compressed method, and the parameters word that goes
// with them into the entry's header.
std::vector<uint8_t> Compress(const std::vector<uint8_t>& data, uint16_t* params);

// One file header and its packed bytes, as Build writes them; exposed so tests can forge
// entries with wrong sizes, flags or checksums.
struct RawEntry {
  std::string name;
  uint16_t flags = 0x0001;
  uint32_t packSize = 0;
  uint32_t origSize = 0;
  uint32_t dosTime = 0x5A210000;
  uint32_t attributes = 0x20;
  uint32_t crc = 0;
  uint8_t method = 0;
  uint8_t quality = 0;
  uint16_t params = 0;
  std::vector<uint8_t> packed;
};
RawEntry MakeEntry(const File& f, Method method);
std::vector<uint8_t> MainHeader(uint16_t flags = 0);
std::vector<uint8_t> EntryBytes(const RawEntry& e);

}  // namespace acepack
