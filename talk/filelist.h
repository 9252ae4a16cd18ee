// Saved file lists: the ".kfl" list (a header with the magic 257 and the description, then
// one path per line) and the plain text list (only the lines). Portable, tested natively and
// fuzzed: a list file is outside input like any other.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace talk {

constexpr uint32_t kListMagic = 257;
constexpr size_t kListHeaderSize = 1508;
// A line longer than this is no path and is dropped whole.
constexpr size_t kLongestListLine = 299;
// Paths read from one list at most.
constexpr size_t kMostListPaths = 65536;

// The bytes of a list: with the header (".kfl") or without (text); each path ends with CR LF.
std::vector<uint8_t> ListFileBytes(bool withHeader, const std::string& description,
                                   const std::vector<std::string>& paths);

struct ListFile {
  bool header = false;      // a valid header was read: the description is meaningful
  bool badMagic = false;    // a header was expected and its magic was wrong: read as text
  std::string description;  // at most 1498 characters, plain text
  std::vector<std::string> paths;
};
// Reads a list. With `expectHeader`, a file whose first four bytes are not the magic (or that
// is shorter than the header) is read whole as a text list and flagged. Lines end at CR, LF or
// CR LF; empty lines and lines over kLongestListLine characters are dropped.
ListFile ReadListFile(const uint8_t* data, size_t size, bool expectHeader);

}  // namespace talk
