// unace.dll's calls over the portable reader. An archive is read whole into memory when it is
// opened (its size is capped), so a header can never point outside what was read; each entry
// is decoded and its CRC checked before the target file is created, and a failed write removes
// the file it started.
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "proto/ace/acefmt.h"
#include "outside/unace/unace.h"

namespace {

// What a HANDLE of this DLL points to. The reader is built over the buffer of bytes, so bytes must
// not be resized or reassigned once ACEOpenArchive has set the reader up.
struct Archive {
  std::vector<uint8_t> bytes;
  ace::Reader reader{nullptr, 0};
  ace::Entry entry;
  // True from a successful ACEReadHeader until the next read or process call, so one header allows
  // one ACEProcessFile.
  bool haveEntry = false;
  bool extractMode = false;
};

// Folds the reader's errors into the fewer public codes: a broken header (kHeaderCrc) becomes 13,
// while broken contents (kDataCrc) become 12. The switch has no default, so a compiler can warn
// when a new error is added; the last return covers values outside the enumeration.
int ResultOf(ace::Error e) {
  switch (e) {
    case ace::Error::kOk: return ACE_SUCCESS;
    case ace::Error::kTruncated:
    case ace::Error::kHeaderCrc:
    case ace::Error::kNotAce: return ACE_BAD_ARCHIVE;
    case ace::Error::kUnsupported: return ACE_UNKNOWN_FORMAT;
    case ace::Error::kBadName: return ACE_BAD_NAME;
    case ace::Error::kTooLarge:
    case ace::Error::kTooMany:
    case ace::Error::kTotalTooLarge: return ACE_TOO_LARGE;
    case ace::Error::kCorrupt:
    case ace::Error::kDataCrc: return ACE_BAD_DATA;
  }
  return ACE_BAD_ARCHIVE;
}

// On false, *error holds the result for the caller and *out may be partly filled; on true, *error
// is left as it was.
bool ReadWhole(const char* path, std::vector<uint8_t>* out, int* error) {
  // The patcher holds its download open for writing, denying every other writer, while this
  // reads it: sharing writes here is what lets the two handles meet.
  HANDLE f = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (f == INVALID_HANDLE_VALUE) {
    *error = ACE_EOPEN;
    return false;
  }
  LARGE_INTEGER size = {};
  bool ok = GetFileSizeEx(f, &size) != 0;
  // The size is compared before the resize, so an oversized file is refused without its memory
  // being allocated.
  if (ok && size.QuadPart > static_cast<LONGLONG>(ace::kMaxArchiveBytes)) {
    *error = ACE_TOO_LARGE;
    ok = false;
  } else if (ok) {
    out->resize(static_cast<size_t>(size.QuadPart));
    size_t at = 0;
    while (ok && at < out->size()) {
      DWORD got = 0;
      // ReadFile may deliver less than was asked for, hence the loop. Success with 0 bytes means
      // the file ended before its reported size; it counts as a failure, since at would otherwise
      // stop advancing. An empty file skips the loop and returns true, which leaves the verdict to
      // the reader's Open.
      ok = ReadFile(f, out->data() + at, static_cast<DWORD>(out->size() - at), &got, nullptr) && got > 0;
      at += got;
    }
    if (!ok) *error = ACE_EOPEN;
  } else {
    *error = ACE_EOPEN;
  }
  CloseHandle(f);
  return ok;
}

// Creates every folder on the way to a file below base.
bool MakeFolders(const std::string& base, const std::string& relative) {
  size_t at = 0;
  // For "skins\HiDef\top.bmp" the backslashes are at 5 and 11, so base + "skins" and then base +
  // "skins\HiDef" are made. The part after the last backslash is left to the caller.
  while ((at = relative.find('\\', at)) != std::string::npos) {
    const std::string folder = base + relative.substr(0, at);
    // ERROR_ALREADY_EXISTS is also what Windows reports when a file has that name; creating
    // something below it then fails.
    if (!CreateDirectoryA(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return false;
    ++at;
  }
  return true;
}

// CREATE_ALWAYS empties an existing file at once, so its former contents do not come back when the
// write fails. Empty data skips the loop and leaves an empty file.
int WriteEntry(const std::string& path, const std::vector<uint8_t>& data) {
  HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return ACE_ECREATE;
  size_t at = 0;
  bool ok = true;
  while (ok && at < data.size()) {
    DWORD put = 0;
    ok = WriteFile(f, data.data() + at, static_cast<DWORD>(data.size() - at), &put, nullptr) && put > 0;
    at += put;
  }
  // CloseHandle stands first so that it runs even after a failed write; behind the && it would be
  // skipped. The file was opened without sharing, so it must be closed before DeleteFileA can
  // remove it.
  ok = CloseHandle(f) && ok;
  if (!ok) {
    DeleteFileA(path.c_str());
    return ACE_EWRITE;
  }
  return ACE_SUCCESS;
}

}  // namespace

// Returns a handle that the caller must pass to ACECloseArchive, or null. Unless data itself is
// null, OpenResult is set on each way out, and a failed open has already freed its Archive.
UNACE_API HANDLE WINAPI ACEOpenArchive(ACEOpenArchiveData* data) {
  if (data == nullptr) return nullptr;
  if (data->ArcName == nullptr) {
    data->OpenResult = ACE_EOPEN;
    return nullptr;
  }
  Archive* a = new Archive;
  int error = ACE_SUCCESS;
  if (!ReadWhole(data->ArcName, &a->bytes, &error)) {
    delete a;
    data->OpenResult = static_cast<uint32_t>(error);
    return nullptr;
  }
  // The reader can be set up only now: the resize in ReadWhole decides where the buffer lies.
  a->reader = ace::Reader(a->bytes.data(), a->bytes.size());
  const ace::Error e = a->reader.Open();
  if (e != ace::Error::kOk) {
    delete a;
    data->OpenResult = static_cast<uint32_t>(ResultOf(e));
    return nullptr;
  }
  a->extractMode = data->OpenMode == ACE_OPEN_EXTRACT;
  data->OpenResult = ACE_SUCCESS;
  return static_cast<HANDLE>(a);
}

UNACE_API int WINAPI ACECloseArchive(HANDLE archive) {
  // Deleting null does nothing, so a null handle also gives success. A real handle is dead after
  // this and must not be used again.
  delete static_cast<Archive*>(archive);
  return ACE_SUCCESS;
}

UNACE_API int WINAPI ACEReadHeader(HANDLE archive, ACEHeaderData* header) {
  Archive* a = static_cast<Archive*>(archive);
  if (a == nullptr || header == nullptr) return ACE_BAD_HANDLE;
  // Cleared before the reader moves, so that after a failed read ACEProcessFile answers
  // ACE_NO_ENTRY instead of working on a stale entry.
  a->haveEntry = false;
  // Next returns false both at the end and on an error, and error() tells them apart. The caller's
  // record is not touched in either case.
  if (!a->reader.Next(&a->entry)) {
    const ace::Error e = a->reader.error();
    return e == ace::Error::kOk ? ACE_END_ARCHIVE : ResultOf(e);
  }
  a->haveEntry = true;
  const ace::Entry& e = a->entry;
  std::memset(header, 0, sizeof *header);
  // The limit counts the NUL: at most 259 characters are copied, and the field is terminated.
  lstrcpynA(header->FileName, e.name.c_str(), sizeof header->FileName);
  header->Flags = e.flags;
  header->PackSize = e.packSize;
  header->UnpSize = e.origSize;
  header->HostOS = 2;
  header->FileCRC = e.crc;
  header->FileTime = e.dosTime;
  header->UnpVer = 10;
  header->Method = e.method;
  header->FileAttr = e.attributes;
  return ACE_SUCCESS;
}

UNACE_API int WINAPI ACEProcessFile(HANDLE archive, int operation, const char* folder) {
  Archive* a = static_cast<Archive*>(archive);
  if (a == nullptr) return ACE_BAD_HANDLE;
  if (!a->haveEntry) return ACE_NO_ENTRY;
  // Cleared before the work starts, so an entry gets one attempt even if it fails; a second call
  // returns ACE_NO_ENTRY.
  a->haveEntry = false;
  if (operation == ACE_SKIP) return ACE_SUCCESS;
  std::vector<uint8_t> data;
  const ace::Error e = a->reader.Extract(a->entry, &data);
  if (e != ace::Error::kOk) return ResultOf(e);
  // Operations other than skip and extract end here as a test: the entry was decoded and its
  // errors reported, but nothing is written.
  if (operation != ACE_EXTRACT) return ACE_SUCCESS;

  // A null or empty folder leaves base empty, which makes the paths relative to the current
  // directory.
  std::string base = folder != nullptr ? folder : "";
  if (!base.empty() && base.back() != '\\' && base.back() != '/') base += '\\';
  std::string name = a->entry.name;
  // MakeFolders splits at backslashes only, so a name with '/' has to be converted first or its
  // folders would not be made.
  for (char& c : name)
    if (c == '/') c = '\\';
  if (!MakeFolders(base, name)) return ACE_ECREATE;
  if (a->entry.IsDirectory()) {
    const std::string path = base + name;
    // MakeFolders stops at the last backslash, so the folder's own step is made here. If the name
    // ends in a backslash, the folder is there already, and the error for that is accepted.
    if (!CreateDirectoryA(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return ACE_ECREATE;
    return ACE_SUCCESS;
  }
  return WriteEntry(base + name, data);
}

UNACE_API void WINAPI ACESetPassword(HANDLE, const char*) {
  // Encrypted entries are refused when read; a password changes nothing.
}
