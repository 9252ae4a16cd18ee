// What the message windows show and accept, without any window: the text of a received
// event record, the names of members, the KAV# the member types and the meaning of a peer's
// answer. Portable, so it runs under the sanitizers and the fuzzer.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "proto/records.h"

namespace courier {

// Bytes a peer's answer to a message has when it is the away text, and when it is the bare
// acknowledgement.
constexpr size_t kAwayAnswerSize = 250;
constexpr size_t kAckAnswerSize = 1;

// The payload as a multi-line edit shows it: at most `length` bytes, ending at the first
// NUL; control characters other than tab and line breaks become spaces; every line break
// (CR, LF or CR LF) becomes CR LF. Never reads payload[length] or beyond.
std::string DisplayText(const uint8_t* payload, size_t length);

// DisplayText of the record's payload: reads the 16-byte header and then at most `length`
// payload bytes. A null record gives "".
std::string EventText(const void* record);

// The member's nickname made fit for display (within its 21 bytes, controls removed), or
// the KAV# in decimal when the nickname is empty.
std::string WhoName(const USER_INFO_STRUCT& user);
// "Nick (KAV# 1234)", or "KAV# 1234" when the nickname is empty; the nickname alone for
// sender 0, the server.
std::string WhoLine(const USER_INFO_STRUCT& user);

// A KAV# as the member types it: decimal digits, blanks around them allowed, 1 to
// 4294967295. False for anything else.
bool ParseMemberNumber(const char* text, uint32_t* number);

enum class Answer { kAway, kDelivered, kNone };
// The meaning of the bytes a peer sent back after the message (the count it sent before
// closing, or before the wait ran out).
Answer ClassifyAnswer(size_t received);

// What the compose window says when the server has answered a message it was asked to keep
// for `who` (a kKeep* result; any other value reads as not stored).
std::string KeptText(uint8_t result, const std::string& who, uint32_t number);

}  // namespace courier
