// The peer port's secured layouts: see peerwire.h.
#include "outside/tether/peerwire.h"

#include <cstring>

#include "proto/bytes.h"

namespace peerwire {

namespace {

constexpr char kLabel[] = "KAV peer session 1";

// Numbers go out low byte first whatever the machine's own order: from = 0x01020304 is written as
// 04 03 02 01 at out[5] to out[8].
void WriteHeader(const uint8_t magic[4], const Header& h, uint8_t* out) {
  std::memcpy(out, magic, 4);
  out[4] = kVersion;
  for (int i = 0; i < 4; ++i) {
    out[5 + i] = static_cast<uint8_t>(h.from >> (8 * i));
    out[9 + i] = static_cast<uint8_t>(h.to >> (8 * i));
  }
}

Parse ReadHeader(const uint8_t magic[4], const uint8_t* buf, size_t fill, Header* h) {
  // Magic and version are checked as far as they have arrived, so a wrong first byte is kBad at
  // once instead of waiting for 13 bytes. With nothing in yet the answer is kNeedMore.
  const size_t look = fill < 5 ? fill : 5;
  for (size_t i = 0; i < look; ++i)
    if (buf[i] != (i < 4 ? magic[i] : kVersion)) return Parse::kBad;
  if (fill < kPreambleSize) return Parse::kNeedMore;
  proto::Reader r(buf + 5, 8);
  h->from = r.u32();
  h->to = r.u32();
  return r.failed() ? Parse::kBad : Parse::kOk;
}

}  // namespace

void WritePreamble(const Header& h, uint8_t out[kPreambleSize]) { WriteHeader(kStreamMagic, h, out); }

Parse ReadPreamble(const uint8_t* buf, size_t fill, Header* h) {
  return ReadHeader(kStreamMagic, buf, fill, h);
}

std::vector<uint8_t> Prologue(const uint8_t header[kPreambleSize]) {
  // The label goes in without its terminating zero. Both ends must build identical bytes, or the
  // handshake fails to authenticate.
  std::vector<uint8_t> p(kLabel, kLabel + sizeof(kLabel) - 1);
  p.insert(p.end(), header, header + kPreambleSize);
  return p;
}

Parse ReadRecord(const uint8_t* buf, size_t fill, size_t max, const uint8_t** body, size_t* bodyLen,
                 size_t* span) {
  if (fill < kLengthSize) return Parse::kNeedMore;
  const size_t n = static_cast<size_t>(buf[0]) << 8 | buf[1];
  // The length is judged before the body arrives, so an impossible one is refused without waiting
  // for it. The outputs are set only on kOk.
  if (n == 0 || n > max) return Parse::kBad;
  if (fill < kLengthSize + n) return Parse::kNeedMore;
  *body = buf + kLengthSize;
  *bodyLen = n;
  *span = kLengthSize + n;
  return Parse::kOk;
}

// n must fit in 16 bits, because only its two low bytes are written.
void AppendRecord(std::vector<uint8_t>* out, const uint8_t* body, size_t n) {
  out->push_back(static_cast<uint8_t>(n >> 8));
  out->push_back(static_cast<uint8_t>(n));
  out->insert(out->end(), body, body + n);
}

// Checks layout only: the header's numbers are mere claims until OpenDatagram succeeds. The
// pointers borrow from bytes, which must outlive d.
bool ReadDatagram(const uint8_t* bytes, size_t n, Datagram* d) {
  if (n != kDatagramSize) return false;
  if (ReadHeader(kDatagramMagic, bytes, n, &d->header) != Parse::kOk) return false;
  d->head = bytes;
  d->message = bytes + kPreambleSize;
  d->messageLen = n - kPreambleSize;
  return true;
}

bool SealDatagram(const Header& h, const noise::KeyPair& own, const uint8_t peerKey[noise::kKeySize],
                  uint64_t counter, const uint8_t ping[kPingPlain], uint8_t out[kDatagramSize]) {
  // The header must be in place first, since the prologue is built from these very bytes. Each
  // datagram is a complete handshake of its own, so a lost one doesn't affect the next.
  WriteHeader(kDatagramMagic, h, out);
  const std::vector<uint8_t> prologue = Prologue(out);
  noise::HandshakeState hs;
  if (!hs.Initialize(noise::Pattern::kK, true, prologue.data(), prologue.size(), own, peerKey)) return false;
  uint8_t payload[kDatagramPayload];
  for (int i = 0; i < 8; ++i) payload[i] = static_cast<uint8_t>(counter >> (8 * i));
  std::memcpy(payload + 8, ping, kPingPlain);
  return hs.WriteMessage(payload, sizeof(payload), out + kPreambleSize, kDatagramSize - kPreambleSize) ==
         kDatagramSize - kPreambleSize;
}

// A changed header fails as well, being part of the prologue. If the message doesn't open, counter
// and ping are left untouched. Whether the counter is fresh is not checked here; that is
// TakeCounter's part.
bool OpenDatagram(const Datagram& d, const noise::KeyPair& own, const uint8_t senderKey[noise::kKeySize],
                  uint64_t* counter, uint8_t ping[kPingPlain]) {
  const std::vector<uint8_t> prologue = Prologue(d.head);
  noise::HandshakeState hs;
  if (!hs.Initialize(noise::Pattern::kK, false, prologue.data(), prologue.size(), own, senderKey)) return false;
  uint8_t payload[kDatagramPayload];
  if (hs.ReadMessage(d.message, d.messageLen, payload, sizeof(payload)) != static_cast<long>(sizeof(payload)))
    return false;
  proto::Reader r(payload, sizeof(payload));
  *counter = r.u64();
  r.bytes(ping, kPingPlain);
  noise::Wipe(payload, sizeof(payload));
  return r.done();
}

bool Transport::Seal(const uint8_t* plain, size_t n, std::vector<uint8_t>* out) {
  if (broken_) return false;
  // Zero bytes produce no record, which fits Open's refusal of empty ones. For 100 plain bytes and
  // a 16-byte tag the body is 116, so the prefix is 00 74 and the record takes 118 bytes.
  while (n > 0) {
    const size_t piece = n < kMaxRecordPlain ? n : kMaxRecordPlain;
    const size_t at = out->size();
    out->resize(at + kLengthSize + piece + noise::kTagSize);
    // Taken after the resize, which may move the buffer.
    uint8_t* rec = out->data() + at;
    const size_t body = piece + noise::kTagSize;
    rec[0] = static_cast<uint8_t>(body >> 8);
    rec[1] = static_cast<uint8_t>(body);
    if (!send_.Encrypt(nullptr, 0, plain, piece, rec + kLengthSize)) {
      // Only the unfinished record is cut off; earlier pieces of this call stay in *out. The
      // broken flag is shared, so Open refuses from now on too.
      out->resize(at);
      broken_ = true;
      return false;
    }
    plain += piece;
    n -= piece;
  }
  return true;
}

Parse Transport::Open(const uint8_t* buf, size_t fill, std::vector<uint8_t>* plain, size_t* used) {
  *used = 0;
  if (broken_) return Parse::kBad;
  const uint8_t* body = nullptr;
  size_t bodyLen = 0, span = 0;
  const Parse p = ReadRecord(buf, fill, noise::kMaxMessage, &body, &bodyLen, &span);
  // An incomplete record isn't an error: the caller comes back with the same bytes and more, and
  // no nonce has been used.
  if (p == Parse::kNeedMore) return p;
  if (p == Parse::kBad || bodyLen <= noise::kTagSize) {
    broken_ = true;
    return Parse::kBad;
  }
  const size_t at = plain->size();
  plain->resize(at + bodyLen - noise::kTagSize);
  if (!receive_.Decrypt(nullptr, 0, body, bodyLen, plain->data() + at)) {
    // Drops the room made for the failed record, so *plain holds only authenticated bytes.
    plain->resize(at);
    broken_ = true;
    return Parse::kBad;
  }
  *used = span;
  return Parse::kOk;
}

}  // namespace peerwire
