/*
 * Decides whether a downloaded file carries the publisher's signature, and reads the build number
 * out of an installed program. VerifyUpdate hashes the file, puts that digest with the kind and
 * build into a statement, hashes the statement and checks the signature over this second digest.
 * InstalledBuild shares no state with that check: it loads a whole file into memory and searches
 * it for the tag.
 */
#include "patcher/verify_win.h"

#include <windows.h>
#include <bcrypt.h>

#include <vector>

#include "patcher/publisher_key.h"
#include "proto/patch/buildtag.h"

namespace {

// NTSTATUS is signed: error and warning codes are negative, success and informational codes are
// not.
bool Ok(NTSTATUS s) { return s >= 0; }

// SHA-256 through CNG, fed in pieces.
class Sha256 {
 public:
  Sha256() {
    ok_ = Ok(BCryptOpenAlgorithmProvider(&alg_, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) &&
          Ok(BCryptCreateHash(alg_, &hash_, nullptr, 0, nullptr, 0, 0));
  }
  ~Sha256() {
    // The hash object must go before the provider it was made from.
    if (hash_) BCryptDestroyHash(hash_);
    if (alg_) BCryptCloseAlgorithmProvider(alg_, 0);
  }
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void Add(const uint8_t* data, size_t size) {
    // A failure sticks in ok_ and turns later calls into no-ops, so callers need to test only
    // Finish.
    ok_ = ok_ && Ok(BCryptHashData(hash_, const_cast<uint8_t*>(data), static_cast<ULONG>(size), 0));
  }
  bool Finish(uint8_t digest[32]) { return ok_ && Ok(BCryptFinishHash(hash_, digest, 32, 0)); }

 private:
  BCRYPT_ALG_HANDLE alg_ = nullptr;
  BCRYPT_HASH_HANDLE hash_ = nullptr;
  bool ok_ = false;
};

// The file's SHA-256 from its first byte, read in chunks through the handle given.
bool HashFile(HANDLE f, uint8_t digest[32]) {
  LARGE_INTEGER zero = {};
  if (!SetFilePointerEx(f, zero, nullptr, FILE_BEGIN)) return false;
  Sha256 sha;
  std::vector<uint8_t> chunk(64 * 1024);
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(f, chunk.data(), static_cast<DWORD>(chunk.size()), &got, nullptr)) return false;
    // A successful read of zero bytes is how ReadFile reports the end of the file.
    if (got == 0) break;
    sha.Add(chunk.data(), got);
  }
  return sha.Finish(digest);
}

}  // namespace

VerifyResult VerifyUpdate(HANDLE file, patchwire::UpdateKind kind, uint32_t build,
                          const uint8_t signature[patchwire::kSignatureBytes], const uint8_t key[64]) {
  uint8_t archive[32], digest[32];
  if (file == INVALID_HANDLE_VALUE || !HashFile(file, archive)) return VerifyResult::kUnreadable;
  const auto statement = patchwire::Statement(archive, kind, build);
  Sha256 sha;
  sha.Add(statement.data(), statement.size());
  if (!sha.Finish(digest)) return VerifyResult::kNoCrypto;

  BCRYPT_ALG_HANDLE alg = nullptr;
  if (!Ok(BCryptOpenAlgorithmProvider(&alg, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0))) return VerifyResult::kNoCrypto;
  // CNG takes the key as one block, the header followed directly by X and Y: 8 + 64 = 72 bytes.
  std::vector<uint8_t> blob(sizeof(BCRYPT_ECCKEY_BLOB) + 64);
  BCRYPT_ECCKEY_BLOB header = {};
  header.dwMagic = BCRYPT_ECDSA_PUBLIC_P256_MAGIC;
  header.cbKey = 32;
  CopyMemory(blob.data(), &header, sizeof header);
  CopyMemory(blob.data() + sizeof header, key, 64);
  BCRYPT_KEY_HANDLE handle = nullptr;
  VerifyResult result = VerifyResult::kNoCrypto;
  if (Ok(BCryptImportKeyPair(alg, nullptr, BCRYPT_ECCPUBLIC_BLOB, &handle, blob.data(),
                             static_cast<ULONG>(blob.size()), 0))) {
    const NTSTATUS s = BCryptVerifySignature(handle, nullptr, digest, sizeof digest,
                                             const_cast<uint8_t*>(signature), patchwire::kSignatureBytes, 0);
    // Every failing status counts as a bad signature; kNoCrypto is left for a key that could not
    // be imported.
    result = Ok(s) ? VerifyResult::kGood : VerifyResult::kBadSignature;
    BCryptDestroyKey(handle);
  }
  BCryptCloseAlgorithmProvider(alg, 0);
  return result;
}

const uint8_t* PublisherKey() { return kPublisherKey; }

uint32_t InstalledBuild(const char* path) {
  HANDLE f = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (f == INVALID_HANDLE_VALUE) return 0;
  LARGE_INTEGER size = {};
  std::vector<uint8_t> bytes;
  bool ok = GetFileSizeEx(f, &size) && size.QuadPart <= static_cast<LONGLONG>(patchwire::kMaxUpdateBytes);
  if (ok) bytes.resize(static_cast<size_t>(size.QuadPart));
  size_t at = 0;
  while (ok && at < bytes.size()) {
    DWORD got = 0;
    // ReadFile may return less than asked, so the loop goes on from at. Zero bytes before the
    // buffer is full means the file ended early, and counts as a failure instead of looping for
    // ever.
    ok = ReadFile(f, bytes.data() + at, static_cast<DWORD>(bytes.size() - at), &got, nullptr) && got > 0;
    at += got;
  }
  CloseHandle(f);
  uint32_t build = 0;
  if (!ok || patchwire::FindBuildTag(bytes.data(), bytes.size(), &build) != patchwire::TagResult::kFound) return 0;
  return build;
}
