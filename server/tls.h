// TLS on kavd's listeners. One context holds the certificate, key and protocol floor and can
// be replaced while connections made under the old one carry on; each connection moves its
// bytes through a Stream, which is TLS over a non-blocking socket, or the socket itself on a
// listener run plain behind a terminator elsewhere.
#pragma once
#include <openssl/ssl.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "server/throttle.h"

namespace kavd {

class TlsContext {
 public:
  TlsContext() = default;
  ~TlsContext();
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;

  // Reads the certificate chain and key. On failure the context in use, if any, stays.
  bool Load(const std::string& certFile, const std::string& keyFile, std::string* error);
  SSL_CTX* get() const { return ctx_; }

 private:
  SSL_CTX* ctx_ = nullptr;
};

class Stream {
 public:
  // What Read and Write answer besides a byte count.
  static constexpr long kWouldBlock = -1;
  static constexpr long kFailed = -2;

  static std::unique_ptr<Stream> Plain(int fd);
  // Answers the handshake on first use; the session holds its own reference to ctx. Records
  // carry at most maxRecord bytes when given.
  static std::unique_ptr<Stream> Tls(SSL_CTX* ctx, int fd, size_t maxRecord = 0);
  ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // Bytes read (0: the peer closed), or kWouldBlock / kFailed.
  long Read(void* into, size_t size);
  // Bytes taken, or kWouldBlock / kFailed.
  long Write(const void* bytes, size_t size);
  // Bytes already taken off the socket, which no socket event will announce.
  bool Holds() const { return ssl_ && SSL_has_pending(ssl_) == 1; }
  // The last kWouldBlock waits for the socket to take bytes rather than to bring some.
  bool WantsWrite() const { return wantsWrite_; }
  bool Handshaking() const { return tls_ && (!ssl_ || !SSL_is_init_finished(ssl_)); }
  // Why the last call answered kFailed, for the log.
  const char* Error() const { return error_.c_str(); }

 private:
  // Not virtual on purpose: a plain socket and a TLS one differ in a branch, not a type.
  Stream(int fd, SSL* ssl, bool tls) : fd_(fd), ssl_(ssl), tls_(tls) {}
  long SocketOutcome(ssize_t n);
  long TlsOutcome(int rc);

  int fd_;
  SSL* ssl_;
  bool tls_;
  bool wantsWrite_ = false;
  std::string error_;
};

// Handshakes begun per address within a minute. A full handshake costs the server a signature;
// the pool of connections not signed in bounds those at once, this bounds those over time.
class HandshakeGate {
 public:
  static constexpr size_t kDefaultPerMinute = 60;
  explicit HandshakeGate(size_t perMinute = kDefaultPerMinute) : window_(perMinute, 60 * 1000) {}
  // True, and counted, when `address` may begin another handshake now.
  bool Admit(uint32_t address, int64_t nowMs);
  void Expire(int64_t nowMs) { window_.Expire(nowMs); }

 private:
  FailureWindow window_;
};

}  // namespace kavd
