#include "talk/xferengine.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "proto/bytes.h"
#include "proto/records.h"

namespace talk {

XferEngine::XferEngine(XferHost& host, bool receiving, FileQueue& queue, const std::string& saveFolder,
                       Accepted accepted, uint32_t idleMs)
    : host_(host),
      receiving_(receiving),
      queue_(queue),
      folder_(receiving ? saveFolder : std::string()),
      idleMs_(idleMs),
      accepted_(std::move(accepted)),
      listed_(accepted_.files.size(), false) {
  heardMs_ = host_.NowMs();
}

void XferEngine::Packet(uint16_t type, const uint8_t* payload, size_t length) {
  heardMs_ = host_.NowMs();
  if (state_ == State::kOver) return;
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

void XferEngine::Stop() {
  if (state_ == State::kOver) return;
  if (receiving_)
    ClosePart();
  else
    host_.CloseFile();
  state_ = State::kOver;
  host_.TransferOver();
}

void XferEngine::Tick() {
  if (state_ == State::kOver || host_.NowMs() - heardMs_ < idleMs_) return;
  Stop();
  char text[96];
  snprintf(text, sizeof text, "Nothing came from the other side for %lu seconds.",
           static_cast<unsigned long>(idleMs_ / 1000));
  std::string message = text;
  if (receiving_ && !partPath_.empty() && counters_.fileDone != counters_.fileSize)
    message += "\r\n\r\nWhat arrived of " + finalName_ + " was kept as " + partPath_ + ".";
  host_.ShowError(message + "\r\n\r\nTransfer aborted.");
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
  if (receiving_ || state_ != State::kIdle) return;
  const auto totals = queue_.Sum();
  Counters& c = counters_;
  c = Counters();
  c.totalBytes = totals.bytes;
  c.fileCount = totals.count;
  c.fileIndex = 1;
  startMs_ = heardMs_ = host_.NowMs();
  if (!TakeNext()) {
    Finished();
    return;
  }
  state_ = State::kOffered;
  const auto start = StartPayload(c.totalBytes, c.fileCount, current_);
  Send(PK_XFER_ENTRY, start.data(), start.size());
  Show(true);
}

void XferEngine::OpenCurrent() {
  host_.CloseFile();
  if (!host_.OpenRead(folder_ + current_.name)) {
    GiveUp("could not be opened");
    return;
  }
  window_.NewFile();
  state_ = State::kSending;
  SendBlocks();
}

// Queues blocks of the current file while the window has room, writing them out whenever
// kQueuedBytes are waiting. What is left goes at the end of the current read turn (the
// peer layer flushes then), or when the host finds the socket writable again.
void XferEngine::SendBlocks() {
  if (state_ != State::kSending || !host_.PeerOpen()) return;
  Counters& c = counters_;
  uint8_t block[kBlockSize];
  if (host_.Pending() >= kQueuedBytes && !host_.Flush()) return;
  while (window_.MaySend() && host_.Pending() < kQueuedBytes) {
    // Never more than the size that was announced, even if the file has grown since.
    const uint32_t left = c.fileSize - c.fileDone;
    const uint32_t want = left < kBlockSize ? left : static_cast<uint32_t>(kBlockSize);
    const uint32_t got = want ? host_.Read(block, want) : 0;
    if (got != want) {  // a read error, or the file shrank: the receiver must not take it as whole
      GiveUp("could not be read to its end");
      return;
    }
    c.Take(got);
    const bool last = got < kBlockSize;
    if (!host_.Queue(last ? PK_XFER_LAST : PK_XFER_BLOCK, block, got)) return;
    window_.Sent(last);
    Show(last);
    if (host_.Pending() >= kQueuedBytes && !host_.Flush()) return;
  }
}

void XferEngine::GiveUp(const std::string& why) {
  host_.CloseFile();
  state_ = State::kSkipping;
  failed_ += "\r\n" + folder_ + current_.name + " " + why + ".";
  // Behind the blocks already queued, which the receiver writes before it skips.
  if (host_.PeerOpen()) host_.Queue(PK_XFER_SKIP, nullptr, 0);
  Show(true);
}

void XferEngine::Acknowledged(uint16_t type) {
  if (state_ != State::kSending || !window_.Acked()) return;  // nothing outstanding: a peer out of step
  if (type == PK_XFER_BLOCK) {
    SendBlocks();
    return;
  }
  if (window_.InFlight() != 0) return;
  host_.CloseFile();
  NextFile();
}

void XferEngine::NextFile() {
  window_.NewFile();
  if (TakeNext()) {
    state_ = State::kOffered;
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
  state_ = State::kOver;
  Send(PK_XFER_DONE, nullptr, 0);
  host_.TransferOver();
  Show(true);
  if (failed_.empty())
    host_.ShowNotice("All Files Sent.");
  else
    host_.ShowError("Not every file was sent:" + failed_);
}

void XferEngine::SenderPacket(uint16_t type, const uint8_t* payload, size_t length) {
  switch (type) {
    case PK_XFER_NEXT:  // the receiver is ready for the file announced
      if (state_ == State::kOffered) OpenCurrent();
      return;
    case PK_XFER_BLOCK:
    case PK_XFER_LAST:
      Acknowledged(type);
      return;
    case PK_XFER_SKIP:
      // The receiver skipped the current file, or confirms the sender's skip: blocks still in
      // flight are dropped there unanswered, so the next file goes now.
      if (state_ != State::kOffered && state_ != State::kSending && state_ != State::kSkipping) return;
      counters_.Skip();
      host_.CloseFile();
      NextFile();
      return;
    case PK_XFER_ERROR: {
      proto::Reader r(payload, length);
      if (r.u32() == kFileErrorCode && !r.failed()) {
        Stop();
        host_.ShowNotice("The remote user had a file error.\r\n\r\nTransfer aborted.");
      }
      return;
    }
  }
}

// ---- Receiving side ----

bool XferEngine::Admit(const FindRecord& f) {
  std::string why;
  if (admittedFiles_ + 1 > accepted_.fileCount) {
    why = "more files than the " + std::to_string(accepted_.fileCount) + " you accepted";
  } else if (!SizeFits(f) || admittedBytes_ + f.sizeLow > accepted_.totalBytes) {
    why = "more bytes than the " + FormatSize(accepted_.totalBytes) + " you accepted";
  } else if (!accepted_.files.empty()) {
    size_t i = 0;
    while (i < listed_.size() &&
           (listed_[i] || accepted_.files[i].sizeLow != f.sizeLow || strcmp(accepted_.files[i].name, f.name) != 0))
      ++i;
    if (i == listed_.size())
      why = "a file that was not in the list you accepted";
    else
      listed_[i] = true;
  }
  if (why.empty()) {
    admittedFiles_ += 1;
    admittedBytes_ += f.sizeLow;
    return true;
  }
  Refuse("The other side sent " + why + " (" + std::string(f.name) + ", " + FormatSize(f.sizeLow) + ").");
  return false;
}

void XferEngine::CreateCurrent() {
  ClosePart();
  partPath_.clear();
  if (folder_.empty()) {  // a relative name would land in the program's folder
    Refuse("There is no folder to save the files in.");
    return;
  }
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
    Refuse("Could not create file. (" + shown + ")");
    return;
  }
  fileOpen_ = true;
  Send(PK_XFER_NEXT, nullptr, 0);
}

void XferEngine::Refuse(const std::string& message) {
  uint8_t code[4];
  proto::PutLE(code, kFileErrorCode, sizeof code);
  Send(PK_XFER_ERROR, code, sizeof code);
  Stop();
  host_.ShowError(message);
}

// Data of the current file: written, answered, and on the last block given its real name.
void XferEngine::Data(uint16_t type, const uint8_t* payload, size_t length) {
  if (!fileOpen_) return;
  // A longer block would be cut, and the file could look whole while missing bytes.
  if (length > kBlockSize) {
    Refuse("A block longer than " + std::to_string(kBlockSize) + " bytes came; the file was kept as " + partPath_ +
           ".");
    return;
  }
  const uint32_t n = static_cast<uint32_t>(length);
  if (!counters_.Take(n)) {
    Refuse("More data came than was announced; the file was kept as " + partPath_ + ".");
    return;
  }
  if (n > 0 && host_.Write(payload, n) != n) {
    Refuse("Could not write file. (" + partPath_ + ")");
    return;
  }
  // Answered in order; the answers of one read go out together once it has been handled.
  if (host_.PeerOpen()) host_.Queue(type, nullptr, 0);
  // An honest sender keeps at most kBlocksInFlight answers unread; one that stops reading them
  // while it keeps sending would grow the queue without end.
  if (host_.Pending() > kQueuedBytes) {
    Refuse("The other side kept sending without reading the answers; the file was kept as " + partPath_ + ".");
    return;
  }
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
    if (host_.Rename(partPath_, folder_ + name)) {
      received_.push_back(name);
      return;
    }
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
    // With no file open there is nothing to skip: a skip then would take the next file.
    if (!fileOpen_ || state_ == State::kOver) return;
    counters_.Skip();
    ClosePart();
  } else if (state_ != State::kOffered && state_ != State::kSending) {
    return;
  }
  Send(PK_XFER_SKIP, nullptr, 0);
}

void XferEngine::ReceiverPacket(uint16_t type, const uint8_t* payload, size_t length) {
  Counters& c = counters_;
  const bool started = state_ == State::kReceiving;
  switch (type) {
    case PK_XFER_ENTRY: {
      talk::Start start;
      if (started || !ParseStart(payload, length, &start)) return;
      state_ = State::kReceiving;
      c = Counters();
      // The figures count what was accepted, never more than the sender announces now.
      c.totalBytes = start.totalBytes < accepted_.totalBytes ? start.totalBytes : accepted_.totalBytes;
      c.fileCount = start.fileCount < accepted_.fileCount ? start.fileCount : accepted_.fileCount;
      accepted_.totalBytes = c.totalBytes;
      accepted_.fileCount = c.fileCount;
      c.fileIndex = 1;
      startMs_ = host_.NowMs();
      current_ = start.first;
      c.NextFile(start.first.sizeLow);
      if (!Admit(current_)) return;
      CreateCurrent();
      Show(true);
      return;
    }
    case PK_XFER_NEXT: {
      FindRecord next;
      if (!started || fileOpen_ || !ReadFindRecord(payload, length, &next)) return;
      if (!Admit(next)) return;
      current_ = next;
      c.fileIndex += 1;
      c.NextFile(current_.sizeLow);
      CreateCurrent();
      Show(true);
      return;
    }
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
      if (!started) return;
      if (fileOpen_) {
        ClosePart();
        host_.ShowNotice(finalName_ + " arrived incomplete and was kept as " + partPath_ + ".");
      }
      state_ = State::kOver;
      host_.TransferOver();
      Show(true);
      host_.ShowReceived(folder_, received_);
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
