// Password storage: PBKDF2-HMAC-SHA256 with a random salt, kept as one text
// "pbkdf2-sha256$<iterations>$<salt hex>$<key hex>" so the cost can be raised later
// without breaking the hashes already stored.
#pragma once
#include <cstdint>
#include <string>

namespace kavd {

constexpr uint32_t kDefaultHashIterations = 600000;
// A stored hash may not ask for more work than this, so a damaged row cannot stall the server.
constexpr uint32_t kMaxHashIterations = 10000000;

// Empty on failure (no randomness available).
std::string HashPassword(const std::string& password, uint32_t iterations);

// Constant-time comparison of the derived key; false for any malformed stored text.
bool VerifyPassword(const std::string& password, const std::string& stored);

// Overwrites a string that held a secret before it is released.
void Wipe(std::string* secret);

}  // namespace kavd
