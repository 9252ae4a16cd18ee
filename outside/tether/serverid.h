// The pinned identity of a KAV server: the SHA-256 of its certificate's public key (its
// SubjectPublicKeyInfo), as a community that runs its own server writes it in KAV.ini or the
// build settings. Portable, so the parser is tested and fuzzed natively.
#pragma once
#include <cstddef>
#include <cstdint>

namespace tether {

constexpr size_t kKeyPinSize = 32;

// Takes 64 hex digits, optionally in pairs split by ':' (how openssl prints a digest), with
// blanks around. False for anything else, *pin then untouched.
bool ParseKeyPin(const char* text, uint8_t pin[kKeyPinSize]);

}  // namespace tether
