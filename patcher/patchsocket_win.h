// The patcher's own socket: one TCP stream under TLS (tether's Schannel layer), events posted
// to its window, packets framed by patchwire and cut out of the stream by its receive buffer.
#pragma once
#include <winsock.h>
#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "proto/patch/patchwire.h"
#include "patcher/reporter_win.h"

namespace tether {
class TlsChannel;
}

// Socket events for the window: the event in the low 16 bits of lParam, an error in the high.
constexpr UINT PM_SOCKET = WM_USER + 100;

class CPatchSocket {
 public:
  using Handler = std::function<void(uint16_t type, const uint8_t* payload, size_t length)>;

  explicit CPatchSocket(CPatchReporter* reporter);
  ~CPatchSocket();
  CPatchSocket(const CPatchSocket&) = delete;
  CPatchSocket& operator=(const CPatchSocket&) = delete;

  bool Resolve(const char* host, uint16_t port, sockaddr_in* out);
  // Connects, makes TLS and checks the server (the host last resolved, against the system's
  // roots or the pinned key of the server the patcher follows, patchserver_win.h) on a worker thread,
  // then posts FD_CONNECT: with an error when any of it failed, after telling the member why
  // a server that could not prove itself was refused.
  bool Connect(HWND window, const sockaddr_in& address);
  bool SendPacket(uint16_t type, const void* payload, size_t length);
  size_t SendAll(const uint8_t* bytes, size_t count, int timeoutSeconds);
  // Receives what is waiting and hands every complete packet to the handler. False when the
  // stream can no longer be framed (a header announcing a packet that can never fit).
  bool ReceivePackets(const Handler& handler);
  // The raw stream after the framed exchange: up to size bytes, or -1 on an error.
  int ReceiveRaw(uint8_t* buffer, int size);
  void Reset();
  SOCKET Socket() const { return socket_; }

 private:
  struct Link;
  void Create();
  void Close();
  int Read(char* into, int size);
  std::shared_ptr<tether::TlsChannel> Channel() const;
  CPatchReporter* reporter_;
  SOCKET socket_ = INVALID_SOCKET;
  HWND window_ = nullptr;
  std::string host_;
  std::shared_ptr<Link> link_;  // the connection under way or made, shared with its worker
  patchwire::PacketBuffer buffer_;
};
