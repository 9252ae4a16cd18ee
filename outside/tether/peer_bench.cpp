// Prints what securing the peer port costs: IK handshakes per second (both sides, X25519
// through libgcrypt), transport seal+open throughput at the record sizes file transfers and
// messages make, and a stream over a local socket pair written in 2 KiB pieces (a file
// transfer's frames) in clear and sealed, with the sealed rate as a share of the plain one.
// A measurement, not a test.
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "outside/tether/peerwire.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// Plays both sides in one thread by handing the message buffers across directly, so no socket time
// is counted. The outputs are assigned only after both splits succeed; on false, a and b keep what
// they held.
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
  // The first state of each split sends and the second receives, so what a seals, b can open, and
  // the reverse.
  noise::CipherState s1, r1, s2, r2;
  if (!init.Split(&s1, &r1) || !resp.Split(&s2, &r2)) return false;
  *a = peerwire::Transport(std::move(s1), std::move(r1));
  *b = peerwire::Transport(std::move(s2), std::move(r2));
  return true;
}

// A stream socket may take fewer bytes than offered, so the rest is offered again until all have
// gone. Any result of zero or below counts as failure.
bool WriteAll(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    const ssize_t w = write(fd, p, n);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// MB/s of `total` bytes written in `piece`-byte writes and read back, sealed or not.
double Stream(size_t total, size_t piece, peerwire::Transport* sender, peerwire::Transport* receiver) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
  const auto start = Clock::now();
  // Writing needs its own thread: a socket pair buffers far less than the total, so a single
  // thread would block in write before it ever came to read. Capturing by reference holds because
  // the thread is joined before this function returns.
  std::thread writer([&] {
    std::vector<uint8_t> plain(piece, 0x33), sealed;
    for (size_t sent = 0; sent < total; sent += piece) {
      sealed.clear();
      if (sender != nullptr) {
        if (!sender->Seal(plain.data(), plain.size(), &sealed) || !WriteAll(fds[0], sealed.data(), sealed.size())) break;
      } else if (!WriteAll(fds[0], plain.data(), plain.size())) {
        break;
      }
    }
    // Closing this end is what gives the reader its end of stream, also after a failed write;
    // without it the read loop would wait forever.
    close(fds[0]);
  });
  std::vector<uint8_t> buf, opened;
  size_t got = 0;
  uint8_t chunk[65536];
  for (;;) {
    const ssize_t r = read(fds[1], chunk, sizeof(chunk));
    if (r <= 0) break;
    if (receiver == nullptr) {
      got += static_cast<size_t>(r);
      continue;
    }
    // Reads do not stop at record boundaries. Whole records are opened from the front, and an
    // incomplete tail stays in buf until the next read completes it.
    buf.insert(buf.end(), chunk, chunk + r);
    size_t at = 0, used = 0;
    opened.clear();
    while (receiver->Open(buf.data() + at, buf.size() - at, &opened, &used) == peerwire::Parse::kOk) at += used;
    // Counted once per read, after several Opens, so this relies on Open appending to opened.
    // Plain bytes are counted, which keeps the sealed rate comparable with the clear one.
    got += opened.size();
    buf.erase(buf.begin(), buf.begin() + static_cast<long>(at));
  }
  writer.join();
  close(fds[1]);
  // The writer sends whole pieces, so total must be a multiple of piece or the count never
  // matches: 256 MiB in 2048-byte pieces is exactly 131072 writes. A stream cut short gives 0
  // instead of a misleading rate.
  return got == total ? total / Seconds(start) / 1e6 : 0;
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
      // The clock is read once per 64 records, 131072 bytes at the smaller size, to keep its cost
      // out of the figure. Each Seal is followed by its Open, so both nonce counters stay in step.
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

  const size_t total = 256u << 20;
  const double plain = Stream(total, 2048, nullptr, nullptr);
  if (!Handshake(is, rs, &a, &b)) return 1;
  const double sealed = Stream(total, 2048, &a, &b);
  std::printf("stream in 2 KiB writes: plain %.1f MB/s, sealed %.1f MB/s (%.0f %%)\n", plain, sealed,
              plain > 0 ? 100 * sealed / plain : 0);
  return 0;
}
