// Frame codec shared by the packet layer and the server.
#include "proto/wire.h"

#include <cstring>

#include "proto/bytes.h"

namespace wire {
namespace {

void put16(uint8_t* p, uint16_t v) { proto::PutLE(p, v, 2); }
// Going through unsigned keeps the two's complement bits: -2 is written as FE FF FF FF.
void put32(uint8_t* p, int32_t v) { proto::PutLE(p, static_cast<uint32_t>(v), 4); }
// Callers have checked that the bytes are held.
uint16_t get16(const uint8_t* p) { return proto::Reader(p, 2).u16(); }
int32_t get32(const uint8_t* p) { return proto::Reader(p, 4).i32(); }

// Both public encoders end here. Every refusal comes before the first write, so a return of 0
// leaves out untouched.
size_t encode(uint16_t type, const void* payload, size_t length, bool ext, int32_t e1, int32_t e2,
              uint8_t* out, size_t outSize) {
  const size_t header = ext ? kExtHeader : kHeader;
  // The first test bounds length by subtraction, so header + length in the second cannot wrap. It
  // allows 2040 payload bytes in a plain frame and 2032 in an extended one.
  if (length > kMaxFrame - header || header + length > outSize) return 0;
  if (length > 0 && payload == nullptr) return 0;
  out[0] = kMagic0;
  out[1] = kMagic1;
  put16(out + 2, type);
  put16(out + 4, static_cast<uint16_t>(length));
  put16(out + 6, ext ? kFlagExtended : 0);
  if (ext) {
    put32(out + 8, e1);
    put32(out + 12, e2);
  }
  if (length > 0) std::memcpy(out + header, payload, length);
  return header + length;
}

}  // namespace

size_t Encode(uint16_t type, const void* payload, size_t length, uint8_t* out, size_t outSize) {
  return encode(type, payload, length, false, 0, 0, out, outSize);
}

size_t EncodeExt(uint16_t type, const void* payload, size_t length, int32_t extra1, int32_t extra2,
                 uint8_t* out, size_t outSize) {
  return encode(type, payload, length, true, extra1, extra2, out, outSize);
}

// frame is filled only on kFrame, and its payload points into buf, so it must be used before buf
// changes or moves.
Result Decode(const uint8_t* buf, size_t fill, Frame* frame) {
  // Reject as early as the bytes allow, so garbage never sits in the buffer waiting for more.
  if (fill >= 1 && buf[0] != kMagic0) return Result::kBad;
  if (fill >= 2 && buf[1] != kMagic1) return Result::kBad;
  if (fill < kHeader) return Result::kNeedMore;
  const uint16_t flags = get16(buf + 6);
  // Any bit besides bit 0 refuses the frame, even with bit 0 set: 0x8001 is bad.
  if (flags & ~kFlagExtended) return Result::kBad;
  const bool ext = (flags & kFlagExtended) != 0;
  const size_t header = ext ? kExtHeader : kHeader;
  const size_t length = get16(buf + 4);
  // Tested before waiting for the payload: such a frame could never fit the receive buffer, and
  // asking for more would stall the connection.
  if (header + length > kMaxFrame) return Result::kBad;
  // This also holds back an extended frame with only 8 to 15 bytes present, so reading extra1 and
  // extra2 below stays within fill.
  if (fill < header + length) return Result::kNeedMore;
  frame->type = get16(buf + 2);
  frame->length = static_cast<uint16_t>(length);
  frame->extended = ext;
  frame->extra1 = ext ? get32(buf + 8) : 0;
  frame->extra2 = ext ? get32(buf + 12) : 0;
  frame->payload = buf + header;
  frame->size = header + length;
  return Result::kFrame;
}

// Takes at most one frame per call. A read may bring several, so callers repeat with received 0
// until it returns false.
bool Parse(uint8_t* buffer, int* fill, int received, PACKET_DATA* out, Frame* ext) {
  long total = static_cast<long>(*fill) + (received > 0 ? received : 0);
  if (total < 0) total = 0;
  // Keeps the count within the 2048-byte buffer, whatever the caller reported.
  if (total > static_cast<long>(kMaxFrame)) total = kMaxFrame;
  *fill = static_cast<int>(total);
  Frame f;
  switch (Decode(buffer, static_cast<size_t>(*fill), &f)) {
    case Result::kNeedMore:
      return false;
    case Result::kBad:
      *fill = 0;
      return false;
    case Result::kFrame:
      break;
  }
  // Clears bytes past the new payload that a reused record would otherwise keep from an earlier
  // packet.
  std::memset(out, 0, sizeof(*out));
  out->type = f.type;
  out->length = f.length;
  std::memcpy(out->payload, f.payload, f.length);
  if (ext) {
    *ext = f;
    ext->payload = nullptr;  // the buffer is about to move
  }
  const size_t rest = static_cast<size_t>(*fill) - f.size;
  // The ranges overlap when more bytes remain than the frame was long, hence memmove.
  std::memmove(buffer, buffer + f.size, rest);
  *fill = static_cast<int>(rest);
  return true;
}

size_t Span(const uint8_t* buf, size_t fill) {
  if (fill < kHeader) return kHeader;
  // The flags lie in the first 8 bytes, so they tell the full reach before the second header half
  // arrives: an extended frame with length 5 spans 21.
  const bool ext = (get16(buf + 6) & kFlagExtended) != 0;
  return (ext ? kExtHeader : kHeader) + get16(buf + 4);
}

size_t EventRecord(const Frame& f, uint64_t fileTime, uint8_t* out, size_t outSize) {
  if (!f.extended) return 0;
  // Sender 0 means that nobody is named; only a game information request may be anonymous.
  if (f.extra1 == 0 && f.type != PK_GAME_INFO_REQUEST) return 0;
  if (f.length > 0 && f.payload == nullptr) return 0;
  // The first test keeps the subtraction from wrapping when outSize is below 16.
  if (outSize < kEventHeader || f.length > outSize - kEventHeader) return 0;
  put16(out, f.type);
  put16(out + 2, f.length);
  put32(out + 4, f.extra1);
  // Low half first, then high, which together form one little-endian 64-bit time.
  put32(out + 8, static_cast<int32_t>(static_cast<uint32_t>(fileTime)));
  put32(out + 12, static_cast<int32_t>(static_cast<uint32_t>(fileTime >> 32)));
  if (f.length > 0) std::memcpy(out + kEventHeader, f.payload, f.length);
  return kEventHeader + f.length;
}

namespace {

// Shared by EncodePing and DecodePing, so a kind or status rule changed here changes for both
// directions at once.
bool ValidPing(uint16_t kind, uint16_t status) {
  switch (kind) {
    case kPingOnline:
    case kPingAsk:
    case kPingReply:
      return true;
    case kPingOffline:
      return status == kStatusOffline;
    default:
      return false;
  }
}

}  // namespace

size_t EncodePing(const Ping& ping, uint8_t* out, size_t outSize) {
  if (outSize < kPingSize || !ValidPing(ping.kind, ping.status)) return 0;
  out[0] = kPingMagic0;
  out[1] = kPingMagic1;
  put16(out + 2, ping.kind);
  put16(out + 4, ping.zero);
  put16(out + 6, 0);  // pads the numbers to 4-byte offsets
  put32(out + 8, static_cast<int32_t>(ping.from));
  put32(out + 12, static_cast<int32_t>(ping.to));
  put16(out + 16, ping.status);
  put16(out + 18, 0);
  return kPingSize;
}

bool DecodePing(const uint8_t* buf, size_t size, Ping* out) {
  if (buf == nullptr || size != kPingSize) return false;
  if (buf[0] != kPingMagic0 || buf[1] != kPingMagic1) return false;
  if (get16(buf + 6) != 0 || get16(buf + 18) != 0) return false;
  // Decoding into a local leaves *out unchanged when the kind or status is refused below.
  Ping p;
  p.kind = get16(buf + 2);
  p.zero = get16(buf + 4);
  p.from = static_cast<uint32_t>(get32(buf + 8));
  p.to = static_cast<uint32_t>(get32(buf + 12));
  p.status = get16(buf + 16);
  if (!ValidPing(p.kind, p.status)) return false;
  *out = p;
  return true;
}

}  // namespace wire
