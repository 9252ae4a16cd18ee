// CConnection: the socket work and framing are tether's; this class only keeps the pieces
// of one connection together.
#include "common/connection_win.h"

#include <cstring>

#include "outside/tether/tether.h"
#include "proto/wire.h"

namespace {

// Both 0, which Close leaves behind, and INVALID_SOCKET count as having no connection.
bool Open(SOCKET s) { return s != 0 && s != INVALID_SOCKET; }

}  // namespace

CConnection::CConnection(HWND window, UINT connectMsg, UINT socketMsg)
    : m_window(window),
      m_connectMsg(static_cast<uint16_t>(connectMsg)),
      m_socketMsg(static_cast<uint16_t>(socketMsg)) {}

CConnection::~CConnection() { Close(); }

void CConnection::Connect(const char* host, unsigned short port) {
  DS_Connect(m_window, m_connectMsg, m_socketMsg, host, port);
}

void CConnection::ConnectPeer(const char* host, unsigned short port, unsigned long toNumber) {
  DS_ConnectPeer(m_window, m_connectMsg, m_socketMsg, host, port, toNumber);
}

void CConnection::ConnectTls(const char* host, unsigned short port, const char* pin) {
  DS_ConnectTls(m_window, m_connectMsg, m_socketMsg, host, port, pin);
}

bool CConnection::Receive(PACKET_DATA* packet) {
  int received = 0;
  const int space = kBufferSize - m_buffered;
  if (space > 0 && !m_ahead.empty()) {
    // The socket is read only once the earlier read-ahead is used up, so bytes keep their order;
    // an empty or failed read leaves both marks at 0 and nothing to copy.
    if (m_aheadStart == m_aheadEnd && Open(m_socket)) {
      const int got = DS_Recv(m_socket, m_ahead.data(), static_cast<int>(m_ahead.size()));
      m_aheadStart = 0;
      m_aheadEnd = got > 0 ? static_cast<size_t>(got) : 0;
    }
    // With 500 bytes already in m_buffer there is room for 1548; of 4000 held, 1548 are copied and
    // 2452 stay for later calls.
    const size_t held = m_aheadEnd - m_aheadStart;
    received = static_cast<int>(held < static_cast<size_t>(space) ? held : static_cast<size_t>(space));
    std::memcpy(m_buffer + m_buffered, m_ahead.data() + m_aheadStart, static_cast<size_t>(received));
    m_aheadStart += static_cast<size_t>(received);
  } else if (Open(m_socket) && space > 0) {
    received = DS_Recv(m_socket, m_buffer + m_buffered, space);
    if (received < 1) received = 0;  // nothing waiting, closed or failed: look at what is held
  }
  // Parsing runs even when nothing new came, since an earlier read may have brought several
  // packets. m_buffered is not advanced here; the parser gets its address and the new byte count.
  return DS_Parse(m_buffer, &m_buffered, received, packet);
}

// True from the queued path can mean that the packet is still waiting in m_out.
bool CConnection::Send(unsigned short type, const void* payload, int length) {
  if (Pending() == 0) return DS_WPacket(m_socket, type, payload, length);
  // Behind queued packets it waits its turn: a chat key must not stall the window while a
  // slow link drains a queue of blocks.
  return Queue(type, payload, length) && Flush();
}

void CConnection::SetReadAhead(int bytes) {
  if (bytes <= 0 || m_aheadStart != m_aheadEnd) return;  // never drops bytes already read
  // A non-empty m_ahead is what switches Receive to the read-ahead path.
  m_ahead.assign(static_cast<size_t>(bytes), 0);
  m_aheadStart = m_aheadEnd = 0;
}

bool CConnection::Queue(unsigned short type, const void* payload, int length) {
  if (!Open(m_socket) || length < 0 || (length > 0 && payload == nullptr)) return false;
  uint8_t frame[wire::kMaxFrame];
  const size_t size = wire::Encode(type, payload, static_cast<size_t>(length), frame, sizeof frame);
  // With a limit of 10000 and 9900 pending, a 100-byte frame is accepted and a 101-byte one
  // refused, leaving the queue as it was.
  if (size == 0 || (m_outLimit != 0 && Pending() + size > m_outLimit)) return false;
  m_out.insert(m_out.end(), frame, frame + size);
  return true;
}

bool CConnection::Flush() {
  while (Pending() > 0) {
    if (!Open(m_socket)) return false;
    const int sent = DS_Send(m_socket, m_out.data() + m_outSent, static_cast<int>(Pending()));
    if (sent > 0) {
      m_outSent += static_cast<size_t>(sent);
      continue;
    }
    if (sent == 0 || WSAGetLastError() != WSAEWOULDBLOCK) return false;
    // The threshold is 65536 sent bytes. With 70000 of 100000 gone, the last 30000 move to the
    // front and Pending stays 30000; a shorter sent prefix is left in place, which avoids a move
    // on each partial send.
    if (m_outSent >= kBufferSize * 32) {  // keep the queue from growing at its front
      m_out.erase(m_out.begin(), m_out.begin() + static_cast<std::ptrdiff_t>(m_outSent));
      m_outSent = 0;
    }
    return true;  // the rest when the socket has room
  }
  m_out.clear();
  m_outSent = 0;
  return true;
}

int CConnection::Reattach(HWND window, UINT connectMsg, UINT socketMsg) {
  if (window != nullptr) m_window = window;
  if (connectMsg != 0) m_connectMsg = static_cast<uint16_t>(connectMsg);
  if (socketMsg != 0) m_socketMsg = static_cast<uint16_t>(socketMsg);
  // This registration replaces the socket's former one, so the full event mask is given again.
  return WSAAsyncSelect(m_socket, m_window, m_socketMsg, FD_READ | FD_WRITE | FD_CLOSE);
}

void CConnection::Close() {
  if (Open(m_socket)) DS_Close(m_socket);
  // Zero makes a second Close, such as the destructor's, skip the socket. Window, messages, queue
  // limit and read-ahead size survive for the next connection.
  m_socket = 0;
  m_buffered = 0;
  m_aheadStart = m_aheadEnd = 0;
  m_out.clear();
  m_outSent = 0;
}
