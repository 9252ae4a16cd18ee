/*
 * Decides whether a page's entries are accepted and reads the member number from a server's
 * answer. Both account checks go through CheckPasswords and differ in the too-short text they give
 * it. The messages returned are constants, so the caller must not free them.
 */
#include "wizards/signup_rules.h"

#include <cstring>

#include "proto/text.h"
#include "proto/bytes.h"

namespace enrol {

const char* const kPasswordsDiffer = "Your passwords do not match.";
const char* const kNewPasswordShort = "Your passwords needs to be at least 4 characters.";
const char* const kExistingPasswordShort = "Your password needs to be at least 4 characters.";
const char* const kZipAndAreaMissing = "Please fill in the Zip Code and Area Code.";

namespace {

const char* CheckPasswords(const char* password, const char* verify, const char* tooShort) {
  // Comes before the length, so "abc" with "abd" is reported as a mismatch.
  if (!kav::EqualsNoCase(password, verify)) return kPasswordsDiffer;
  if (std::strlen(password) < static_cast<size_t>(kMinPassword)) return tooShort;
  return nullptr;
}

}  // namespace

const char* CheckNewAccount(const char* password, const char* verify, int32_t zipCode,
                            int16_t areaCode) {
  if (const char* refused = CheckPasswords(password, verify, kNewPasswordShort)) return refused;
  // The area code arrives already cut to 16 bits: 65536 has become 0 and counts as missing, while
  // 70000 has become 4464 and passes.
  if (zipCode == 0 || areaCode == 0) return kZipAndAreaMissing;
  return nullptr;
}

const char* CheckExistingAccount(const char* password, const char* verify) {
  return CheckPasswords(password, verify, kExistingPasswordShort);
}

int16_t Cut16(int32_t value) {
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(value) & 0xFFFFu));
}

uint32_t ReplyNumber(const PACKET_DATA& packet) {
  // The stated length may exceed the payload array, so the smaller of the two bounds the read.
  const size_t held = packet.length < sizeof(packet.payload) ? packet.length : sizeof(packet.payload);
  proto::Reader r(packet.payload, held);
  const uint32_t number = r.u32();
  return r.failed() ? 0 : number;
}

}  // namespace enrol
