// libFuzzer target over the kept-message packets: a request the reader accepts must write back
// to the bytes it came from (up to the text's end), and an answer must read within its 9 bytes.
#include <cstdlib>
#include <cstring>

#include "proto/keep.h"
#include "proto/wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  proto::KeepRequest request;
  if (proto::ReadKeepRequest(data, size, &request)) {
    if (request.text.empty() || request.text.find('\0') != std::string::npos) std::abort();
    uint8_t again[wire::kMaxFrame * 4];
    const size_t n = proto::WriteKeepRequest(request.recipient, request.ticket, request.text, again, sizeof(again));
    if (size <= sizeof(again) && (n != 8 + request.text.size() || std::memcmp(again, data, n) != 0)) std::abort();
  }
  KEEP_ANSWER_STRUCT answer;
  const bool read = proto::ReadKeepAnswer(data, size, &answer);
  if (read != (size >= sizeof(answer)) || answer.result > kKeepFailed) std::abort();
  return 0;
}
