// The secured wire's parsers on bytes from the network: the preamble, a datagram and a
// stream of transport records under a session with fixed keys.
#include <cstdint>
#include <vector>

#include "outside/tether/peerwire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  peerwire::Header h;
  peerwire::ReadPreamble(data, size, &h);

  static noise::KeyPair own, sender;
  static const bool keyed = [] {
    uint8_t a[noise::kKeySize], b[noise::kKeySize];
    for (size_t i = 0; i < sizeof(a); ++i) {
      a[i] = static_cast<uint8_t>(i + 1);
      b[i] = static_cast<uint8_t>(200 - i);
    }
    return noise::FromPrivate(a, &own) && noise::FromPrivate(b, &sender);
  }();
  if (!keyed) return 0;
  peerwire::Datagram d;
  if (peerwire::ReadDatagram(data, size, &d)) {
    uint64_t counter = 0;
    uint8_t ping[peerwire::kPingPlain];
    peerwire::OpenDatagram(d, own, sender.pub, &counter, ping);
  }

  uint8_t key[noise::kKeySize] = {1};
  noise::CipherState send, receive;
  send.InitializeKey(key);
  receive.InitializeKey(key);
  peerwire::Transport t(std::move(send), std::move(receive));
  std::vector<uint8_t> plain;
  size_t at = 0, used = 0;
  while (at < size && t.Open(data + at, size - at, &plain, &used) == peerwire::Parse::kOk) at += used;
  return 0;
}
