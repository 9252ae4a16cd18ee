// Fuzzes the transfer engine: a sending and a receiving engine on in-memory hosts, driven by a
// sequence of operations read from the input: arbitrary packets to either side, well-formed
// file records with arbitrary names and sizes, carrying what each side sent to the other,
// writable turns, a peer that stops reading, the user's skip and the window closing. After
// every operation: no file grows past the size announced for it, the sender's queue of blocks
// stays bounded, nothing lands outside the save folder, and the receiver never holds more
// files or bytes than it accepted.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "proto/bytes.h"
#include "proto/records.h"
#include "proto/wire.h"
#include "talk/xferengine.h"
#include "talk/xferengine_fake.h"

namespace {

const std::string kSave = "C:\\in\\";

constexpr uint16_t kTypes[] = {PK_XFER_NEXT,  PK_XFER_BLOCK, PK_XFER_LAST,    PK_XFER_SKIP, PK_XFER_ENTRY,
                               PK_XFER_DONE,  PK_XFER_ERROR, PK_LIST_REQUEST, PK_CHAT_KEY};

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

void Deliver(talk::XferEngine& to, std::vector<talk::FakeXferHost::Sent>* from) {
  std::vector<talk::FakeXferHost::Sent> packets;
  packets.swap(*from);
  for (const auto& p : packets) to.Packet(p.type, reinterpret_cast<const uint8_t*>(p.payload.data()), p.payload.size());
}

size_t QueuedBlockBytes(const talk::FakeXferHost& host) {
  size_t n = 0;
  for (const auto& p : host.queued)
    if (p.type == PK_XFER_BLOCK || p.type == PK_XFER_LAST) n += wire::kHeader + p.payload.size();
  return n;
}

void CheckInvariants(const talk::XferEngine& sender, const talk::FakeXferHost& sendHost,
                     const talk::XferEngine& receiver, const talk::FakeXferHost& getHost,
                     const talk::FileQueue::Totals& accepted) {
  Check(sender.Figures().fileDone <= sender.Figures().fileSize);
  Check(receiver.Figures().fileDone <= receiver.Figures().fileSize);
  Check(QueuedBlockBytes(sendHost) <= talk::kQueuedBytes + wire::kHeader + talk::kBlockSize);
  if (getHost.writing && !getHost.openPath.empty())
    Check(getHost.disk.at(getHost.openPath).size() == receiver.Figures().fileDone);
  Check(getHost.disk.size() <= accepted.count);
  uint64_t held = 0;
  for (const auto& f : getHost.disk) {
    held += f.second.size();
    Check(held <= accepted.bytes);
    Check(f.first.compare(0, kSave.size(), kSave) == 0);
    Check(f.first.find_first_of("\\/:", kSave.size()) == std::string::npos);
    Check(f.first.size() < talk::kMaxPath);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  talk::FakeXferHost sendHost, getHost;
  sendHost.disk["C:\\src\\empty.bin"] = "";
  sendHost.disk["C:\\src\\odd.bin"] = std::string(2041, 'o');
  sendHost.disk["C:\\src\\big.bin"] = std::string(5000, 'b');
  talk::FileQueue queue, none;
  for (const auto& f : {std::make_pair("empty.bin", 0u), std::make_pair("odd.bin", 2041u),
                        std::make_pair("gone.bin", 7u), std::make_pair("big.bin", 4000u)}) {
    auto e = std::make_unique<talk::FileEntry>();
    e->folder = "C:\\src\\";
    snprintf(e->find.name, sizeof e->find.name, "%s", f.first);
    e->find.sizeLow = f.second;
    queue.Add(std::move(e));
  }
  const auto offered = queue.Sum();
  talk::Accepted accepted;
  accepted.totalBytes = offered.bytes;
  accepted.fileCount = offered.count;
  talk::XferEngine sender(sendHost, false, queue, std::string());
  talk::XferEngine receiver(getHost, true, none, kSave, accepted);
  sender.Start();

  proto::Reader in(data, size);
  uint8_t payload[2048];
  while (!in.done()) {
    const uint8_t op = in.u8();
    const bool toSender = (op & 0x80) != 0;
    talk::XferEngine& engine = toSender ? sender : receiver;
    talk::FakeXferHost& host = toSender ? sendHost : getHost;
    switch (op & 0x0f) {
      case 0:
      case 1: {  // any packet
        const uint16_t type = kTypes[in.u8() % (sizeof kTypes / sizeof kTypes[0])];
        size_t length = in.u16() % (sizeof payload + 1);
        if (length > in.left()) length = in.left();
        in.bytes(payload, length);
        if (in.failed()) return 0;
        engine.Packet(type, payload, length);
        break;
      }
      case 2: {  // a well-formed start or next with a name and size from the input
        talk::FindRecord f;
        const size_t nameLength = in.u8() % 32;
        in.bytes(f.name, nameLength < in.left() ? nameLength : in.left());
        f.name[sizeof f.name - 1] = 0;
        f.sizeLow = in.u16();
        if (in.failed()) return 0;
        if (op & 0x10) {
          const auto start = talk::StartPayload(f.sizeLow, 2, f);
          engine.Packet(PK_XFER_ENTRY, start.data(), start.size());
        } else {
          WriteFindRecord(f, payload, talk::kFindRecordSize);
          engine.Packet(PK_XFER_NEXT, payload, talk::kFindRecordSize);
        }
        break;
      }
      case 3:
      case 4:
      case 5:  // the honest link: each side gets what the other sent
        Deliver(receiver, &sendHost.wire);
        Deliver(sender, &getHost.wire);
        break;
      case 6:
        engine.Writable();
        break;
      case 7:
        host.peerReads = !host.peerReads;
        break;
      case 8:
        engine.Skip();
        break;
      case 9:
        engine.ClosePart();
        break;
      case 10:
        host.peerOpen = false;
        engine.ClosePart();
        break;
      case 11:
        sendHost.now += op;
        getHost.now += op;
        break;
      case 12:  // a long silence
        sendHost.now += talk::kIdleTimeoutMs;
        getHost.now += talk::kIdleTimeoutMs;
        sender.Tick();
        receiver.Tick();
        break;
      default:
        host.Drain();
        break;
    }
    CheckInvariants(sender, sendHost, receiver, getHost, offered);
  }
  return 0;
}
