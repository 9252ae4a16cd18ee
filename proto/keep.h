// Messages the server keeps for a member who is not online: the sender's request (1400) and
// the server's answer (1405), read from bytes that came over the network and are not trusted.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "proto/records.h"

namespace proto {

struct KeepRequest {
  uint32_t recipient = 0;
  uint32_t ticket = 0;
  std::string text;  // up to the first NUL or the end of the payload, never with a NUL
};

// False when the header is cut short or the text is empty. The text is not cut: whether it is
// too long is the server's to answer.
bool ReadKeepRequest(const void* data, size_t size, KeepRequest* out);
// The payload of a 1400 into out[outSize] (text without its NUL); 0 when it does not fit.
size_t WriteKeepRequest(uint32_t recipient, uint32_t ticket, const std::string& text, void* out, size_t outSize);

// False when fewer than 9 bytes arrived; bytes after them are left for later versions. A result
// this build does not know reads as kKeepFailed.
bool ReadKeepAnswer(const void* data, size_t size, KEEP_ANSWER_STRUCT* out);

}  // namespace proto
