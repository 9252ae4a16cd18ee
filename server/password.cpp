/*
 * Turns a password into one text that carries the values needed to check it again, and checks a
 * password against such a text. HashPassword draws a salt, derives a key and joins both in hex
 * with the iteration count. VerifyPassword takes the text apart, derives a key with the stored
 * salt and count, and compares it with the stored key. Both go through Derive, so they agree on
 * the hash function. No state is kept between calls.
 */
#include "server/password.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdlib>
#include <vector>

namespace kavd {
namespace {

constexpr char kScheme[] = "pbkdf2-sha256";
constexpr size_t kSaltBytes = 16;
constexpr size_t kKeyBytes = 32;

std::string Hex(const unsigned char* p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  s.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

// Takes digits only in the lower case Hex writes: "0a" gives 10, "0A" fails. Empty text fails too,
// so a stored hash without a salt is refused. On failure *out may hold part of the bytes.
bool Unhex(const std::string& s, std::vector<unsigned char>* out) {
  if (s.empty() || s.size() % 2 != 0) return false;
  out->clear();
  out->reserve(s.size() / 2);
  for (size_t i = 0; i < s.size(); i += 2) {
    int v = 0;
    for (size_t j = i; j < i + 2; ++j) {
      const char c = s[j];
      int d;
      if (c >= '0' && c <= '9') d = c - '0';
      else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else return false;
      v = v * 16 + d;
    }
    out->push_back(static_cast<unsigned char>(v));
  }
  return true;
}

bool Derive(const std::string& password, const unsigned char* salt, size_t saltLen, uint32_t iterations,
            unsigned char* key, size_t keyLen) {
  return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt, static_cast<int>(saltLen),
                           static_cast<int>(iterations), EVP_sha256(), static_cast<int>(keyLen), key) == 1;
}

}  // namespace

std::string HashPassword(const std::string& password, uint32_t iterations) {
  // These are the bounds VerifyPassword applies, so a text made here is not refused there for its
  // count.
  if (iterations < 1 || iterations > kMaxHashIterations) return {};
  unsigned char salt[kSaltBytes];
  unsigned char key[kKeyBytes];
  if (RAND_bytes(salt, sizeof(salt)) != 1) return {};
  if (!Derive(password, salt, sizeof(salt), iterations, key, sizeof(key))) return {};
  std::string out = std::string(kScheme) + "$" + std::to_string(iterations) + "$" + Hex(salt, sizeof(salt)) + "$" +
                    Hex(key, sizeof(key));
  OPENSSL_cleanse(key, sizeof(key));
  return out;
}

bool VerifyPassword(const std::string& password, const std::string& stored) {
  // scheme $ iterations $ salt $ key
  const size_t a = stored.find('$');
  if (a == std::string::npos || stored.compare(0, a, kScheme) != 0) return false;
  const size_t b = stored.find('$', a + 1);
  if (b == std::string::npos) return false;
  const size_t c = stored.find('$', b + 1);
  if (c == std::string::npos) return false;
  const std::string iterText = stored.substr(a + 1, b - a - 1);
  // strtoul would accept a sign or leading blanks and saturate on overflow. Digits alone, nine at
  // most (999999999), fit an unsigned long and leave it no such case.
  if (iterText.empty() || iterText.size() > 9 || iterText.find_first_not_of("0123456789") != std::string::npos)
    return false;
  const unsigned long iterations = std::strtoul(iterText.c_str(), nullptr, 10);
  if (iterations < 1 || iterations > kMaxHashIterations) return false;
  std::vector<unsigned char> salt, want;
  if (!Unhex(stored.substr(b + 1, c - b - 1), &salt) || !Unhex(stored.substr(c + 1), &want)) return false;
  // The comparison below reads kKeyBytes from want, so a shorter key must not get that far.
  if (want.size() != kKeyBytes) return false;
  unsigned char key[kKeyBytes];
  if (!Derive(password, salt.data(), salt.size(), static_cast<uint32_t>(iterations), key, sizeof(key))) return false;
  const bool same = CRYPTO_memcmp(key, want.data(), kKeyBytes) == 0;
  OPENSSL_cleanse(key, sizeof(key));
  return same;
}

void Wipe(std::string* secret) {
  if (!secret->empty()) OPENSSL_cleanse(&(*secret)[0], secret->size());
  secret->clear();
}

}  // namespace kavd
