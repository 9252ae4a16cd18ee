// Wire framing of KAV packets, the event records the peer port makes of them, and the
// presence datagrams between members. Portable: compiled into tether.dll and into the server,
// so both ends frame alike. No Win32 here.
//
// Frame: 'K' 'V' | u16 type | u16 payload length | u16 flags | [i32 extra1 | i32 extra2] | payload
// (little-endian). Flag bit 0 marks the extended header that carries the sender's member
// number for event records. A whole frame never exceeds kMaxFrame, so it always fits the
// 2048-byte receive buffer of a connection.
#pragma once
#include <cstddef>
#include <cstdint>

#include "proto/packet.h"
#include "proto/records.h"

namespace wire {

constexpr uint8_t kMagic0 = 'K';
constexpr uint8_t kMagic1 = 'V';
constexpr uint16_t kFlagExtended = 1;
constexpr size_t kHeader = 8;
constexpr size_t kExtHeader = 16;
constexpr size_t kMaxFrame = 2048;
constexpr size_t kMaxPayload = kMaxFrame - kHeader;
constexpr size_t kMaxExtPayload = kMaxFrame - kExtHeader;

struct Frame {
  uint16_t type = 0;
  uint16_t length = 0;     // payload bytes
  bool extended = false;
  int32_t extra1 = 0;
  int32_t extra2 = 0;
  const uint8_t* payload = nullptr;  // points into the decoded buffer
  size_t size = 0;                   // whole frame, header included
};

// Writes one frame into out; returns its size, or 0 when the payload is too long or out too small.
size_t Encode(uint16_t type, const void* payload, size_t length, uint8_t* out, size_t outSize);
size_t EncodeExt(uint16_t type, const void* payload, size_t length, int32_t extra1, int32_t extra2,
                 uint8_t* out, size_t outSize);

enum class Result { kNeedMore, kFrame, kBad };

// Looks at the first bytes of buf. kBad: the bytes can never start a valid frame
// (wrong magic, unknown flags, or a length that cannot fit kMaxFrame).
Result Decode(const uint8_t* buf, size_t fill, Frame* frame);

// The packet layer's parse step over a connection's 2048-byte buffer: adds `received`
// new bytes (negative counts as 0) to *fill, and when a whole frame is held moves it into
// *out, compacts the buffer and returns true. A frame that can never be valid empties
// the buffer (there is no way to find the next frame boundary) and returns false.
bool Parse(uint8_t* buffer, int* fill, int received, PACKET_DATA* out, Frame* ext = nullptr);

// How many bytes the frame at buf spans, as far as its first `fill` bytes tell: kHeader until
// the header is held, then the whole frame. Reading no further than this takes exactly one
// frame off a stream and leaves whatever follows it for the next reader. Meaningful while
// Decode answers kNeedMore.
size_t Span(const uint8_t* buf, size_t fill);

// ---- Event records built from a peer connection's first frame ----
//
// Record: u16 type | u16 payload length | u32 sender | u64 time (FILETIME) | payload.
constexpr size_t kEventHeader = 16;

// Writes the record of frame f stamped with fileTime; returns kEventHeader + f.length, or 0
// when f is no event (a plain frame, or no sender named) or out is too small.
size_t EventRecord(const Frame& f, uint64_t fileTime, uint8_t* out, size_t outSize);

// ---- Presence datagrams between members (UDP) ----
//
// Datagram, exactly kPingSize bytes, little-endian:
//   0 'K' 'P' | 2 u16 kind | 4 u16 zero | 6 u16 0 | 8 u32 from | 12 u32 to | 16 u16 status
//   | 18 u16 0
// `from` is the sender's member number, `to` the member it is meant for; the receiver drops
// a datagram that is not addressed to its own number. `zero` is carried as the sender gave it.
constexpr uint16_t kPeerPort = 2655;  // every client's ping service (UDP) and event service (TCP)
constexpr uint8_t kPingMagic0 = 'K';
constexpr uint8_t kPingMagic1 = 'P';
constexpr size_t kPingSize = 20;
constexpr uint16_t kPingOnline = 1000;   // the sender's status changed to something not offline
constexpr uint16_t kPingOffline = 1010;  // the sender went offline; status is always 100
constexpr uint16_t kPingAsk = 1020;      // asks the receiver for a reply
constexpr uint16_t kPingReply = 1030;    // answers a kPingAsk with the replier's status
constexpr uint16_t kStatusOffline = 100;

struct Ping {
  uint16_t kind = 0;
  uint16_t zero = 0;
  uint32_t from = 0;
  uint32_t to = 0;
  uint16_t status = 0;
};

// Returns kPingSize, or 0 for an unknown kind, an offline notice that is not status 100, or
// out smaller than kPingSize.
size_t EncodePing(const Ping& ping, uint8_t* out, size_t outSize);
// True only for a datagram of exactly kPingSize bytes that EncodePing could have written.
bool DecodePing(const uint8_t* buf, size_t size, Ping* out);

}  // namespace wire
