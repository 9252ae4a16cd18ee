// The datagram side of a query: one fresh socket per attempt, so a late answer to an earlier
// attempt is never taken for the current one.
#include <winsock2.h>
#include <windows.h>

#include "outside/tether/tether.h"
#include "scanner/q2query.h"

namespace scout {

// The port only goes into the look-up; the address alone is handed back, and *address is left
// unwritten on failure.
bool ResolveHost(const char* host, int port, uint32_t* address) {
  sockaddr_in found = {};
  if (!DS_Resolve(host, static_cast<unsigned short>(port), &found)) return false;
  *address = found.sin_addr.s_addr;
  return true;
}

bool CServerQuery::Resolve() {
  ClearReply();
  uint32_t address = 0;
  if (!ResolveHost(Host(), Port(), &address)) return false;
  SetAddress(address);
  return true;
}

// Needs the address set beforehand. Returns true even when no attempt was answered, so callers
// must read the outcome from the query itself.
bool CServerQuery::Query(int attempts, int timeoutSeconds) {
  sockaddr_in server = {};
  server.sin_family = AF_INET;
  server.sin_port = htons(static_cast<unsigned short>(Port()));
  server.sin_addr.s_addr = Address();
  SOCKET s = INVALID_SOCKET;
  // `s` outlives each attempt: the next one closes it, and the last is closed after the loop.
  RunAttempts(attempts, [&](char* reply, size_t* length, uint32_t* milliseconds) {
    if (s != INVALID_SOCKET) closesocket(s);
    s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) return false;
    sockaddr_in local = {};
    local.sin_family = AF_INET;
    if (bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 && WSAGetLastError() != WSAEADDRINUSE)
      return false;
    // Connecting a UDP socket sends nothing, but makes the system drop datagrams from other
    // senders.
    if (connect(s, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) return false;
    // Unsigned subtraction survives the tick counter's wrap: sent at 0xFFFFFFF0 and read at 0x10
    // gives 32 ms.
    const DWORD sent = GetTickCount();
    if (send(s, reinterpret_cast<const char*>(kStatusRequest), sizeof kStatusRequest, 0) != sizeof kStatusRequest)
      return false;
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(s, &readable);
    timeval wait = {timeoutSeconds, 0};
    if (select(0, &readable, nullptr, nullptr, &wait) != 1) return false;
    // A datagram larger than kReplySize fails here with WSAEMSGSIZE; an empty one counts as an
    // answer of length 0.
    const int got = recv(s, reply, static_cast<int>(kReplySize), 0);
    if (got < 0) return false;
    *length = static_cast<size_t>(got);
    *milliseconds = GetTickCount() - sent;
    return true;
  });
  if (s != INVALID_SOCKET) closesocket(s);
  return true;
}

}  // namespace scout
