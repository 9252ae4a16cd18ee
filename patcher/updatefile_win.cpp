/*
 * Carries one update file from download to deletion under a single handle. Create opens it, Write
 * appends each piece, Verify checks the whole, Extract unpacks it by name and Discard deletes it.
 * Extract does not look at Verify's result, so the caller must have had kGood first.
 */
#include "patcher/updatefile_win.h"

bool CUpdateFile::Create(const std::string& path) {
  Discard();
  handle_ = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle_ == INVALID_HANDLE_VALUE) return false;
  path_ = path;
  return true;
}

bool CUpdateFile::Write(const uint8_t* data, DWORD size) {
  DWORD put = 0;
  return held() && WriteFile(handle_, data, size, &put, nullptr) && put == size;
}

VerifyResult CUpdateFile::Verify(patchwire::UpdateKind kind, uint32_t build,
                                 const uint8_t signature[patchwire::kSignatureBytes], const uint8_t key[64]) {
  if (!held() || !FlushFileBuffers(handle_)) return VerifyResult::kUnreadable;
  return VerifyUpdate(handle_, kind, build, signature, key);
}

int CUpdateFile::Extract(CAceArchive* archive, const char* folder) {
  // unace.dll reads the file by name; it can, since this handle shares reading, and nothing
  // else can have changed it.
  if (!held() || !archive->Open(path_.c_str())) return -1;
  return archive->ExtractAll(folder);
}

void CUpdateFile::Discard() {
  if (!held()) return;
  // The handle does not share deletion, so DeleteFileA would fail while it is open.
  CloseHandle(handle_);
  handle_ = INVALID_HANDLE_VALUE;
  DeleteFileA(path_.c_str());
}
