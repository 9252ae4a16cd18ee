// unace.dll: archive extraction through five calls and two records, the contract the patcher
// relies on. Entries are checked (name, size, CRC) before a byte reaches the target folder.
#pragma once
#include <windows.h>

#include <cstddef>
#include <cstdint>

#ifdef UNACE_BUILD
// Exported through unace.def alone, so that i686 carries the plain names only.
#define UNACE_API extern "C"
#else
#define UNACE_API extern "C" __declspec(dllimport)
#endif

enum : uint32_t {
  ACE_OPEN_LIST = 0,
  ACE_OPEN_EXTRACT = 1,
};
enum : int {
  ACE_SKIP = 0,
  ACE_TEST = 1,
  ACE_EXTRACT = 2,
};

// Results of the calls (0 is success).
enum : int {
  ACE_SUCCESS = 0,
  ACE_END_ARCHIVE = 10,
  ACE_BAD_DATA = 12,       // a CRC does not match or the compressed data does not decode
  ACE_BAD_ARCHIVE = 13,    // not an ACE archive, or a header is broken or cut short
  ACE_UNKNOWN_FORMAT = 14, // solid, encrypted, split or an unknown method
  ACE_EOPEN = 15,          // the archive cannot be read
  ACE_ECREATE = 16,        // the target file or folder cannot be made
  ACE_EWRITE = 19,
  ACE_BAD_NAME = 20,       // the entry would land outside the folder or on a device
  ACE_TOO_LARGE = 21,
  ACE_BAD_HANDLE = 22,
  ACE_NO_ENTRY = 23,       // ACEProcessFile with no entry read
};

#pragma pack(push, 1)
// Given to ACEOpenArchive, zeroed: the archive's name and the mode; the result comes back in
// the third 32-bit field (on 32-bit Windows).
struct ACEOpenArchiveData {
  const char* ArcName;
  uint32_t OpenMode;
  uint32_t OpenResult;
  char Reserved[96];
};
// Filled by ACEReadHeader: the entry's name (NUL-terminated) at byte 260.
struct ACEHeaderData {
  char ArcName[260];
  char FileName[260];
  uint32_t Flags;
  uint32_t PackSize;
  uint32_t UnpSize;
  uint32_t HostOS;
  uint32_t FileCRC;
  uint32_t FileTime;
  uint32_t UnpVer;
  uint32_t Method;
  uint32_t FileAttr;
  uint32_t Reserved[3];
};
#pragma pack(pop)
static_assert(sizeof(ACEHeaderData) == 568, "header record");
static_assert(offsetof(ACEHeaderData, FileName) == 260, "entry name");
static_assert(sizeof(ACEOpenArchiveData) >= 95, "open record");
#if !defined(_WIN64)
static_assert(offsetof(ACEOpenArchiveData, OpenResult) == 8, "third 32-bit field");
#endif

UNACE_API HANDLE WINAPI ACEOpenArchive(ACEOpenArchiveData* data);
UNACE_API int WINAPI ACECloseArchive(HANDLE archive);
UNACE_API int WINAPI ACEReadHeader(HANDLE archive, ACEHeaderData* header);
UNACE_API int WINAPI ACEProcessFile(HANDLE archive, int operation, const char* folder);
UNACE_API void WINAPI ACESetPassword(HANDLE archive, const char* password);

typedef HANDLE(WINAPI* ACEOpenArchiveFn)(ACEOpenArchiveData*);
typedef int(WINAPI* ACECloseArchiveFn)(HANDLE);
typedef int(WINAPI* ACEReadHeaderFn)(HANDLE, ACEHeaderData*);
typedef int(WINAPI* ACEProcessFileFn)(HANDLE, int, const char*);
typedef void(WINAPI* ACESetPasswordFn)(HANDLE, const char*);
