/*
 * Carries connections over plain sockets or TLS behind the same read and write calls, and loads
 * the certificate and key for the TLS ones. Read and Write return a byte count, kWouldBlock or
 * kFailed; two helpers translate socket and OpenSSL results into these and note the error text. A
 * TLS stream whose session could not be made still exists, and fails at its first read or write.
 * Handshakes are limited separately, by address over a time window.
 */
#include "server/tls.h"

#include <openssl/err.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace kavd {
namespace {

// Reports the oldest queued error and empties the rest. The queue is per thread, so leftovers
// would be blamed on the next failure, perhaps of another connection.
std::string OpenSslError(const char* what) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  char text[256] = "";
  if (code != 0) ERR_error_string_n(code, text, sizeof(text));
  return code != 0 ? std::string(what) + ": " + text : std::string(what);
}

}  // namespace

TlsContext::~TlsContext() {
  if (ctx_) SSL_CTX_free(ctx_);
}

// Builds the new context completely before touching ctx_, so a failed reload leaves the old one in
// use.
bool TlsContext::Load(const std::string& certFile, const std::string& keyFile, std::string* error) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx) {
    *error = OpenSslError("cannot make a TLS context");
    return false;
  }
  // TLS 1.3 where the client has it (OpenSSL's own suites are all AEAD); for 1.2 only forward-
  // secret AEAD suites. Renegotiation is a lever for the client and of no use to ours.
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_COMPRESSION |
                               SSL_OP_IGNORE_UNEXPECTED_EOF);
  // A write may take only part of the data, and a retry may pass the same bytes from another
  // address; without the moving-buffer mode OpenSSL would reject that retry.
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER |
                            SSL_MODE_RELEASE_BUFFERS);
  static const char kTls12Suites[] =
      "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:"
      "ECDHE-RSA-CHACHA20-POLY1305:ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256";
  // Resumed sessions spare a reconnect storm the signatures; tickets keep no state here.
  static const unsigned char kContext[] = "kavd";
  bool ok = SSL_CTX_set_cipher_list(ctx, kTls12Suites) == 1 &&
            SSL_CTX_set_session_id_context(ctx, kContext, sizeof(kContext) - 1) == 1;
  if (ok && SSL_CTX_use_certificate_chain_file(ctx, certFile.c_str()) != 1) {
    *error = OpenSslError(("cannot read the certificate " + certFile).c_str());
    ok = false;
  } else if (ok && SSL_CTX_use_PrivateKey_file(ctx, keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
    *error = OpenSslError(("cannot read the key " + keyFile).c_str());
    ok = false;
  } else if (ok && SSL_CTX_check_private_key(ctx) != 1) {
    *error = OpenSslError("the key does not belong to the certificate");
    ok = false;
  } else if (!ok) {
    *error = OpenSslError("cannot set the TLS suites");
  }
  if (!ok) {
    SSL_CTX_free(ctx);
    return false;
  }
  if (ctx_) SSL_CTX_free(ctx_);  // connections made under it hold their own reference
  ctx_ = ctx;
  return true;
}

std::unique_ptr<Stream> Stream::Plain(int fd) { return std::unique_ptr<Stream>(new Stream(fd, nullptr, false)); }

// A null session is kept with the TLS flag set, so the stream fails instead of falling back to
// plain text. A maxRecord of 0 leaves OpenSSL's default.
std::unique_ptr<Stream> Stream::Tls(SSL_CTX* ctx, int fd, size_t maxRecord) {
  SSL* ssl = SSL_new(ctx);
  if (ssl && SSL_set_fd(ssl, fd) == 1) SSL_set_accept_state(ssl);
  if (ssl && maxRecord) SSL_set_max_send_fragment(ssl, static_cast<long>(maxRecord));
  return std::unique_ptr<Stream>(new Stream(fd, ssl, true));
}

// The descriptor stays open, as SSL_set_fd does not take ownership of it.
Stream::~Stream() {
  if (ssl_) SSL_free(ssl_);
}

long Stream::Read(void* into, size_t size) {
  // A TLS read may itself have to send, in which case TlsOutcome sets this again; a wait left from
  // an earlier write must not linger.
  wantsWrite_ = false;
  if (!tls_) return SocketOutcome(recv(fd_, into, size, 0));
  if (!ssl_) return error_ = "no TLS session", kFailed;
  size_t got = 0;
  const int rc = SSL_read_ex(ssl_, into, size, &got);
  return rc == 1 ? static_cast<long>(got) : TlsOutcome(rc);
}

long Stream::Write(const void* bytes, size_t size) {
  if (!tls_) {
    const ssize_t n = send(fd_, bytes, size, MSG_NOSIGNAL);
    wantsWrite_ = n < 0;
    return SocketOutcome(n);
  }
  if (!ssl_) return error_ = "no TLS session", kFailed;
  size_t put = 0;
  const int rc = SSL_write_ex(ssl_, bytes, size, &put);
  return rc == 1 ? static_cast<long>(put) : TlsOutcome(rc);
}

long Stream::SocketOutcome(ssize_t n) {
  if (n >= 0) return static_cast<long>(n);
  // An interrupted call counts as would-block too, so the caller simply tries again.
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return kWouldBlock;
  error_ = strerror(errno);
  return kFailed;
}

long Stream::TlsOutcome(int rc) {
  const int e = SSL_get_error(ssl_, rc);
  wantsWrite_ = e == SSL_ERROR_WANT_WRITE;
  if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) return kWouldBlock;
  // The peer closed the session; 0 matches what recv gives at the end of a plain stream.
  if (e == SSL_ERROR_ZERO_RETURN) return 0;
  // Saved before the calls below, which may change errno.
  const int savedErrno = errno;
  error_ = OpenSslError(Handshaking() ? "TLS handshake failed" : "TLS failed");
  if (e == SSL_ERROR_SYSCALL && savedErrno != 0) error_ += std::string(": ") + strerror(savedErrno);
  return kFailed;
}

// Each admission is entered as a failure, so the window's limit caps handshakes per address. With
// a limit of 3, a fourth is refused until the oldest leaves the window; refusals are not counted
// and do not prolong the wait.
bool HandshakeGate::Admit(uint32_t address, int64_t nowMs) {
  if (window_.Refused(address, nowMs)) return false;
  window_.End(address, true, nowMs);
  return true;
}

}  // namespace kavd
