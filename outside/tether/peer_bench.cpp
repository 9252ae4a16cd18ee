// Prints what securing the peer port costs: IK handshakes per second (both sides, X25519
// through libgcrypt) and transport seal+open throughput at the record sizes file transfers
// and messages make. A measurement, not a test.
#include <chrono>
#include <cstdio>
#include <vector>

#include "outside/tether/peerwire.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

bool Handshake(const noise::KeyPair& is, const noise::KeyPair& rs, peerwire::Transport* a,
               peerwire::Transport* b) {
  uint8_t pre[peerwire::kPreambleSize];
  peerwire::WritePreamble(peerwire::Header{1, 2}, pre);
  const std::vector<uint8_t> pro = peerwire::Prologue(pre);
  noise::HandshakeState init, resp;
  uint8_t m1[peerwire::kMessage1Size], m2[peerwire::kMessage2Size], none[1];
  if (!init.Initialize(noise::Pattern::kIK, true, pro.data(), pro.size(), is, rs.pub) ||
      !resp.Initialize(noise::Pattern::kIK, false, pro.data(), pro.size(), rs, nullptr) ||
      init.WriteMessage(nullptr, 0, m1, sizeof(m1)) != sizeof(m1) ||
      resp.ReadMessage(m1, sizeof(m1), none, 0) != 0 || resp.WriteMessage(nullptr, 0, m2, sizeof(m2)) != sizeof(m2) ||
      init.ReadMessage(m2, sizeof(m2), none, 0) != 0)
    return false;
  noise::CipherState s1, r1, s2, r2;
  if (!init.Split(&s1, &r1) || !resp.Split(&s2, &r2)) return false;
  *a = peerwire::Transport(std::move(s1), std::move(r1));
  *b = peerwire::Transport(std::move(s2), std::move(r2));
  return true;
}

}  // namespace

int main() {
  noise::KeyPair is, rs;
  if (!noise::Generate(&is) || !noise::Generate(&rs)) return 1;
  peerwire::Transport a, b;
  int count = 0;
  auto start = Clock::now();
  while (Seconds(start) < 1.0) {
    if (!Handshake(is, rs, &a, &b)) return 1;
    ++count;
  }
  std::printf("IK handshakes (both sides): %.0f per second\n", count / Seconds(start));

  for (size_t record : {size_t(2048), size_t(16384)}) {
    if (!Handshake(is, rs, &a, &b)) return 1;
    std::vector<uint8_t> plain(record, 0x5a), sealed, opened;
    size_t bytes = 0;
    start = Clock::now();
    while (Seconds(start) < 1.0) {
      for (int i = 0; i < 64; ++i) {
        sealed.clear();
        opened.clear();
        size_t used = 0;
        if (!a.Seal(plain.data(), plain.size(), &sealed) ||
            b.Open(sealed.data(), sealed.size(), &opened, &used) != peerwire::Parse::kOk)
          return 1;
        bytes += record;
      }
    }
    std::printf("seal+open, %zu-byte records: %.1f MB/s\n", record, bytes / Seconds(start) / 1e6);
  }
  return 0;
}
