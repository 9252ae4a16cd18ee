#include "client/password.h"

#include <windows.h>
#include <wincrypt.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/ini.h"
#include "proto/text.h"

namespace {
// Marks a protected value; the rest is the hex of the protected blob.
constexpr char kPrefix[] = "dp1:";
constexpr size_t kPrefixLength = sizeof(kPrefix) - 1;
// Binds the blob to this use, so another program's protected data cannot be passed off here.
constexpr char kPurpose[] = "KAV member password";

DATA_BLOB Purpose() {
  DATA_BLOB b;
  b.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(kPurpose));
  b.cbData = sizeof(kPurpose) - 1;
  return b;
}
}  // namespace

bool ProtectText(const char* plain, char* stored, int size) {
  if (plain == nullptr || stored == nullptr || size <= 0) return false;
  DATA_BLOB in;
  in.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(plain));
  in.cbData = static_cast<DWORD>(std::strlen(plain));
  DATA_BLOB purpose = Purpose();
  DATA_BLOB out = {};
  if (!CryptProtectData(&in, L"KAV", &purpose, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) return false;
  const std::string text = kPrefix + kav::HexEncode(out.pbData, out.cbData);
  LocalFree(out.pbData);
  if (text.size() + 1 > static_cast<size_t>(size)) return false;
  std::memcpy(stored, text.c_str(), text.size() + 1);
  return true;
}

bool UnprotectText(const char* stored, char* plain, int size) {
  if (stored == nullptr || plain == nullptr || size <= 0) return false;
  if (std::strncmp(stored, kPrefix, kPrefixLength) != 0) return false;
  std::vector<uint8_t> blob;
  if (!kav::HexDecode(stored + kPrefixLength, &blob) || blob.empty()) return false;
  DATA_BLOB in;
  in.pbData = blob.data();
  in.cbData = static_cast<DWORD>(blob.size());
  DATA_BLOB purpose = Purpose();
  DATA_BLOB out = {};
  if (!CryptUnprotectData(&in, nullptr, &purpose, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) return false;
  std::string text(reinterpret_cast<const char*>(out.pbData), out.cbData);
  SecureZeroMemory(out.pbData, out.cbData);
  LocalFree(out.pbData);
  kav::CopyText(plain, static_cast<size_t>(size), text.c_str());
  SecureZeroMemory(&text[0], text.size());
  return true;
}

bool ReadPassword(CIni& ini, char* buffer, int size, bool* wasPlain) {
  if (wasPlain != nullptr) *wasPlain = false;
  char stored[1024];
  if (!ini.GetString("User", "PW", stored, sizeof(stored))) return false;
  if (std::strncmp(stored, kPrefix, kPrefixLength) == 0 && std::strlen(stored) > 12) {
    // Protected, but not for this user here (copied settings): as good as no password.
    const bool ok = UnprotectText(stored, buffer, size);
    if (!ok) buffer[0] = '\0';
    return ok;
  }
  // Not our protected form: a password stored in plain text by an earlier version.
  if (wasPlain != nullptr) *wasPlain = true;
  kav::CopyText(buffer, static_cast<size_t>(size), stored);
  SecureZeroMemory(stored, sizeof(stored));
  return true;
}

bool WritePassword(CIni& ini, const char* password) {
  char stored[1024];
  if (!ProtectText(password, stored, sizeof(stored))) return false;
  return ini.SetString("User", "PW", stored);
}
