// The file transfer protocol of the transfer window, both sides, without a window. The
// sending side sends the queued files in slot order in blocks of kBlockSize bytes and keeps a
// window of blocks in flight; the receiving side writes each file under a temporary name in
// its save folder, answers every block, and gives the file its real name once it is whole.
// Everything the protocol does to the world goes through XferHost, so the engine is tested
// natively against a fake host and fuzzed; the Win32 window is one host.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "talk/filecore.h"
#include "talk/filequeue.h"

namespace talk {

// Bytes the sender lets wait in the connection's queue before it stops reading its file: a
// peer that stops reading holds up the transfer, never the sender's memory.
constexpr size_t kQueuedBytes = 64 * 1024;
// The figures of the display are drawn at most this often, and always at a boundary.
constexpr uint32_t kDisplayPeriodMs = 100;
// The code of PK_XFER_ERROR that says the receiver had a file error.
constexpr uint32_t kFileErrorCode = 10;
// The platform's longest path, its NUL included: a longer one is never opened or created.
constexpr size_t kMaxPath = 260;
// A transfer in progress that hears nothing from the peer this long is stopped. An honest peer
// answers every block at once, so a minute of silence is a peer that is gone or stalled, not
// a slow link; TCP alone would take many minutes to give up.
constexpr uint32_t kIdleTimeoutMs = 60 * 1000;

// What the member accepted: the offer's totals and, when the whole list came, every file. The
// receiving side holds the sender to it.
struct Accepted {
  uint32_t totalBytes = 0;
  uint32_t fileCount = 0;
  std::vector<FindRecord> files;  // empty: the names were not asked for
};

class XferHost {
 public:
  virtual ~XferHost() = default;

  // ---- The peer ----
  // False once the peer is gone (or there never was a connection): nothing more is sent.
  virtual bool PeerOpen() const = 0;
  // One packet sent whole now, behind whatever is queued; false when it could not go.
  virtual bool Send(uint16_t type, const void* payload, size_t length) = 0;
  // One packet added to the outgoing queue; false once the connection failed.
  virtual bool Queue(uint16_t type, const void* payload, size_t length) = 0;
  // Writes what the socket takes now (the host retries the rest by itself); false when the
  // peer is gone or the connection failed.
  virtual bool Flush() = 0;
  // Bytes queued and not yet written.
  virtual size_t Pending() const = 0;

  // ---- The transfer's one open file ----
  virtual bool Exists(const std::string& path) = 0;
  virtual bool OpenRead(const std::string& path) = 0;
  // Creates a file that must not exist yet.
  virtual bool CreateNew(const std::string& path) = 0;
  // Bytes read; 0 on failure or at the end of the file.
  virtual uint32_t Read(void* buffer, uint32_t count) = 0;
  // Bytes written; 0 on failure.
  virtual uint32_t Write(const void* data, uint32_t count) = 0;
  virtual void CloseFile() = 0;
  // Renames a closed file; false when `to` exists or the rename failed.
  virtual bool Rename(const std::string& from, const std::string& to) = 0;

  // ---- The user ----
  virtual uint32_t NowMs() = 0;
  virtual void ShowProgress(const std::string& name, const DisplayTexts& figures) = 0;
  virtual void ShowError(const std::string& text) = 0;
  virtual void ShowNotice(const std::string& text) = 0;
  // Nothing more will come: the window's cancel button becomes "Leave".
  virtual void TransferOver() = 0;
  // The receiving side is done: the finished dialog on the save folder and the names the files
  // that arrived whole were saved under, in order.
  virtual void ShowReceived(const std::string& folder, const std::vector<std::string>& names) = 0;
};

class XferEngine {
 public:
  // The sending side takes its files out of `queue`; the receiving side writes into
  // `saveFolder` (ending in "\"). Both outlive the engine.
  XferEngine(XferHost& host, bool receiving, FileQueue& queue, const std::string& saveFolder,
             Accepted accepted = Accepted(), uint32_t idleMs = kIdleTimeoutMs);

  // Sending side: announces the first file (or, with none queued, the end).
  void Start();
  // A transfer packet from the peer; `length` bytes of `payload` are readable.
  void Packet(uint16_t type, const uint8_t* payload, size_t length);
  // The socket took bytes or may take more: flush and queue further blocks.
  void Writable();
  // The user's Skip button.
  void Skip();
  // The window closes or the peer went: a file being written is closed under its temporary
  // name, so nothing half-written looks whole.
  void ClosePart();
  // Called now and then: a transfer in progress whose peer has been silent too long stops.
  void Tick();
  // The peer went or the window closes: the transfer ends where it is, without a box.
  void Stop();
  // Nothing more will be sent or written.
  bool Over() const { return state_ == State::kOver; }

  const Counters& Figures() const { return counters_; }
  const FindRecord& Current() const { return current_; }

 private:
  // kIdle: before the start. Sending side: kOffered, the current file is announced and the
  // receiver's ready is awaited; kSending, its blocks go; kSkipping, the sender gave it up and
  // waits for the receiver to confirm the skip. Receiving side: kReceiving from the start on.
  // kOver: finished or stopped, whatever comes later.
  enum class State { kIdle, kOffered, kSending, kSkipping, kReceiving, kOver };

  void SenderPacket(uint16_t type, const uint8_t* payload, size_t length);
  void ReceiverPacket(uint16_t type, const uint8_t* payload, size_t length);
  bool Send(uint16_t type, const void* payload, size_t length);

  // Sending side.
  bool TakeNext();
  void OpenCurrent();
  void SendBlocks();
  void Acknowledged(uint16_t type);
  // The current file cannot be sent: the receiver is asked to skip it.
  void GiveUp(const std::string& why);
  void NextFile();
  void Finished();

  // Receiving side.
  // The file `f` of the transfer, held to what was accepted; false (and the transfer stopped)
  // when it is beyond it.
  bool Admit(const FindRecord& f);
  void CreateCurrent();
  // Tells the sender, keeps what was written under its temporary name, stops, and says why.
  void Refuse(const std::string& message);
  void Data(uint16_t type, const uint8_t* payload, size_t length);
  void Complete();

  void Show(bool boundary);

  XferHost& host_;
  const bool receiving_;
  FileQueue& queue_;
  std::string folder_;  // sending: the folder of the current file; receiving: the save folder
  FindRecord current_;
  Counters counters_;
  uint32_t startMs_ = 0;
  uint32_t heardMs_ = 0;  // when the peer was last heard from
  const uint32_t idleMs_;
  State state_ = State::kIdle;
  SendWindow window_;
  std::string failed_;  // sending side: the files given up, one a line
  Accepted accepted_;
  std::vector<bool> listed_;  // receiving side: the accepted files already come
  uint32_t admittedFiles_ = 0;
  uint64_t admittedBytes_ = 0;
  bool fileOpen_ = false;  // receiving side: the current file is being written
  std::string partPath_, finalName_;
  std::vector<std::string> received_;  // names saved under, this transfer
  DisplayThrottle throttle_{kDisplayPeriodMs};
};

}  // namespace talk
