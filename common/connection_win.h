// One TCP connection of the client or the chat library: a socket, the window that hears its
// notifications, and the buffer in which the packet layer reassembles packets.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cstdint>
#include <vector>

#include "proto/packet.h"

class CConnection {
 public:
  static constexpr int kBufferSize = 2048;

  CConnection(HWND window, UINT connectMsg, UINT socketMsg);
  virtual ~CConnection();

  // Starts a connection attempt to the window held at the time of the call; the outcome
  // arrives later as the connect-result message. An owner created before its window exists
  // (the client's session) names the window with SetWindow first.
  void Connect(const char* host, unsigned short port);
  // The same over TLS, the server checked against `pin` (hex SHA-256 of its public key) or,
  // when pin is empty, the system's trusted roots for `host`. Nothing is sent in clear.
  void ConnectTls(const char* host, unsigned short port, const char* pin);
  // To member toNumber's client: encrypted and authenticated when the server vouched a key for
  // that member, in clear when it vouched none (tether's DS_ConnectPeer).
  void ConnectPeer(const char* host, unsigned short port, unsigned long toNumber);

  // Takes one complete packet out of the buffer after reading what the socket holds, without
  // waiting. Call until it returns false.
  bool Receive(PACKET_DATA* packet);
  // Sends one packet whole, waiting out a full socket within the send time-out. While packets
  // are queued it joins the queue instead, so packets always leave in the order given.
  bool Send(unsigned short type, const void* payload, int length);

  // Lets Receive read up to `bytes` from the socket at once and hand them out a packet at a
  // time: a busy stream costs one read per many packets instead of one each. The extra bytes
  // stay with this object, so its socket must not be handed to another owner while it is on.
  void SetReadAhead(int bytes);

  // Adds a packet to the outgoing queue without sending it: many small packets then leave in
  // one write. Flush sends what the socket takes now without waiting; the rest goes on the
  // next Flush or Send; an owner that queues flushes again on FD_WRITE. Both return false
  // once the connection has failed.
  bool Queue(unsigned short type, const void* payload, int length);
  bool Flush();
  size_t Pending() const { return m_out.size() - m_outSent; }
  // Queue refuses a packet that would leave more than `bytes` waiting (0: no limit), so a peer
  // that stops reading cannot grow the queue without end.
  void SetQueueLimit(size_t bytes) { m_outLimit = bytes; }

  // Replaces the window and messages that are non-zero and routes the socket's read, write
  // and close notifications to them. Returns the socket library's result (0 on success).
  int Reattach(HWND window, UINT connectMsg, UINT socketMsg);

  // Closes the socket (once) and forgets any bytes held from it.
  void Close();

  SOCKET GetSocket() const { return m_socket; }
  void SetSocket(SOCKET socket) { m_socket = socket; }
  HWND GetWindow() const { return m_window; }
  void SetWindow(HWND window) { m_window = window; }
  int Buffered() const { return m_buffered; }

 private:
  SOCKET m_socket = 0;
  HWND m_window = nullptr;
  uint16_t m_connectMsg = 0;
  uint16_t m_socketMsg = 0;
  char m_buffer[kBufferSize] = {};
  int32_t m_buffered = 0;
  std::vector<char> m_ahead;  // read from the socket, not yet given to the packet buffer
  size_t m_aheadStart = 0, m_aheadEnd = 0;
  std::vector<char> m_out;  // queued frames; the first m_outSent bytes have gone
  size_t m_outSent = 0;
  size_t m_outLimit = 0;
};
