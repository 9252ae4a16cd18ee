#include "talk/xferengine.h"

#include <cstdio>
#include <memory>

#include "proto/bytes.h"
#include "proto/records.h"

namespace talk {

XferEngine::XferEngine(XferHost& host, bool receiving, FileQueue& queue, const std::string& saveFolder)
    : host_(host), receiving_(receiving), queue_(queue), folder_(receiving ? saveFolder : std::string()) {}

void XferEngine::Packet(uint16_t type, const uint8_t* payload, size_t length) {
  if (receiving_)
    ReceiverPacket(type, payload, length);
  else
    SenderPacket(type, payload, length);
}

bool XferEngine::Send(uint16_t type, const void* payload, size_t length) {
  if (!host_.PeerOpen()) return false;
  return host_.Send(type, payload, length);
}

void XferEngine::Writable() {
  if (host_.Flush()) SendBlocks();
  host_.Flush();
}

// ---- Sending side ----

bool XferEngine::TakeNext() {
  const size_t slot = queue_.NextFilled(0);
  if (slot >= queue_.Slots()) return false;
  std::unique_ptr<FileEntry> entry = queue_.Take(slot);
  // The folder as a platform path holds it: cut at its NUL and to the longest path.
  folder_ = std::string(entry->folder.c_str()).substr(0, kMaxPath - 1);
  current_ = entry->find;
  counters_.NextFile(entry->find.sizeLow);
  return true;
}

void XferEngine::Start() {
  if (receiving_) return;
  const auto totals = queue_.Sum();
  Counters& c = counters_;
  c = Counters();
  c.totalBytes = totals.bytes;
  c.fileCount = totals.count;
  c.fileIndex = 1;
  startMs_ = host_.NowMs();
  if (!TakeNext()) {
    Finished();
    return;
  }
  const auto start = StartPayload(c.totalBytes, c.fileCount, current_);
  Send(PK_XFER_ENTRY, start.data(), start.size());
  Show(true);
}

void XferEngine::OpenCurrent() {
  host_.CloseFile();
  const std::string path = folder_ + current_.name;
  if (!host_.OpenRead(path)) {
    host_.ShowError("Could not open file. (" + path + ")");
    return;
  }
  window_.NewFile();
  sending_ = true;
  SendBlocks();
}

// Queues blocks of the current file while the window has room, writing them out whenever
// kQueuedBytes are waiting. What is left goes at the end of the current read turn (the
// peer layer flushes then), or when the host finds the socket writable again.
void XferEngine::SendBlocks() {
  if (!sending_ || !host_.PeerOpen()) return;
  Counters& c = counters_;
  uint8_t block[kBlockSize];
  if (host_.Pending() >= kQueuedBytes && !host_.Flush()) return;
  while (window_.MaySend() && host_.Pending() < kQueuedBytes) {
    // Never more than the size that was announced, even if the file has grown since.
    const uint32_t left = c.fileSize - c.fileDone;
    const uint32_t want = left < kBlockSize ? left : static_cast<uint32_t>(kBlockSize);
    const uint32_t got = want ? host_.Read(block, want) : 0;  // a failed read ends the file
    c.Take(got);
    const bool last = got < kBlockSize;
    if (!host_.Queue(last ? PK_XFER_LAST : PK_XFER_BLOCK, block, got)) return;
    window_.Sent(last);
    Show(last);
    if (host_.Pending() >= kQueuedBytes && !host_.Flush()) return;
  }
}

void XferEngine::Acknowledged(uint16_t type) {
  if (!window_.Acked()) return;  // nothing outstanding: a peer out of step
  if (type == PK_XFER_BLOCK) {
    SendBlocks();
    return;
  }
  if (window_.InFlight() != 0) return;
  sending_ = false;
  host_.CloseFile();
  NextFile();
}

void XferEngine::NextFile() {
  if (TakeNext()) {
    counters_.fileIndex += 1;
    uint8_t bytes[kFindRecordSize];
    WriteFindRecord(current_, bytes, sizeof bytes);
    Send(PK_XFER_NEXT, bytes, sizeof bytes);
    Show(true);
    return;
  }
  Finished();
}

void XferEngine::Finished() {
  Send(PK_XFER_DONE, nullptr, 0);
  host_.TransferOver();
  Show(true);
  host_.ShowNotice("All Files Sent.");
}

void XferEngine::SenderPacket(uint16_t type, const uint8_t* payload, size_t length) {
  switch (type) {
    case PK_XFER_NEXT:
      if (!sending_) OpenCurrent();
      return;
    case PK_XFER_BLOCK:
    case PK_XFER_LAST:
      Acknowledged(type);
      return;
    case PK_XFER_SKIP:
      // Only between blocks: blocks in flight already belong to the file.
      if (window_.InFlight() != 0) return;
      counters_.Skip();
      sending_ = false;
      host_.CloseFile();
      NextFile();
      return;
    case PK_XFER_ERROR: {
      proto::Reader r(payload, length);
      if (r.u32() == kFileErrorCode && !r.failed()) {
        sending_ = false;
        host_.ShowNotice("The remote user had a file error.\r\n\r\nTransfer aborted.");
      }
      return;
    }
  }
}

// ---- Receiving side ----

void XferEngine::CreateCurrent() {
  ClosePart();
  const std::string name = SafeReceivedName(current_.name);
  std::string shown = folder_ + current_.name;
  bool created = false;
  if (!name.empty()) {
    auto taken = [&](const std::string& n) { return host_.Exists(folder_ + n); };
    const std::string finalName = FreeName(name, taken);
    const std::string part = finalName.empty() ? std::string() : FreeName(PartName(finalName), taken);
    if (!part.empty() && (folder_ + part).size() < kMaxPath) {
      shown = folder_ + finalName;
      partPath_ = folder_ + part;
      finalName_ = finalName;
      created = host_.CreateNew(partPath_);
    }
  }
  if (!created) {
    FileError("Could not create file. (" + shown + ")");
    return;
  }
  fileOpen_ = true;
  Send(PK_XFER_NEXT, nullptr, 0);
}

// Tells the sender, keeps what was written under its temporary name, and says why.
void XferEngine::FileError(const std::string& message) {
  uint8_t code[4];
  proto::PutLE(code, kFileErrorCode, sizeof code);
  Send(PK_XFER_ERROR, code, sizeof code);
  ClosePart();
  host_.ShowError(message);
}

// Data of the current file: written, answered, and on the last block given its real name.
void XferEngine::Data(uint16_t type, const uint8_t* payload, size_t length) {
  if (!fileOpen_) return;
  const uint32_t n = length < kBlockSize ? static_cast<uint32_t>(length) : static_cast<uint32_t>(kBlockSize);
  if (!counters_.Take(n)) {
    FileError("More data came than was announced; the file was kept as " + partPath_ + ".");
    return;
  }
  if (n > 0 && host_.Write(payload, n) != n) {
    FileError("Could not write file. (" + partPath_ + ")");
    return;
  }
  // Answered in order; the answers of one read go out together once it has been handled.
  if (host_.PeerOpen()) host_.Queue(type, nullptr, 0);
  const bool last = type == PK_XFER_LAST;
  if (last) Complete();
  Show(last);
}

void XferEngine::Complete() {
  host_.CloseFile();
  fileOpen_ = false;
  if (counters_.fileDone != counters_.fileSize) {
    char text[kMaxPath + 128];
    snprintf(text, sizeof text, "%s arrived incomplete and was kept as %s.", finalName_.c_str(), partPath_.c_str());
    host_.ShowNotice(text);
    return;
  }
  // The real name only now; a file that appeared under it meanwhile is kept too.
  auto taken = [&](const std::string& n) { return host_.Exists(folder_ + n); };
  for (int attempt = 0; attempt < 3; ++attempt) {
    const std::string name = FreeName(finalName_, taken);
    if (name.empty()) break;
    if (host_.Rename(partPath_, folder_ + name)) return;
  }
  host_.ShowError("Could not rename file. (" + partPath_ + ")");
}

void XferEngine::ClosePart() {
  if (!receiving_ || !fileOpen_) return;
  host_.CloseFile();
  fileOpen_ = false;
}

void XferEngine::Skip() {
  if (receiving_) {
    counters_.Skip();
    ClosePart();
  }
  Send(PK_XFER_SKIP, nullptr, 0);
}

void XferEngine::ReceiverPacket(uint16_t type, const uint8_t* payload, size_t length) {
  Counters& c = counters_;
  switch (type) {
    case PK_XFER_ENTRY: {
      talk::Start start;
      if (started_ || !ParseStart(payload, length, &start)) return;
      started_ = true;
      c = Counters();
      c.totalBytes = start.totalBytes;
      c.fileCount = start.fileCount;
      c.fileIndex = 1;
      startMs_ = host_.NowMs();
      current_ = start.first;
      c.NextFile(start.first.sizeLow);
      CreateCurrent();
      Show(true);
      return;
    }
    case PK_XFER_NEXT:
      if (!started_ || fileOpen_ || !ReadFindRecord(payload, length, &current_)) return;
      c.fileIndex += 1;
      c.NextFile(current_.sizeLow);
      CreateCurrent();
      Show(true);
      return;
    case PK_XFER_BLOCK:
    case PK_XFER_LAST:
      Data(type, payload, length);
      return;
    case PK_XFER_SKIP:
      if (!fileOpen_) return;  // our own skip confirmed, or out of step
      c.Skip();
      ClosePart();
      Send(PK_XFER_SKIP, nullptr, 0);
      return;
    case PK_XFER_DONE:
      if (!started_ || done_) return;
      done_ = true;
      host_.TransferOver();
      Show(true);
      host_.ShowReceived(folder_);
      return;
  }
}

// The figures of the display, drawn at most every kDisplayPeriodMs and always at a boundary,
// so what shows is the same and a fast link is not held up by painting.
void XferEngine::Show(bool boundary) {
  const uint32_t now = host_.NowMs();
  if (!throttle_.Due(now, boundary)) return;
  host_.ShowProgress(current_.name, Display(counters_, now - startMs_));
}

}  // namespace talk
