// Thin wrapper over one open file: shared read/write access, sequential hint, results as
// counts or bools (failures are never reported from here).
#pragma once
#include <windows.h>

class CFile {
 public:
  enum Origin { kBegin = FILE_BEGIN, kCurrent = FILE_CURRENT, kEnd = FILE_END };

  CFile() = default;
  CFile(const CFile&) = delete;
  CFile& operator=(const CFile&) = delete;
  virtual ~CFile();

  bool CreateNew(const char* path);
  bool OpenExisting(const char* path);
  bool OpenForAppend(const char* path);
  static bool Exists(const char* path);
  bool Seek(long distance, int origin);
  // Bytes read; 0 on failure or at end of file.
  unsigned long Read(void* buffer, unsigned long count);
  // Bytes written; 0 on failure.
  unsigned long Write(const void* buffer, unsigned long count);
  void Close();
  HANDLE Handle() const { return handle_; }

 private:
  bool Open(const char* path, DWORD disposition);
  HANDLE handle_ = nullptr;
};
