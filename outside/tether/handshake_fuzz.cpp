// The event service's reading of a stranger's IK message 1 under fixed keys: any bytes must
// be refused or read, never read past. Input: preamble bytes then the message.
#include <cstdint>
#include <vector>

#include "outside/tether/peerwire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static noise::KeyPair responder;
  static const bool keyed = [] {
    uint8_t priv[noise::kKeySize];
    for (size_t i = 0; i < sizeof(priv); ++i) priv[i] = static_cast<uint8_t>(i * 7 + 1);
    return noise::FromPrivate(priv, &responder);
  }();
  if (!keyed) return 0;
  peerwire::Header h;
  if (peerwire::ReadPreamble(data, size, &h) != peerwire::Parse::kOk) return 0;
  const uint8_t* body = nullptr;
  size_t n = 0, span = 0;
  if (peerwire::ReadRecord(data + peerwire::kPreambleSize, size - peerwire::kPreambleSize,
                           peerwire::kMessage1Size, &body, &n, &span) != peerwire::Parse::kOk)
    return 0;
  const std::vector<uint8_t> prologue = peerwire::Prologue(data);
  noise::HandshakeState hs;
  if (!hs.Initialize(noise::Pattern::kIK, false, prologue.data(), prologue.size(), responder, nullptr)) return 0;
  uint8_t payload[peerwire::kMessage1Size];
  hs.ReadMessage(body, n, payload, sizeof(payload));
  return 0;
}
