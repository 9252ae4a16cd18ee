/*
 * Reads and writes the kept-message payloads with Reader and Writer, testing for failure once
 * after a run of fields. Both readers clear their output first, so an old value never survives a
 * refused payload.
 */
#include "proto/keep.h"

#include <cstring>

#include "proto/bytes.h"

namespace proto {

bool ReadKeepRequest(const void* data, size_t size, KeepRequest* out) {
  *out = KeepRequest();
  Reader r(data, size);
  out->recipient = r.u32();
  out->ticket = r.u32();
  // Eight header bytes and nothing more is refused here, before the text is searched.
  if (r.failed() || r.left() == 0) return false;
  const char* text = reinterpret_cast<const char*>(r.here());
  const void* nul = std::memchr(text, 0, r.left());
  out->text.assign(text, nul ? static_cast<size_t>(static_cast<const char*>(nul) - text) : r.left());
  return !out->text.empty();
}

size_t WriteKeepRequest(uint32_t recipient, uint32_t ticket, const std::string& text, void* out, size_t outSize) {
  Writer w(out, outSize);
  w.u32(recipient);
  w.u32(ticket);
  w.bytes(text.data(), text.size());
  return w.failed() ? 0 : w.size();
}

bool ReadKeepAnswer(const void* data, size_t size, KEEP_ANSWER_STRUCT* out) {
  *out = KEEP_ANSWER_STRUCT{};
  Reader r(data, size);
  out->ticket = r.u32();
  out->recipient = r.u32();
  out->result = r.u8();
  // The ticket and recipient may already be filled when the result byte is missing, so all of it
  // is cleared again.
  if (r.failed()) {
    *out = KEEP_ANSWER_STRUCT{};
    return false;
  }
  if (out->result > kKeepFailed) out->result = kKeepFailed;
  return true;
}

}  // namespace proto
