#include "client/serverpacket.h"

#include "proto/bytes.h"
#include "proto/event.h"
#include "proto/keep.h"
#include "proto/search.h"

namespace kav {

namespace {

constexpr uint16_t kWizardFirst = 1200;
constexpr uint16_t kWizardLast = 1300;

bool DecideAddress(proto::Reader& r, ServerDecision* out) {
  out->address.number = r.u32();
  // Network byte order on the wire and in the record: copied, not converted.
  uint32_t address = 0;
  r.bytes(&address, sizeof(address));
  out->address.address = address;
  if (r.failed()) return false;
  // Fewer bytes than a key after the record is an answer as older servers give it: no key.
  if (r.left() >= kPeerKeySize) {
    r.bytes(out->peerKey, kPeerKeySize);
    out->hasPeerKey = !r.failed();
  }
  out->vouches = address != 0;
  return true;
}

// Header (16 bytes passed on), 4 bytes not passed on, then N data bytes that must all have
// arrived.
bool DecideEvent(proto::Reader& r, ServerDecision* out) {
  const proto::EventHeader h = proto::ReadEventHeader(r);
  r.skip(4);
  if (r.failed() || h.length > r.left()) return false;
  proto::Writer w(out->event, sizeof(out->event));
  proto::WriteEventHeader(w, h);
  r.bytes(out->event + w.size(), h.length);
  if (r.failed() || w.failed()) return false;
  out->eventSize = w.size() + h.length;
  return true;
}

}  // namespace

size_t ReceivedBytes(const PACKET_DATA& packet) {
  return packet.length < sizeof(packet.payload) ? packet.length : sizeof(packet.payload);
}

void DecideServerPacket(const PACKET_DATA& packet, ServerDecision* out) {
  *out = ServerDecision();
  proto::Reader r(packet.payload, ReceivedBytes(packet));
  ServerAction action = ServerAction::kIgnore;
  switch (packet.type) {
    case PK_LOGIN_REFUSED:
      action = ServerAction::kLoginRefused;
      break;
    case PK_LOGIN_ACCEPTED:
      action = ServerAction::kSignedIn;
      break;
    case PK_ADDRESS_INFO:
      if (DecideAddress(r, out)) action = ServerAction::kAddressInfo;
      break;
    case PK_GREETING:
      action = ServerAction::kGreeting;
      break;
    case PK_OUTDATED:
      action = ServerAction::kOutdated;
      out->keepReading = false;
      break;
    case PK_SERVER_MESSAGE:
      r.cstr(out->text, sizeof(out->text));
      action = ServerAction::kServerMessage;
      break;
    case PK_SIGNED_IN_ELSEWHERE:
      // The server closes this connection after it: nothing that follows is ours.
      action = ServerAction::kSignedInElsewhere;
      out->keepReading = false;
      break;
    case PK_EVENT_NOTICE:
      if (DecideEvent(r, out)) action = ServerAction::kRelayedEvent;
      break;
    case PK_INFO_REPLY:
      if (proto::ReadSearchInfo(packet.payload, ReceivedBytes(packet), &out->info)) action = ServerAction::kInfoReply;
      break;
    case PK_KEEP_ANSWER:
      if (proto::ReadKeepAnswer(packet.payload, ReceivedBytes(packet), &out->kept)) action = ServerAction::kKept;
      break;
    default:
      if (packet.type >= kWizardFirst && packet.type <= kWizardLast) action = ServerAction::kWizard;
      break;
  }
  out->action = action;
}

}  // namespace kav
