// The patch protocol's portable half, shared by KAVPatch and kavd's patch listener: packet
// framing (16-bit type, 16-bit length, payload), the receive buffer that cuts packets out of a
// byte stream, the update offer with its signature, the status texts and the WinSock error
// names the patcher shows.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace patchwire {

constexpr uint16_t kPort = 2670;
// The patcher's build as this tree makes it (the program asks PatcherBuild(), patcher/build.h).
constexpr int32_t kPatcherBuild = 36;
// The first patcher that checks a signature bound to the update's kind and build. Older ones
// check a signature over the archive's bytes alone, so they are only ever offered the patcher
// update, signed that way, which brings them up to a bound-checking patcher.
constexpr int32_t kFirstBoundPatcher = 36;

constexpr uint16_t kUpdateRequest = 1065;   // patcher -> server: 4 bytes, the patcher's build
constexpr uint16_t kClientUpdate = 1070;    // server -> patcher: the client has an update
constexpr uint16_t kPatcherUpdate = 1075;   // server -> patcher: the patcher must update first
constexpr uint16_t kSendUpdate = 1080;      // patcher -> server
constexpr uint16_t kUpdateOffer = 1090;     // server -> patcher: size, then the signature
constexpr uint16_t kStartStream = 1100;     // patcher -> server: the raw archive follows

constexpr size_t kHeaderBytes = 4;
constexpr size_t kMaxPayload = 2048;
constexpr size_t kBufferBytes = 2048;

// No update archive is anywhere near this; an offer above it is refused before a byte is
// written, and the stream is never written past the size offered.
constexpr uint32_t kMaxUpdateBytes = 64u * 1024 * 1024;

// ECDSA P-256 over SHA-256, as the two 32-byte big-endian numbers r and s.
constexpr size_t kSignatureBytes = 64;

// Header and payload in one buffer; false (and out untouched) for a payload above kMaxPayload.
bool Frame(uint16_t type, const void* payload, size_t length, std::vector<uint8_t>* out);

// The receive side: bytes go in behind those held, complete packets come out in order.
class PacketBuffer {
 public:
  enum class State {
    kWaiting,  // nothing more to cut out until more bytes arrive
    kBlocked,  // a header announces a packet that can never fit: the connection is useless
  };
  struct Packet {
    uint16_t type;
    std::vector<uint8_t> payload;
  };

  // Room left for the next receive.
  size_t Room() const { return kBufferBytes - count_; }
  uint8_t* Tail() { return bytes_ + count_; }
  // Records n bytes received into Tail() (at most Room()).
  void Received(size_t n);
  // Appends what fits of data; the number of bytes taken.
  size_t Append(const uint8_t* data, size_t n);
  // Cuts every complete packet out of the buffer into *out.
  State Drain(std::vector<Packet>* out);
  size_t held() const { return count_; }

 private:
  uint8_t bytes_[kBufferBytes] = {};
  size_t count_ = 0;
};

// What an update replaces. Its byte is part of what the publisher signs, so a patcher update
// can never be passed off as a client update or the other way round.
enum class UpdateKind : uint8_t { kClient = 'C', kPatcher = 'P' };

// What the publisher signs: the archive's SHA-256, the kind, the build (little-endian).
constexpr size_t kStatementBytes = 32 + 1 + 4;
std::array<uint8_t, kStatementBytes> Statement(const uint8_t digest[32], UpdateKind kind, uint32_t build);

// The 1090 payload: the archive's size, its signature, then the build it brings. Older
// patchers read the first two and ignore the build; older servers send no build (0 here).
struct Offer {
  uint32_t size = 0;
  uint8_t signature[kSignatureBytes] = {};
  uint32_t build = 0;
};
enum class OfferError { kOk, kShort, kNoSignature, kTooLarge, kEmpty };
OfferError ParseOffer(const uint8_t* payload, size_t length, Offer* out);
std::vector<uint8_t> OfferPayload(const Offer& offer);
const char* OfferErrorText(OfferError e);

// Why a patcher must not take an offer whose build is checked against the one installed
// (0: none known), or "" when it may. Only a newer build is ever installed.
std::string OfferRefusal(const Offer& offer, UpdateKind kind, uint32_t installed);

// The r || s form of an ECDSA P-256 signature in DER (SEQUENCE of two INTEGERs), as OpenSSL
// writes it. False for anything else.
bool SignatureFromDer(const uint8_t* der, size_t length, uint8_t out[kSignatureBytes]);

// Status texts of the download.
std::string SizeText(uint32_t size);  // "Update size: %.2fKB"
// "%.2fKB of %.2fKB Total (%.2fKB/sec)"; with no time elapsed yet the rate is shown as 0.
std::string ProgressText(uint64_t received, uint32_t size, uint32_t elapsedMs);
int ProgressPercent(uint64_t received, uint32_t size);

// The name and description of a WinSock error code, or "Undefined Error Code".
const char* SocketErrorName(int code);

// The text of a time-stamped report box: "[E hh:mm:ss]\t<message>\n\t\t<detail>\n" (kind 'E'
// for errors, 'S' for socket errors). The message is cut to 299 characters.
std::string StampedText(char kind, int hour, int minute, int second, const std::string& message,
                        const std::string& detail);

}  // namespace patchwire
