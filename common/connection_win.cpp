// CConnection: the socket work and framing are tether's; this class only keeps the pieces
// of one connection together.
#include "common/connection_win.h"

#include "outside/tether/tether.h"

CConnection::CConnection(HWND window, UINT connectMsg, UINT socketMsg)
    : m_window(window),
      m_connectMsg(static_cast<uint16_t>(connectMsg)),
      m_socketMsg(static_cast<uint16_t>(socketMsg)) {}

CConnection::~CConnection() { Close(); }

void CConnection::Connect(const char* host, unsigned short port) {
  DS_Connect(m_window, m_connectMsg, m_socketMsg, host, port);
}

bool CConnection::Receive(PACKET_DATA* packet) {
  int received = 0;
  const int space = kBufferSize - m_buffered;
  if (m_socket != 0 && m_socket != INVALID_SOCKET && space > 0) {
    received = recv(m_socket, m_buffer + m_buffered, space, 0);
    if (received < 1) received = 0;  // nothing waiting, closed or failed: look at what is held
  }
  return DS_Parse(m_buffer, &m_buffered, received, packet);
}

bool CConnection::Send(unsigned short type, const void* payload, int length) {
  return DS_WPacket(m_socket, type, payload, length);
}

int CConnection::Reattach(HWND window, UINT connectMsg, UINT socketMsg) {
  if (window != nullptr) m_window = window;
  if (connectMsg != 0) m_connectMsg = static_cast<uint16_t>(connectMsg);
  if (socketMsg != 0) m_socketMsg = static_cast<uint16_t>(socketMsg);
  return WSAAsyncSelect(m_socket, m_window, m_socketMsg, FD_READ | FD_WRITE | FD_CLOSE);
}

void CConnection::Close() {
  if (m_socket != 0 && m_socket != INVALID_SOCKET) closesocket(m_socket);
  m_socket = 0;
  m_buffered = 0;
}
