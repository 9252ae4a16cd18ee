// Fuzzes the file-find record and the transfer's start packet as a peer sends them: whatever
// the bytes, the names come out terminated and a record read back writes the same fields.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "talk/filecore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  talk::FindRecord f;
  if (talk::ReadFindRecord(data, size, &f)) {
    if (strnlen(f.name, sizeof f.name) == sizeof f.name) __builtin_trap();
    uint8_t out[talk::kFindRecordSize];
    talk::FindRecord back;
    if (!talk::WriteFindRecord(f, out, sizeof out) || !talk::ReadFindRecord(out, sizeof out, &back) ||
        strcmp(back.name, f.name) != 0 || back.sizeLow != f.sizeLow)
      __builtin_trap();
    const std::string safe = talk::SafeReceivedName(f.name);
    if (safe.find_first_of("\\/:") != std::string::npos || safe == "." || safe == "..") __builtin_trap();
    (void)talk::TypeFromName(f.name);
    (void)talk::FormatFileDate(talk::CivilOfFileTime(f.written));
  }
  talk::Start s;
  (void)talk::ParseStart(data, size, &s);
  const std::string folder = talk::SafeFolderName(std::string(reinterpret_cast<const char*>(data), size), "x");
  if (folder.empty() || folder == ".." || folder.find_first_of("\\/:") != std::string::npos) __builtin_trap();
  return 0;
}
