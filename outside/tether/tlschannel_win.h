// TLS under the KAV frames through Windows' own Schannel: the client's connection to the
// server and the patcher's. The handshake waits on its socket within a bound, so it runs on a
// worker thread (or wherever a short wait harms no window); afterwards records are sealed and
// opened without waiting on the network for more than a send time-out.
#pragma once
#include <winsock2.h>
#include <windows.h>
#define SECURITY_WIN32
#include <schannel.h>
#include <security.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "outside/tether/serverid.h"

namespace tether {

// What the server must prove. Without a pin, a chain to the system's trusted roots that names
// `host`; with one, the pinned key and a certificate that is in date and names `host`.
struct ServerIdentity {
  std::string host;
  bool pinned = false;
  uint8_t pin[kKeyPinSize] = {};
};

enum class TlsResult { kOk, kNotVerified, kFailed };

// Connects s (made non-blocking) to addr within timeoutMs: 0, or the socket error code.
int ConnectWithin(SOCKET s, const sockaddr_in& addr, DWORD timeoutMs);
// s is ready to read (or write) within timeoutMs.
bool WaitFor(SOCKET s, bool write, DWORD timeoutMs);
// What is left of timeoutMs counted from the tick `start`.
DWORD Left(DWORD start, DWORD timeoutMs);
// Sends every byte, waiting out a full socket within timeoutMs.
bool SendWithin(SOCKET s, const char* bytes, size_t count, DWORD timeoutMs);

// What tether's socket map holds for a socket whose stream it carries: TLS to the server, or
// a Noise session with a peer. Every DS_Send/DS_Recv/DS_Write of the socket goes through it.
class Channel {
 public:
  virtual ~Channel() = default;
  virtual bool Send(const char* bytes, int count, DWORD timeoutMs) = 0;
  virtual int Recv(char* into, int size) = 0;
  virtual bool Holds() = 0;
  // An authenticated peer session (DS_PeerSecured).
  virtual bool PeerSecured() const { return false; }
};

class TlsChannel : public Channel {
 public:
  TlsChannel() = default;
  ~TlsChannel() override;
  TlsChannel(const TlsChannel&) = delete;
  TlsChannel& operator=(const TlsChannel&) = delete;

  // Over a connected socket (blocking or not). *code is the security or socket error behind a
  // failure, *why says it for a person.
  TlsResult Handshake(SOCKET s, const ServerIdentity& id, DWORD timeoutMs, long* code, std::string* why);
  // Seals and sends every byte, waiting out a full socket within timeoutMs.
  bool Send(const char* bytes, int count, DWORD timeoutMs) override;
  // Up to size bytes of the server's stream without waiting: a count, 0 once the server ended
  // the stream, or SOCKET_ERROR (WSAEWOULDBLOCK while no whole record has come).
  int Recv(char* into, int size) override;
  // Opened bytes are held that no socket notification will announce.
  bool Holds() override;
  // The negotiated protocol, e.g. "TLS 1.2", for notes and tests.
  std::string Protocol();

 private:
  TlsResult Verify(const ServerIdentity& id, long* code, std::string* why);
  bool SendRaw(const char* bytes, size_t count, DWORD timeoutMs);
  bool ReadRaw(DWORD timeoutMs, int* error);
  int OpenRecords();

  std::mutex lock_;  // one record at a time through the context, whichever thread sends
  SOCKET socket_ = INVALID_SOCKET;
  CredHandle cred_ = {};
  CtxtHandle ctx_ = {};
  bool haveCred_ = false, haveCtx_ = false, ended_ = false;
  SecPkgContext_StreamSizes sizes_ = {};
  std::vector<char> sealed_;  // received, not yet opened
  std::vector<char> plain_;   // opened, not yet handed out
  size_t plainAt_ = 0;
};

}  // namespace tether
