// Wire framing of KAV packets. Portable: compiled into tether.dll and into the server,
// so both ends frame alike. No Win32 here.
//
// Frame: 'K' 'V' | u16 type | u16 payload length | u16 flags | [i32 extra1 | i32 extra2] | payload
// (little-endian). Flag bit 0 marks the extended header that carries the sender's member
// number for event records. A whole frame never exceeds kMaxFrame, so it always fits the
// 2048-byte receive buffer of a connection.
#pragma once
#include <cstddef>
#include <cstdint>

#include "outside/tether/packet.h"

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

}  // namespace wire
