/*
 * Derives a keyed check value from a member number and password, and tests a kept value against a
 * fresh one. Load fills key_, which Verifier and Matches read; without a key of full length
 * Verifier returns an empty string and Matches refuses everything.
 */
#include "server/signin_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstring>

#include "server/password.h"

namespace kavd {
namespace {

constexpr char kPrefix[] = "h1$";
constexpr char kLabel[] = "kavd sign-in";

}  // namespace

bool SignInCache::Load(const std::string& path, std::string* error) {
  key_.clear();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    unsigned char fresh[kKeyBytes];
    if (RAND_bytes(fresh, sizeof(fresh)) != 1) {
      *error = "no randomness for a new key";
      return false;
    }
    // O_EXCL: two nodes starting together on a shared folder must not overwrite each other.
    const int out = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out >= 0) {
      // A short write counts as a failure and removes the file, so the next start does not find a
      // truncated key.
      const bool whole = write(out, fresh, sizeof(fresh)) == static_cast<ssize_t>(sizeof(fresh));
      OPENSSL_cleanse(fresh, sizeof(fresh));
      if (close(out) != 0 || !whole) {
        unlink(path.c_str());
        *error = "cannot write " + path;
        return false;
      }
    } else if (errno != EEXIST) {
      OPENSSL_cleanse(fresh, sizeof(fresh));
      *error = "cannot create " + path + ": " + strerror(errno);
      return false;
    }
    // Read back even when just created here, so a node that lost the race takes the winner's key.
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  }
  if (fd < 0) {
    *error = "cannot read " + path + ": " + strerror(errno);
    return false;
  }
  struct stat st;
  // Any group or other permission bit refuses the file: 0640 & 077 leaves 040, while 0600 leaves
  // 0.
  if (fstat(fd, &st) != 0 || (st.st_mode & 077) != 0) {
    close(fd);
    *error = path + " must be readable by its owner only (chmod 600)";
    return false;
  }
  // One byte more than the key, so a longer file reads as 33 bytes and is refused, not cut to 32.
  char buf[kKeyBytes + 1];
  const ssize_t n = read(fd, buf, sizeof(buf));
  close(fd);
  if (n != static_cast<ssize_t>(kKeyBytes)) {
    OPENSSL_cleanse(buf, sizeof(buf));
    *error = path + " must hold exactly 32 bytes";
    return false;
  }
  key_.assign(buf, kKeyBytes);
  OPENSSL_cleanse(buf, sizeof(buf));
  return true;
}

std::string SignInCache::Verifier(uint32_t member, const std::string& password) const {
  if (!Enabled()) return {};
  unsigned char message[sizeof(kLabel) + 4 + 16];
  const size_t length = password.size() < 16 ? password.size() : 16;
  std::memcpy(message, kLabel, sizeof(kLabel));  // with its NUL: the label cannot run into the rest
  // Lowest byte first: member 258 becomes 2, 1, 0, 0.
  for (int i = 0; i < 4; ++i) message[sizeof(kLabel) + i] = static_cast<unsigned char>(member >> (8 * i));
  std::memcpy(message + sizeof(kLabel) + 4, password.data(), length);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int macLength = 0;
  const bool ok = HMAC(EVP_sha256(), key_.data(), static_cast<int>(key_.size()), message,
                       sizeof(kLabel) + 4 + length, mac, &macLength) != nullptr;
  OPENSSL_cleanse(message, sizeof(message));
  if (!ok) return {};
  static const char digits[] = "0123456789abcdef";
  std::string out = kPrefix;
  for (unsigned int i = 0; i < macLength; ++i) {
    out += digits[mac[i] >> 4];
    out += digits[mac[i] & 15];
  }
  return out;
}

bool SignInCache::Matches(const std::string& kept, uint32_t member, const std::string& password) const {
  // Verifier takes in only the first 16 bytes, so without this a longer password would match on
  // those alone.
  if (password.size() > 16) return false;
  const std::string mine = Verifier(member, password);
  // An empty result is refused before comparing, since an empty kept value would equal it.
  if (mine.empty() || kept.size() != mine.size()) return false;
  return CRYPTO_memcmp(kept.data(), mine.data(), mine.size()) == 0;
}

}  // namespace kavd
