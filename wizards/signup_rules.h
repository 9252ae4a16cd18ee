// The registration wizard's rules that need no window: what its pages accept and how the
// server's answer is read. Portable, so the rules are also checked natively.
#pragma once
#include <cstdint>

#include "proto/packet.h"

namespace enrol {

// The texts the pages show when they refuse to be left.
extern const char* const kPasswordsDiffer;      // "Your passwords do not match."
extern const char* const kNewPasswordShort;     // required details page
extern const char* const kExistingPasswordShort;  // existing-account page
extern const char* const kZipAndAreaMissing;

// The shortest password either page accepts.
constexpr int kMinPassword = 4;

// Required details: null when the page may be left, else the message to show.
// Passwords compare without regard to letter case; the checks run in the page's order.
const char* CheckNewAccount(const char* password, const char* verify, int32_t zipCode,
                            int16_t areaCode);

// Existing account: the same password checks with the page's own wording.
const char* CheckExistingAccount(const char* password, const char* verify);

// A decimal value kept in a 16-bit record field keeps only its low 16 bits.
int16_t Cut16(int32_t value);

// The member number in the server's answer to a signup: the first four payload bytes,
// little-endian. An answer too short to hold them counts as a refusal (0).
uint32_t ReplyNumber(const PACKET_DATA& packet);

}  // namespace enrol
