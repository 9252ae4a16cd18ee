#include "patcher/verify_win.h"

#include <windows.h>
#include <bcrypt.h>

#include <vector>

#include "patcher/publisher_key.h"

namespace {

bool Ok(NTSTATUS s) { return s >= 0; }

// The file's SHA-256, read in chunks.
bool HashFile(const char* path, uint8_t digest[32]) {
  HANDLE f = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  BCRYPT_ALG_HANDLE alg = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  bool ok = Ok(BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) &&
            Ok(BCryptCreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0));
  std::vector<uint8_t> chunk(64 * 1024);
  while (ok) {
    DWORD got = 0;
    if (!ReadFile(f, chunk.data(), static_cast<DWORD>(chunk.size()), &got, nullptr)) {
      ok = false;
      break;
    }
    if (got == 0) break;
    ok = Ok(BCryptHashData(hash, chunk.data(), got, 0));
  }
  ok = ok && Ok(BCryptFinishHash(hash, digest, 32, 0));
  if (hash) BCryptDestroyHash(hash);
  if (alg) BCryptCloseAlgorithmProvider(alg, 0);
  CloseHandle(f);
  return ok;
}

}  // namespace

VerifyResult VerifyFile(const char* path, const uint8_t signature[patchwire::kSignatureBytes], const uint8_t key[64]) {
  uint8_t digest[32];
  if (!HashFile(path, digest)) return VerifyResult::kUnreadable;

  BCRYPT_ALG_HANDLE alg = nullptr;
  if (!Ok(BCryptOpenAlgorithmProvider(&alg, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0))) return VerifyResult::kNoCrypto;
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
    result = Ok(s) ? VerifyResult::kGood : VerifyResult::kBadSignature;
    BCryptDestroyKey(handle);
  }
  BCryptCloseAlgorithmProvider(alg, 0);
  return result;
}

const uint8_t* PublisherKey() { return kPublisherKey; }
