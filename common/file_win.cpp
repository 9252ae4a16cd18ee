/*
 * Wraps one Windows file handle that the object owns. The public open methods go through Open,
 * which closes the former file first. A failed open leaves INVALID_HANDLE_VALUE, which Seek, Read
 * and Write refuse just like null.
 */
#include "common/file_win.h"

CFile::~CFile() { Close(); }

void CFile::Close() {
  // An invalid handle is left by a failed open; only real handles are closed.
  if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  handle_ = nullptr;
}

bool CFile::Open(const char* path, DWORD disposition) {
  Close();
  handle_ = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        nullptr, disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN,
                        nullptr);
  return handle_ != INVALID_HANDLE_VALUE;
}

// An existing file is emptied, not refused.
bool CFile::CreateNew(const char* path) { return Open(path, CREATE_ALWAYS); }

bool CFile::OpenExisting(const char* path) { return Open(path, OPEN_EXISTING); }

bool CFile::OpenForAppend(const char* path) {
  if (!Open(path, OPEN_ALWAYS)) return false;
  // Moves to the end once; a later Seek changes where writes go.
  return Seek(0, kEnd);
}

// A directory of that name counts too.
bool CFile::Exists(const char* path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

bool CFile::Seek(long distance, int origin) {
  if (handle_ == nullptr || handle_ == INVALID_HANDLE_VALUE) return false;
  // INVALID_SET_FILE_POINTER can also be the valid low half of a position, so only a last error
  // set after this reset marks failure.
  SetLastError(NO_ERROR);
  DWORD r = SetFilePointer(handle_, distance, nullptr, static_cast<DWORD>(origin));
  return !(r == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR);
}

unsigned long CFile::Read(void* buffer, unsigned long count) {
  if (handle_ == nullptr || handle_ == INVALID_HANDLE_VALUE || count == 0) return 0;
  DWORD got = 0;
  if (!ReadFile(handle_, buffer, count, &got, nullptr)) return 0;
  return got;
}

unsigned long CFile::Write(const void* buffer, unsigned long count) {
  if (handle_ == nullptr || handle_ == INVALID_HANDLE_VALUE || count == 0) return 0;
  DWORD put = 0;
  if (!WriteFile(handle_, buffer, count, &put, nullptr)) return 0;
  return put;
}
