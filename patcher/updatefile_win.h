// The downloaded update, held by one handle from its first byte until it has been extracted.
// The handle shares reading only, so no other program can write, rename or delete the file in
// between: what is extracted is exactly what was verified.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

#include "patcher/acearchive_win.h"
#include "patcher/verify_win.h"

class CUpdateFile {
 public:
  CUpdateFile() = default;
  ~CUpdateFile() { Discard(); }
  CUpdateFile(const CUpdateFile&) = delete;
  CUpdateFile& operator=(const CUpdateFile&) = delete;

  // Creates (or empties) the file at path and holds it; false when it cannot be had alone.
  bool Create(const std::string& path);
  bool Write(const uint8_t* data, DWORD size);
  VerifyResult Verify(patchwire::UpdateKind kind, uint32_t build, const uint8_t signature[patchwire::kSignatureBytes],
                      const uint8_t key[64]);
  // Extracts every entry into folder while the file is still held; CAceArchive::ExtractAll's
  // count of failures, or -1 when the archive did not open.
  int Extract(CAceArchive* archive, const char* folder);
  // Lets go of the file and deletes it.
  void Discard();
  bool held() const { return handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  std::string path_;
};
