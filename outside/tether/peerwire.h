// What secured peer traffic looks like on port 2655. Portable: no Win32.
//
// TCP, from the initiator: preamble = magic "\xA7KNS" | u8 version | u32 from | u32 to
// (little-endian member numbers), then the IK handshake: u16 big-endian length | message 1
// (empty payload); the responder answers u16 length | message 2 (empty payload). After that
// both directions carry records: u16 big-endian length | ChaChaPoly ciphertext with its tag,
// the plain byte stream cut into pieces in order. The prologue binds the preamble's numbers
// into the handshake. A plain KAV frame starts with 'K', so one byte tells the two apart.
//
// UDP: magic "\xA7KND" | u8 version | u32 from | u32 to | K handshake message whose payload
// is u64 counter (little-endian) | the plain presence datagram (wire::kPingSize bytes).
#pragma once
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "outside/tether/noise.h"

namespace peerwire {

constexpr uint8_t kStreamMagic[4] = {0xA7, 'K', 'N', 'S'};
constexpr uint8_t kDatagramMagic[4] = {0xA7, 'K', 'N', 'D'};
constexpr uint8_t kVersion = 1;
constexpr size_t kPreambleSize = 13;
constexpr size_t kLengthSize = 2;
// IK's messages with empty payloads: e, s sealed, tag; then e, tag.
constexpr size_t kMessage1Size = 96;
constexpr size_t kMessage2Size = 48;
// The plain bytes one record carries at most, so that the record fits its u16 length.
constexpr size_t kMaxRecordPlain = noise::kMaxMessage - noise::kTagSize;
constexpr size_t kPingPlain = 20;  // wire::kPingSize
constexpr size_t kDatagramPayload = 8 + kPingPlain;
constexpr size_t kDatagramSize = kPreambleSize + noise::kKeySize + kDatagramPayload + noise::kTagSize;

struct Header {
  uint32_t from = 0;
  uint32_t to = 0;
};

enum class Parse { kNeedMore, kOk, kBad };

// True when the first byte of a connection opens a secured session rather than a plain frame.
inline bool OpensSession(uint8_t first) { return first == kStreamMagic[0]; }

void WritePreamble(const Header& h, uint8_t out[kPreambleSize]);
Parse ReadPreamble(const uint8_t* buf, size_t fill, Header* h);

// The prologue both sides mix in: a fixed label, then the preamble or datagram header bytes.
std::vector<uint8_t> Prologue(const uint8_t header[kPreambleSize]);

// One length-prefixed message at buf: kOk with *body/*bodyLen and *span (prefix included).
// A length of 0, or one above `max`, is kBad.
Parse ReadRecord(const uint8_t* buf, size_t fill, size_t max, const uint8_t** body,
                 size_t* bodyLen, size_t* span);
// Appends u16 length | body.
void AppendRecord(std::vector<uint8_t>* out, const uint8_t* body, size_t n);

// One presence datagram's parts; message points into the datagram.
struct Datagram {
  Header header;
  const uint8_t* head = nullptr;     // the kPreambleSize header bytes, for the prologue
  const uint8_t* message = nullptr;  // the K handshake message
  size_t messageLen = 0;
};
bool ReadDatagram(const uint8_t* bytes, size_t n, Datagram* d);

// Seals a presence datagram from `from`'s static pair to `to`'s key.
bool SealDatagram(const Header& h, const noise::KeyPair& own, const uint8_t peerKey[noise::kKeySize],
                  uint64_t counter, const uint8_t ping[kPingPlain], uint8_t out[kDatagramSize]);
// Opens one with the sender's vouched key; false unless it authenticates.
bool OpenDatagram(const Datagram& d, const noise::KeyPair& own, const uint8_t senderKey[noise::kKeySize],
                  uint64_t* counter, uint8_t ping[kPingPlain]);

// The transport half of a finished session: the byte stream both ways as records.
class Transport {
 public:
  Transport() = default;
  Transport(noise::CipherState send, noise::CipherState receive)
      : send_(std::move(send)), receive_(std::move(receive)) {}
  // Appends the records carrying n plain bytes; false once the send nonces are spent.
  bool Seal(const uint8_t* plain, size_t n, std::vector<uint8_t>* out);
  // Opens the record at the start of buf into *plain (appended); *used the bytes taken.
  // kBad for a record that does not authenticate: out of order, replayed, altered or cut.
  // After kBad the session is over.
  Parse Open(const uint8_t* buf, size_t fill, std::vector<uint8_t>* plain, size_t* used);
  bool Broken() const { return broken_; }

 private:
  noise::CipherState send_, receive_;
  bool broken_ = false;
};

}  // namespace peerwire
