// Checks that an update archive is the publisher's: ECDSA P-256 over the file's SHA-256, with
// Windows' own cryptography (CNG) and the publisher's public key built into the patcher.
#pragma once
#include <cstddef>
#include <cstdint>

#include "proto/patch/patchwire.h"

enum class VerifyResult { kGood, kBadSignature, kUnreadable, kNoCrypto };

// key: the public point as X then Y, 32 bytes each, big-endian.
VerifyResult VerifyFile(const char* path, const uint8_t signature[patchwire::kSignatureBytes],
                        const uint8_t key[64]);

// The key the patcher trusts (made at build time from the publisher's public key).
const uint8_t* PublisherKey();
