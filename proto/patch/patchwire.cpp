/*
 * Holds the patch protocol's byte formats and the texts shown about them. Frame builds a packet of
 * type, length and payload; PacketBuffer collects received bytes and Drain cuts whole packets out
 * of them again. An offer's payload goes through ParseOffer, and OfferRefusal then decides by
 * build number whether it may go on. The rest turns DER signatures into fixed-width form and
 * formats progress, socket errors and log lines.
 */
#include "proto/patch/patchwire.h"

#include <cstdio>
#include <cstring>

#include "proto/bytes.h"

namespace patchwire {

bool Frame(uint16_t type, const void* payload, size_t length, std::vector<uint8_t>* out) {
  // A null payload is accepted only with length 0. On refusal *out keeps what it held.
  if (length > kMaxPayload || (length > 0 && payload == nullptr)) return false;
  out->assign(kHeaderBytes + length, 0);
  proto::Writer w(out->data(), out->size());
  w.u16(type);
  w.u16(static_cast<uint16_t>(length));
  w.bytes(payload, length);
  return !w.failed();
}

// Only the count moves here; no bytes are copied, unlike in Append. A number larger than the room
// is cut to it.
void PacketBuffer::Received(size_t n) { count_ += n <= Room() ? n : Room(); }

// May take fewer bytes than offered. The caller must look at the result and offer the rest again
// once Drain has made room.
size_t PacketBuffer::Append(const uint8_t* data, size_t n) {
  const size_t take = n <= Room() ? n : Room();
  if (take > 0) std::memcpy(bytes_ + count_, data, take);
  count_ += take;
  return take;
}

// Appends to *out without clearing it. Whole packets that stand before a blocked one are still
// delivered and removed.
PacketBuffer::State PacketBuffer::Drain(std::vector<Packet>* out) {
  size_t at = 0;
  State state = State::kWaiting;
  while (count_ - at >= kHeaderBytes) {
    proto::Reader r(bytes_ + at, count_ - at);
    const uint16_t type = r.u16();
    const uint16_t length = r.u16();
    // A packet that cannot fit beside its header in the buffer would hold it full for ever.
    if (length > kBufferBytes - kHeaderBytes) {
      state = State::kBlocked;
      break;
    }
    // The packet is not complete yet. Its bytes stay in the buffer, header included, and are read
    // again from the start on the next call.
    if (count_ - at < kHeaderBytes + length) break;
    Packet p;
    p.type = type;
    p.payload.assign(bytes_ + at + kHeaderBytes, bytes_ + at + kHeaderBytes + length);
    out->push_back(std::move(p));
    at += kHeaderBytes + length;
  }
  if (at > 0) {
    // The leftover bytes move to the front once, after all whole packets are out. The two ranges
    // may overlap, which memmove allows and memcpy does not.
    std::memmove(bytes_, bytes_ + at, count_ - at);
    count_ -= at;
  }
  return state;
}

OfferError ParseOffer(const uint8_t* payload, size_t length, Offer* out) {
  proto::Reader r(payload, length);
  Offer o;
  o.size = r.u32();
  if (r.failed()) return OfferError::kShort;
  r.bytes(o.signature, sizeof o.signature);
  if (r.failed()) return OfferError::kNoSignature;
  // The build is optional: with fewer than 4 bytes after the signature, o.build keeps its initial
  // value and the offer still parses.
  if (r.left() >= 4) o.build = r.u32();
  if (o.size == 0) return OfferError::kEmpty;
  if (o.size > kMaxUpdateBytes) return OfferError::kTooLarge;
  *out = o;
  return OfferError::kOk;
}

std::vector<uint8_t> OfferPayload(const Offer& offer) {
  // Build 0 stands for "not stated" and is left out altogether, which makes the payload 4 bytes
  // shorter.
  std::vector<uint8_t> out(4 + kSignatureBytes + (offer.build != 0 ? 4 : 0));
  proto::Writer w(out.data(), out.size());
  w.u32(offer.size);
  w.bytes(offer.signature, sizeof offer.signature);
  if (offer.build != 0) w.u32(offer.build);
  return out;
}

// The layout is 32 digest bytes, one byte for the kind and 4 for the build, 37 in all. The same
// digest with another kind or build therefore gives a different statement.
std::array<uint8_t, kStatementBytes> Statement(const uint8_t digest[32], UpdateKind kind, uint32_t build) {
  std::array<uint8_t, kStatementBytes> out{};
  proto::Writer w(out.data(), out.size());
  w.bytes(digest, 32);
  w.u8(static_cast<uint8_t>(kind));
  w.u32(build);
  return out;
}

// An empty string means the offer may go on. An equal build is refused like an older one: with
// build 12 installed, 12 is refused and 13 passes.
std::string OfferRefusal(const Offer& offer, UpdateKind kind, uint32_t installed) {
  const char* what = kind == UpdateKind::kPatcher ? "patcher" : "KAV";
  char text[200];
  if (offer.build == 0) {
    std::snprintf(text, sizeof text, "The Patch Server did not say which build of %s it offers. Nothing was installed.",
                  what);
  } else if (offer.build <= installed) {
    std::snprintf(text, sizeof text,
                  "The Patch Server offered %s build %u, but build %u is installed: an update never goes back. "
                  "Nothing was installed.",
                  what, static_cast<unsigned>(offer.build), static_cast<unsigned>(installed));
  } else {
    return "";
  }
  return text;
}

const char* OfferErrorText(OfferError e) {
  switch (e) {
    case OfferError::kOk: return "";
    case OfferError::kShort: return "The Patch Server sent no update size.";
    case OfferError::kNoSignature: return "The update is not signed. Nothing was installed.";
    case OfferError::kTooLarge: return "The update is larger than any update can be. Nothing was installed.";
    case OfferError::kEmpty: return "The update is empty. Nothing was installed.";
  }
  return "";
}

namespace {

// One DER length below 128 or in one more byte; false otherwise.
bool DerLength(proto::Reader& r, size_t* n) {
  uint8_t b = r.u8();
  // 0x81 says that the length is in the next byte, so 81 90 reads as 144. Longer forms are not
  // needed: two integers of at most 33 bytes, each with 2 bytes in front, take 70.
  if (b == 0x81) b = r.u8();
  else if (b > 0x80) return false;
  *n = b;
  return !r.failed();
}

bool DerInteger(proto::Reader& r, uint8_t out[32]) {
  size_t n = 0;
  // 33 bytes are allowed because DER puts a zero byte before a 32-byte value whose top bit is set,
  // to keep it positive.
  if (r.u8() != 0x02 || !DerLength(r, &n) || n == 0 || n > 33 || n > r.left()) return false;
  const uint8_t* p = r.here();
  r.skip(n);
  if (p[0] & 0x80) return false;  // negative
  while (n > 0 && p[0] == 0) {
    ++p;
    --n;
  }
  // Reached with 33 bytes when the first was not a zero, so the value is too wide for its half of
  // the signature.
  if (n > 32) return false;
  std::memset(out, 0, 32);
  // The value is aligned to the right: with 31 bytes left, the copy starts at out + 1 and out[0]
  // stays 0. A value of zero leaves all 32 bytes clear.
  if (n > 0) std::memcpy(out + 32 - n, p, n);
  return true;
}

}  // namespace

bool SignatureFromDer(const uint8_t* der, size_t length, uint8_t out[kSignatureBytes]) {
  proto::Reader r(der, length);
  size_t n = 0;
  // The outer length must cover exactly the rest of the input, so bytes after the signature are
  // refused.
  if (r.u8() != 0x30 || !DerLength(r, &n) || n != r.left()) return false;
  uint8_t rs[kSignatureBytes];
  // Both numbers go into rs first, so out is untouched when the second one fails or bytes are left
  // over.
  if (!DerInteger(r, rs) || !DerInteger(r, rs + 32) || !r.done()) return false;
  std::memcpy(out, rs, sizeof rs);
  return true;
}

std::string SizeText(uint32_t size) {
  char text[64];
  std::snprintf(text, sizeof text, "Update size: %.2fKB", size / 1024.0);
  return text;
}

std::string ProgressText(uint64_t received, uint32_t size, uint32_t elapsedMs) {
  // No elapsed time gives a rate of 0 instead of a division by zero. For example, 2048 bytes in
  // 500 ms is 2048 / 0.5 / 1024 = 2048 / 512, or 4.00KB/sec.
  const double rate = elapsedMs == 0 ? 0.0 : received / (elapsedMs * 0.001) / 1024.0;
  char text[128];
  std::snprintf(text, sizeof text, "%.2fKB of %.2fKB Total (%.2fKB/sec)", received / 1024.0,
                size / 1024.0, rate);
  return text;
}

int ProgressPercent(uint64_t received, uint32_t size) {
  if (size == 0) return 100;
  // Rounds down, so 999 of 1000 bytes shows 99 and 100 appears only when everything has arrived.
  // The product is 64 bits wide; in 32 bits it would overflow from about 43 million bytes on.
  const uint64_t p = received * 100 / size;
  return p > 100 ? 100 : static_cast<int>(p);
}

namespace {

struct SocketError {
  int code;
  const char* text;
};

const SocketError kSocketErrors[] = {
    {10004, "WSAEINTR (Interrupted function call.)"},
    {10009, "WSAEBADF"},
    {10013, "WSAEACCES (Permission denied.)"},
    {10014, "WSAEFAULT (Bad address.)"},
    {10022, "WSAEINVAL (Invalid argument.)"},
    {10024, "WSAEMFILE (Too many open files.)"},
    {10035, "WSAEWOULDBLOCK (Resource temporarily unavailable.)"},
    {10036, "WSAEINPROGRESS (Operation now in progress.)"},
    {10037, "WSAEALREADY (Operation already in progress.)"},
    {10038, "WSAENOTSOCK (Socket operation on non-socket.)"},
    {10039, "WSAEDESTADDRREQ (Destination address required.)"},
    {10040, "WSAEMSGSIZE (Message too long.)"},
    {10041, "WSAEPROTOTYPE (Protocol wrong type for socket.)"},
    {10042, "WSAENOPROTOOPT (Bad protocol option.)"},
    {10043, "WSAEPROTONOSUPPORT (Protocol not supported.)"},
    {10044, "WSAESOCKTNOSUPPORT (Socket type not supported.)"},
    {10045, "WSAEOPNOTSUPP (Operation not supported.)"},
    {10046, "WSAEPFNOSUPPORT (Protocol family not supported.)"},
    {10047, "WSAEAFNOSUPPORT (Address family not supported by protocol family.)"},
    {10048, "WSAEADDRINUSE (Address already in use.)"},
    {10049, "WSAEADDRNOTAVAIL (Cannot assign requested address.)"},
    {10050, "WSAENETDOWN (Network is down.)"},
    {10051, "WSAENETUNREACH (Network is unreachable.)"},
    {10052, "WSAENETRESET (Network dropped connection on reset.)"},
    {10053, "WSAECONNABORTED (Software caused connection abort.)"},
    {10054, "WSAECONNRESET (Connection reset by peer.)"},
    {10055, "WSAENOBUFS (No buffer space available.)"},
    {10056, "WSAEISCONN (Socket is already connected.)"},
    {10057, "WSAENOTCONN (Socket is not connected.)"},
    {10058, "WSAESHUTDOWN (Cannot send after socket shutdown.)"},
    {10059, "WSAETOOMANYREFS"},
    {10060, "WSAETIMEDOUT (Connection timed out.)"},
    {10061, "WSAECONNREFUSED (Connection refused.)"},
    {10062, "WSAELOOP"},
    {10063, "WSAENAMETOOLONG"},
    {10064, "WSAEHOSTDOWN (Host is down.)"},
    {10065, "WSAEHOSTUNREACH (No route to host.)"},
    {10066, "WSAENOTEMPTY"},
    {10067, "WSAEPROCLIM (Too many processes.)"},
    {10068, "WSAEUSERS"},
    {10069, "WSAEDQUOT"},
    {10070, "WSAESTALE"},
    {10071, "WSAEREMOTE"},
    {10091, "WSASYSNOTREADY (Network subsystem is unavailable.)"},
    {10092, "WSAVERNOTSUPPORTED (WINSOCK.DLL version out of range.)"},
    {10093, "WSANOTINITIALISED (Successful WSAStartup not yet performed.)"},
    {10101, "WSAEDISCON (Graceful shutdown in progress.)"},
    {11001, "WSAHOST_NOT_FOUND (Host not found.)"},
    {11002, "WSATRY_AGAIN (Non-authoritative host not found.)"},
    {11003, "WSANO_RECOVERY (This is a non-recoverable error.)"},
    {11004, "WSANO_DATA (Valid name, no data record of requested type.)"},
};

}  // namespace

// Returns a pointer to constant text that the caller must not free. Codes outside the table share
// one fallback text.
const char* SocketErrorName(int code) {
  for (const SocketError& e : kSocketErrors)
    if (e.code == code) return e.text;
  return "Undefined Error Code";
}

std::string StampedText(char kind, int hour, int minute, int second, const std::string& message,
                        const std::string& detail) {
  char stamp[16];
  // The remainders keep each number to two digits, so an odd value cannot outgrow the 16-byte
  // stamp.
  std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d", hour % 100, minute % 100, second % 100);
  std::string text = "[";
  text += kind;
  text += ' ';
  text += stamp;
  text += "]\t";
  // The message is cut to 299 bytes, but the detail is added whole. With kind 'E' at 9:05:03 the
  // result starts "[E 09:05:03]", then a tab and the message, with the detail indented on the next
  // line.
  text += message.substr(0, 299);
  text += "\n\t\t";
  text += detail;
  text += "\n";
  return text;
}

}  // namespace patchwire
