// An in-memory host for the transfer engine, shared by its native tests and its fuzz target: a
// disk of named byte strings, a connection whose queue the test drains or lets fill, a clock
// the test moves, and a trace of what the engine said to the peer and to the user.
#pragma once
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "proto/records.h"
#include "proto/wire.h"
#include "talk/xferengine.h"

namespace talk {

class FakeXferHost : public XferHost {
 public:
  struct Sent {
    uint16_t type;
    std::string payload;
  };

  // ---- What the test sets ----
  std::map<std::string, std::string> disk;
  std::set<std::string> failCreate, failWrite, failRename;  // paths whose operation fails
  bool peerOpen = true;
  bool peerReads = true;         // false: flushing writes nothing and the queue stays
  bool connectionFails = false;  // Queue and Flush fail
  uint32_t now = 0;
  bool traceProgress = false;

  // ---- What the engine did ----
  std::vector<Sent> wire;    // packets as the peer gets them, in order
  std::vector<Sent> queued;  // written to the queue, not yet flushed
  size_t pending = 0;        // bytes of `queued` as frames
  size_t mostPending = 0;
  std::vector<std::string> trace;  // "send NEXT/0", "error: ...", "notice: ...", "over", ...
  std::string openPath;
  bool writing = false;
  size_t readAt = 0;
  int opens = 0;

  static const char* Name(uint16_t type) {
    switch (type) {
      case PK_XFER_NEXT: return "NEXT";
      case PK_XFER_BLOCK: return "BLOCK";
      case PK_XFER_LAST: return "LAST";
      case PK_XFER_SKIP: return "SKIP";
      case PK_XFER_ENTRY: return "ENTRY";
      case PK_XFER_DONE: return "DONE";
      case PK_XFER_ERROR: return "ERROR";
      default: return "?";
    }
  }

  // The peer reads everything queued.
  void Drain() {
    for (auto& s : queued) wire.push_back(std::move(s));
    queued.clear();
    pending = 0;
  }

  bool PeerOpen() const override { return peerOpen; }

  bool Send(uint16_t type, const void* payload, size_t length) override {
    Note("send", type, length);
    // Behind what is queued, as the connection keeps packets in order.
    if (!queued.empty()) return Queue(type, payload, length, false);
    wire.push_back({type, Bytes(payload, length)});
    return true;
  }

  bool Queue(uint16_t type, const void* payload, size_t length) override { return Queue(type, payload, length, true); }

  bool Flush() override {
    if (!peerOpen || connectionFails) return false;
    if (peerReads) Drain();
    return true;
  }

  size_t Pending() const override { return pending; }

  bool Exists(const std::string& path) override { return disk.count(path) != 0; }

  bool OpenRead(const std::string& path) override {
    CloseFile();
    if (!disk.count(path)) return false;
    openPath = path, writing = false, readAt = 0, ++opens;
    return true;
  }

  bool CreateNew(const std::string& path) override {
    CloseFile();
    if (disk.count(path) || failCreate.count(path)) return false;
    disk[path];
    openPath = path, writing = true, ++opens;
    trace.push_back("create " + path);
    return true;
  }

  uint32_t Read(void* buffer, uint32_t count) override {
    if (openPath.empty() || writing) return 0;
    const std::string& data = disk[openPath];
    const size_t n = readAt >= data.size() ? 0 : std::min<size_t>(count, data.size() - readAt);
    if (n > 0) data.copy(static_cast<char*>(buffer), n, readAt);
    readAt += n;
    return static_cast<uint32_t>(n);
  }

  uint32_t Write(const void* data, uint32_t count) override {
    if (openPath.empty() || !writing || failWrite.count(openPath)) return 0;
    disk[openPath].append(static_cast<const char*>(data), count);
    return count;
  }

  void CloseFile() override { openPath.clear(); }

  bool Rename(const std::string& from, const std::string& to) override {
    if (!disk.count(from) || disk.count(to) || failRename.count(from) || from == openPath) return false;
    disk[to] = std::move(disk[from]);
    disk.erase(from);
    trace.push_back("rename " + from + " > " + to);
    return true;
  }

  uint32_t NowMs() override { return now; }

  void ShowProgress(const std::string& name, const DisplayTexts& d) override {
    shown = d, shownName = name, ++shows;
    if (traceProgress) trace.push_back("show " + name + " " + d.fileIndex + " " + d.fileDone + "/" + d.fileSize);
  }
  void ShowError(const std::string& text) override { trace.push_back("error: " + text); }
  void ShowNotice(const std::string& text) override { trace.push_back("notice: " + text); }
  void TransferOver() override { trace.push_back("over"); }
  void ShowReceived(const std::string& folder, const std::vector<std::string>& names) override {
    std::string line = "finished " + folder;
    for (size_t i = 0; i < names.size(); ++i) line += (i == 0 ? ": " : ", ") + names[i];
    trace.push_back(line);
  }

  DisplayTexts shown;
  std::string shownName;
  int shows = 0;

 private:
  static std::string Bytes(const void* payload, size_t length) {
    return length ? std::string(static_cast<const char*>(payload), length) : std::string();
  }

  void Note(const char* how, uint16_t type, size_t length) {
    trace.push_back(std::string(how) + " " + Name(type) + "/" + std::to_string(length));
  }

  bool Queue(uint16_t type, const void* payload, size_t length, bool note) {
    if (note) Note("queue", type, length);
    if (connectionFails) return false;
    queued.push_back({type, Bytes(payload, length)});
    pending += wire::kHeader + length;
    if (pending > mostPending) mostPending = pending;
    return true;
  }
};

}  // namespace talk
