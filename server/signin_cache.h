// Quick sign-in checks, so a restart of every node does not leave thousands of members waiting
// for the slow password hash one after another.
//
// After a full password check succeeds, the server keeps HMAC-SHA256(key, member, password) for
// that member in the database for a while (--signin-cache-days). The next sign-in with the same
// password matches it in microseconds; anything else falls back to the full check. The key is
// not in the database but in its own file beside each node (--signin-key-file), so a stolen
// database gives an attacker only the slow hashes: without the key the kept checks cannot be
// tested against any guess.
#pragma once
#include <cstdint>
#include <string>

namespace kavd {

class SignInCache {
 public:
  static constexpr size_t kKeyBytes = 32;

  // Reads the key file; creates it (mode 0600, fresh random key) when it does not exist.
  bool Load(const std::string& path, std::string* error);
  void SetKey(const std::string& key) { key_ = key; }
  const std::string& Key() const { return key_; }
  bool Enabled() const { return key_.size() == kKeyBytes; }

  // "h1$<hex>"; empty when disabled.
  std::string Verifier(uint32_t member, const std::string& password) const;
  // Constant-time comparison against a kept check; false for anything malformed.
  bool Matches(const std::string& kept, uint32_t member, const std::string& password) const;

 private:
  std::string key_;
};

}  // namespace kavd
