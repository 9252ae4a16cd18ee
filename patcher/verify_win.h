// Checks that an update is the publisher's: ECDSA P-256 over the statement SHA-256(archive) ||
// kind || build (proto/patch/patchwire.h), with Windows' own cryptography (CNG) and the
// publisher's public key built into the patcher. Binding the kind and build means a signed
// archive cannot be replayed as another kind or under another build than it was signed for.
#pragma once
#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "proto/patch/patchwire.h"

enum class VerifyResult { kGood, kBadSignature, kUnreadable, kNoCrypto };

// file: read from its start to its end. key: the public point as X then Y, 32 bytes each,
// big-endian.
VerifyResult VerifyUpdate(HANDLE file, patchwire::UpdateKind kind, uint32_t build,
                          const uint8_t signature[patchwire::kSignatureBytes], const uint8_t key[64]);

// The key the patcher trusts (made at build time from the publisher's public key).
const uint8_t* PublisherKey();

// The build of the program at path, read from the tag the build put in it; 0 when the file
// is missing, unreadable or carries no single tag.
uint32_t InstalledBuild(const char* path);
