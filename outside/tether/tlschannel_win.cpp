/*
 * Runs the client side of a TLS session over a connected, non-blocking socket through Schannel,
 * with small socket helpers that keep connects, sends and waits within a time limit. Handshake
 * must come first: it negotiates the session, asks for the record sizes and then has Verify judge
 * the server's key and certificate. After that Send cuts and seals outgoing data, while Recv
 * gathers one record at a time and has OpenRecords decrypt it. Bytes from the network wait in
 * sealed_, and decrypted bytes not yet handed out wait in plain_ from plainAt_ on. One mutex,
 * lock_, guards this state; the private helpers do not take it and rely on their caller holding
 * it.
 */
#include "outside/tether/tlschannel_win.h"

#include <bcrypt.h>
#include <wincrypt.h>
#include <wininet.h>  // the SSL policy's SECURITY_FLAG_* checks

#include <cstdio>
#include <cstring>

namespace tether {
namespace {

// Tested before each read of up to 4096 bytes, so the buffer can end a little above it: with 65535
// held, one more read may bring it to 69631.
constexpr size_t kMaxSealed = 64 * 1024;  // what the handshake may hold unread
constexpr size_t kRecordHeader = 5;
// Comes to 18437 bytes. Recv sizes its stack buffer by it, so its length check against this value
// also keeps the read inside that buffer.
constexpr size_t kMaxRecord = kRecordHeader + 16384 + 2048;  // TLS's own bound on a record

// Widens byte by byte and decodes no UTF-8, which suits plain ASCII host names. The step through
// unsigned char prevents sign extension: 0xE9 becomes 0x00E9, not 0xFFE9.
std::wstring Wide(const std::string& text) {
  std::wstring out;
  for (char c : text) out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
  return out;
}

// Status codes are negative as a long, so they are printed unsigned: -2146893048 gives 0x80090308.
// Ten characters and the terminator fit the buffer.
std::string Hex(long code) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08lX", static_cast<unsigned long>(code));
  return text;
}

// Waits until s is readable (or writable) or the deadline passes.

const char* CertificateProblem(DWORD error) {
  // The texts are literals, so nobody frees them. Codes without a line of their own still get a
  // general reason, so a refusal never reaches the member without one.
  switch (error) {
    case static_cast<DWORD>(CERT_E_EXPIRED): return "its certificate has expired or is not yet valid";
    case static_cast<DWORD>(CERT_E_CN_NO_MATCH): return "its certificate is for another server name";
    case static_cast<DWORD>(CERT_E_UNTRUSTEDROOT): return "its certificate is not from an authority this computer trusts";
    case static_cast<DWORD>(CERT_E_CHAINING): return "its certificate does not lead to an authority this computer trusts";
    case static_cast<DWORD>(CRYPT_E_REVOKED): return "its certificate has been revoked";
    case static_cast<DWORD>(CERT_E_WRONG_USAGE): return "its certificate is not meant for a server";
    default: return "its certificate was refused";
  }
}

// Through CNG: crypt32's own hashing asks an old provider that may not know SHA-256.
bool Sha256(const BYTE* bytes, DWORD size, BYTE digest[kKeyPinSize]) {
  // The chain stops at the first failing call, and the null checks below then release just what
  // was opened, the hash before its provider. BCryptFinishHash wants the exact digest length, so
  // kKeyPinSize has to be 32. The digest means something only when this returns true.
  BCRYPT_ALG_HANDLE alg = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  bool ok = BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0) == 0 &&
            BCryptCreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0) == 0 &&
            BCryptHashData(hash, const_cast<BYTE*>(bytes), size, 0) == 0 &&
            BCryptFinishHash(hash, digest, kKeyPinSize, 0) == 0;
  if (hash) BCryptDestroyHash(hash);
  if (alg) BCryptCloseAlgorithmProvider(alg, 0);
  return ok;
}

}  // namespace

// False covers both a timeout and a failing select(), so callers cannot tell them apart. The limit
// is split into seconds and microseconds: 1500 ms becomes 1 and 500000. A limit of 0 just polls.
bool WaitFor(SOCKET s, bool write, DWORD timeoutMs) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(s, &set);
  timeval wait = {static_cast<long>(timeoutMs / 1000), static_cast<long>((timeoutMs % 1000) * 1000)};
  return select(0, write ? nullptr : &set, write ? &set : nullptr, nullptr, &wait) == 1;
}

// Unsigned subtraction stays right when the tick count wraps: a start of 0xFFFFFFF0 and a present
// of 0x10 give 32 ms spent. The comparison comes first because timeoutMs - spent would otherwise
// wrap to a huge wait.
DWORD Left(DWORD start, DWORD timeoutMs) {
  const DWORD spent = GetTickCount() - start;
  return spent >= timeoutMs ? 0 : timeoutMs - spent;
}

// The limit covers the whole buffer, not each send(). After false, part of the bytes may already
// be on the wire, so repeating the call with the same buffer would duplicate them.
bool SendWithin(SOCKET s, const char* bytes, size_t count, DWORD timeoutMs) {
  const DWORD start = GetTickCount();
  while (count > 0) {
    const int sent = send(s, bytes, static_cast<int>(count), 0);
    if (sent > 0) {
      bytes += sent;
      count -= static_cast<size_t>(sent);
      continue;
    }
    if (sent == 0 || WSAGetLastError() != WSAEWOULDBLOCK) return false;
    if (!WaitFor(s, true, Left(start, timeoutMs))) {
      WSASetLastError(WSAETIMEDOUT);
      return false;
    }
  }
  return true;
}

// Returns 0 or a socket error and never closes s, which stays the caller's. The socket is left
// non-blocking, and the send and receive loops here depend on that.
int ConnectWithin(SOCKET s, const sockaddr_in& addr, DWORD timeoutMs) {
  u_long nonBlocking = 1;
  if (ioctlsocket(s, FIONBIO, &nonBlocking) == SOCKET_ERROR) return WSAGetLastError();
  if (connect(s, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0) return 0;
  const int err = WSAGetLastError();
  if (err != WSAEWOULDBLOCK && err != WSAEINPROGRESS) return err;
  // Winsock reports a failed connect through the except set, not the writable one. Without the
  // second set, a refused connection would sit until the timeout.
  fd_set writable, failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(s, &writable);
  FD_SET(s, &failed);
  timeval wait = {static_cast<long>(timeoutMs / 1000),
                  static_cast<long>((timeoutMs % 1000) * 1000)};
  const int ready = select(0, nullptr, &writable, &failed, &wait);
  if (ready == SOCKET_ERROR) return WSAGetLastError();
  if (ready == 0) return WSAETIMEDOUT;
  int soError = 0;
  int len = sizeof(soError);
  if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soError), &len) ==
      SOCKET_ERROR)
    return WSAGetLastError();
  if (soError != 0) return soError;
  // The except set can be signalled while SO_ERROR reads 0; that must still count as a failure.
  return FD_ISSET(s, &failed) ? WSAECONNREFUSED : 0;
}

// The flags tell which handles were really obtained, since a handshake may stop before either
// exists. The socket is not closed here; it belongs to whoever connected it.
TlsChannel::~TlsChannel() {
  if (haveCtx_) DeleteSecurityContext(&ctx_);
  if (haveCred_) FreeCredentialsHandle(&cred_);
}

// Expects a connected, non-blocking socket and non-null code and why. kFailed means the transport
// or the protocol broke down; kNotVerified comes from Verify alone. The lock is held throughout,
// so Send and Recv on another thread wait until the outcome is known.
TlsResult TlsChannel::Handshake(SOCKET s, const ServerIdentity& id, DWORD timeoutMs, long* code, std::string* why) {
  std::lock_guard<std::mutex> hold(lock_);
  socket_ = s;
  *code = 0;
  // The server is checked here, after the handshake, against the system's roots or the pin;
  // Schannel's own check would know nothing of the pin.
  SCHANNEL_CRED cred = {};
  cred.dwVersion = SCHANNEL_CRED_VERSION;
  cred.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS | SCH_USE_STRONG_CRYPTO;
  cred.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT;
  TimeStamp expiry;
  SECURITY_STATUS st = AcquireCredentialsHandleA(nullptr, const_cast<char*>(UNISP_NAME_A), SECPKG_CRED_OUTBOUND,
                                                 nullptr, &cred, nullptr, nullptr, &cred_, &expiry);
  if (st != SEC_E_OK) {  // a Schannel that does not know 1.3 refuses the whole set
    cred.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
    st = AcquireCredentialsHandleA(nullptr, const_cast<char*>(UNISP_NAME_A), SECPKG_CRED_OUTBOUND, nullptr, &cred,
                                   nullptr, nullptr, &cred_, &expiry);
  }
  if (st != SEC_E_OK) {
    *code = st;
    *why = "Schannel refused the TLS settings (" + Hex(st) + ")";
    return TlsResult::kFailed;
  }
  haveCred_ = true;

  const DWORD want = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                     ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM | ISC_REQ_EXTENDED_ERROR;
  const DWORD start = GetTickCount();
  bool first = true;
  for (;;) {
    // The empty second buffer is where Schannel reports leftovers: it turns into SECBUFFER_EXTRA,
    // with cbBuffer counting the unused bytes at the end of sealed_.
    SecBuffer in[2] = {{static_cast<unsigned long>(sealed_.size()), SECBUFFER_TOKEN, sealed_.data()},
                       {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc inDesc = {SECBUFFER_VERSION, 2, in};
    SecBuffer out[1] = {{0, SECBUFFER_TOKEN, nullptr}};
    SecBufferDesc outDesc = {SECBUFFER_VERSION, 1, out};
    DWORD got = 0;
    // The first call has neither a context nor input and just produces the opening message. Later
    // calls continue ctx_ with what the server sent.
    st = InitializeSecurityContextA(&cred_, first ? nullptr : &ctx_, const_cast<char*>(id.host.c_str()), want, 0, 0,
                                    first ? nullptr : &inDesc, 0, &ctx_, &outDesc, &got, nullptr);
    if (first) haveCtx_ = st == SEC_E_OK || st == SEC_I_CONTINUE_NEEDED || st == SEC_E_INCOMPLETE_MESSAGE;
    first = false;
    // The token goes out before the status is examined, because a finished handshake can still
    // have a last message to send and a failed one an alert. ISC_REQ_ALLOCATE_MEMORY makes
    // Schannel allocate it, so it is freed here whether or not the send worked.
    if (out[0].pvBuffer != nullptr) {
      const bool sent = out[0].cbBuffer == 0 ||
                        SendRaw(static_cast<const char*>(out[0].pvBuffer), out[0].cbBuffer, Left(start, timeoutMs));
      FreeContextBuffer(out[0].pvBuffer);
      if (!sent) {
        *code = WSAGetLastError();
        *why = "the connection broke during the TLS handshake";
        return TlsResult::kFailed;
      }
    }
    // An incomplete message leaves sealed_ as it is, so that the next read appends to it. With
    // SEC_I_CONTINUE_NEEDED the used part is cut off first: of 300 bytes held with 100 extra, the
    // first 200 go.
    if (st == SEC_E_INCOMPLETE_MESSAGE || st == SEC_I_CONTINUE_NEEDED) {
      if (st == SEC_I_CONTINUE_NEEDED) {
        // What follows the message just taken stays for the next round.
        if (in[1].BufferType == SECBUFFER_EXTRA) sealed_.erase(sealed_.begin(), sealed_.end() - in[1].cbBuffer);
        else sealed_.clear();
        // The leftover may already be a whole message. Reading first could wait for bytes the
        // server has no reason to send.
        if (!sealed_.empty()) continue;
      }
      int error = 0;
      if (!ReadRaw(Left(start, timeoutMs), &error)) {
        *code = error;
        *why = error == WSAETIMEDOUT ? "the server did not finish the TLS handshake in time"
                                     : "the server closed the connection during the TLS handshake";
        return TlsResult::kFailed;
      }
      continue;
    }
    if (st != SEC_E_OK) {
      *code = st;
      *why = "the server does not speak TLS as KAV does (" + Hex(st) + ")";
      return TlsResult::kFailed;
    }
    // Bytes behind the last handshake message are records of the open session. They stay in
    // sealed_ for Recv, as they can no longer be read from the socket.
    if (in[1].BufferType == SECBUFFER_EXTRA) sealed_.erase(sealed_.begin(), sealed_.end() - in[1].cbBuffer);
    else sealed_.clear();
    break;
  }
  st = QueryContextAttributesA(&ctx_, SECPKG_ATTR_STREAM_SIZES, &sizes_);
  if (st != SEC_E_OK) {
    *code = st;
    *why = "Schannel gave no record sizes (" + Hex(st) + ")";
    return TlsResult::kFailed;
  }
  // Send and Recv do not ask whether this succeeded, so a caller must drop the channel on any
  // result but kOk.
  return Verify(id, code, why);
}

TlsResult TlsChannel::Verify(const ServerIdentity& id, long* code, std::string* why) {
  PCCERT_CONTEXT cert = nullptr;
  SECURITY_STATUS st = QueryContextAttributesA(&ctx_, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &cert);
  if (st != SEC_E_OK || cert == nullptr) {
    *code = st;
    *why = "the server showed no certificate";
    return TlsResult::kNotVerified;
  }
  TlsResult result = TlsResult::kOk;
  if (id.pinned) {
    // The pin is of the public key, so a renewed certificate over the same key still fits.
    BYTE* der = nullptr;
    DWORD derSize = 0;
    BYTE digest[kKeyPinSize] = {};
    // The pin covers the DER form of the whole SubjectPublicKeyInfo, algorithm included, not just
    // the key bits. A failure to encode or hash counts as a mismatch.
    const bool hashed =
        CryptEncodeObjectEx(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, &cert->pCertInfo->SubjectPublicKeyInfo,
                            CRYPT_ENCODE_ALLOC_FLAG, nullptr, &der, &derSize) &&
        Sha256(der, derSize, digest);
    if (der != nullptr) LocalFree(der);
    if (!hashed || std::memcmp(digest, id.pin, sizeof(digest)) != 0) {
      *code = static_cast<long>(CERT_E_UNTRUSTEDROOT);
      *why = "its key is not the one this copy of KAV was set up to trust";
      result = TlsResult::kNotVerified;
    }
  }
  // Skipped after a pin mismatch, so that its reason is not overwritten. A matching pin alone is
  // not enough: an expired certificate over the right key is still refused.
  if (result == TlsResult::kOk) {
    CERT_CHAIN_PARA chainPara = {};
    chainPara.cbSize = sizeof(chainPara);
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    std::wstring host = Wide(id.host);
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl = {};
    ssl.cbSize = sizeof(ssl);
    ssl.dwAuthType = AUTHTYPE_SERVER;
    // With a pin the key is trusted already; the name and the dates are still checked.
    ssl.fdwChecks = id.pinned ? SECURITY_FLAG_IGNORE_UNKNOWN_CA : 0;
    ssl.pwszServerName = &host[0];
    CERT_CHAIN_POLICY_PARA policy = {};
    policy.cbSize = sizeof(policy);
    policy.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS status = {};
    status.cbSize = sizeof(status);
    // The certificate's own store supplies the intermediates the server sent. True from the policy
    // call means only that the check ran; the verdict is in status.dwError. If either call fails,
    // an error is put there, so an unfinished check refuses the server.
    if (!CertGetCertificateChain(nullptr, cert, nullptr, cert->hCertStore, &chainPara, 0, nullptr, &chain) ||
        !CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status)) {
      status.dwError = static_cast<DWORD>(CERT_E_CHAINING);
    }
    if (chain != nullptr) CertFreeCertificateChain(chain);
    if (status.dwError != 0) {
      *code = static_cast<long>(status.dwError);
      *why = CertificateProblem(status.dwError);
      result = TlsResult::kNotVerified;
    }
  }
  CertFreeCertificateContext(cert);
  return result;
}

bool TlsChannel::SendRaw(const char* bytes, size_t count, DWORD timeoutMs) {
  return SendWithin(socket_, bytes, count, timeoutMs);
}

// Waits for more of the server's bytes within timeoutMs.
bool TlsChannel::ReadRaw(DWORD timeoutMs, int* error) {
  // Tries recv() before waiting, as bytes may be there already, and returns after the first piece,
  // which need not be a whole message. A close by the server becomes WSAECONNRESET, so that a
  // failure always has an error code.
  const DWORD start = GetTickCount();
  char buffer[4096];
  for (;;) {
    if (sealed_.size() >= kMaxSealed) {
      *error = WSAEMSGSIZE;
      return false;
    }
    const int n = recv(socket_, buffer, sizeof(buffer), 0);
    if (n > 0) {
      sealed_.insert(sealed_.end(), buffer, buffer + n);
      return true;
    }
    *error = n == 0 ? WSAECONNRESET : WSAGetLastError();
    if (n == 0 || *error != WSAEWOULDBLOCK) return false;
    if (!WaitFor(socket_, false, Left(start, timeoutMs))) {
      *error = WSAETIMEDOUT;
      return false;
    }
  }
}

// The lock is held until all records are out, so records from two threads cannot mix; a Recv
// elsewhere waits meanwhile. A count of 0 succeeds and sends nothing. After false, some records,
// or part of one, may have gone out.
bool TlsChannel::Send(const char* bytes, int count, DWORD timeoutMs) {
  std::lock_guard<std::mutex> hold(lock_);
  if (!haveCtx_ || sizes_.cbMaximumMessage == 0 || count < 0) {
    WSASetLastError(WSAENOTCONN);
    return false;
  }
  const DWORD start = GetTickCount();
  std::vector<char> record;
  while (count > 0) {
    // With a maximum of 16384, 40000 bytes leave as records of 16384, 16384 and 7232.
    const DWORD chunk = static_cast<DWORD>(count) < sizes_.cbMaximumMessage ? static_cast<DWORD>(count)
                                                                           : sizes_.cbMaximumMessage;
    // Header, data and trailer lie side by side so that the record can go out in one piece.
    // EncryptMessage works in place, so the copy also keeps the caller's bytes unchanged.
    record.assign(sizes_.cbHeader + chunk + sizes_.cbTrailer, 0);
    std::memcpy(record.data() + sizes_.cbHeader, bytes, chunk);
    SecBuffer b[4] = {{sizes_.cbHeader, SECBUFFER_STREAM_HEADER, record.data()},
                      {chunk, SECBUFFER_DATA, record.data() + sizes_.cbHeader},
                      {sizes_.cbTrailer, SECBUFFER_STREAM_TRAILER, record.data() + sizes_.cbHeader + chunk},
                      {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc desc = {SECBUFFER_VERSION, 4, b};
    const SECURITY_STATUS st = EncryptMessage(&ctx_, 0, &desc, 0);
    if (st != SEC_E_OK) {
      WSASetLastError(WSAECONNABORTED);
      return false;
    }
    // The lengths are read back from the buffers because EncryptMessage may set a trailer shorter
    // than the reserved space.
    if (!SendRaw(record.data(), b[0].cbBuffer + b[1].cbBuffer + b[2].cbBuffer, Left(start, timeoutMs))) return false;
    bytes += chunk;
    count -= static_cast<int>(chunk);
  }
  return true;
}

// Opens every whole record held; 0 when fine, else the socket error that ends the stream.
int TlsChannel::OpenRecords() {
  // Returning 0 does not promise new plaintext: the held bytes may be part of a record, or a
  // record without application data. Callers look at plain_ and ended_ to find out.
  while (!sealed_.empty() && !ended_) {
    SecBuffer b[4] = {{static_cast<unsigned long>(sealed_.size()), SECBUFFER_DATA, sealed_.data()},
                      {0, SECBUFFER_EMPTY, nullptr},
                      {0, SECBUFFER_EMPTY, nullptr},
                      {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc desc = {SECBUFFER_VERSION, 4, b};
    const SECURITY_STATUS st = DecryptMessage(&ctx_, &desc, 0, nullptr);
    if (st == SEC_E_INCOMPLETE_MESSAGE) return 0;
    if (st == SEC_I_CONTEXT_EXPIRED) {
      ended_ = true;  // the server said goodbye
      return 0;
    }
    if (st != SEC_E_OK && st != SEC_I_RENEGOTIATE) return WSAECONNABORTED;
    size_t extra = 0;
    for (const SecBuffer& piece : b) {
      if (piece.BufferType == SECBUFFER_DATA && piece.cbBuffer > 0) {
        const char* data = static_cast<const char*>(piece.pvBuffer);
        // DecryptMessage decrypts in place, so this pointer leads into sealed_. The copy has to be
        // made before the erase below.
        plain_.insert(plain_.end(), data, data + piece.cbBuffer);
      } else if (piece.BufferType == SECBUFFER_EXTRA) {
        extra = piece.cbBuffer;
      }
    }
    // Keeps only the unread tail: with 130 bytes held and 30 extra, the first 100 go and the loop
    // tries the remaining 30 as the next record.
    sealed_.erase(sealed_.begin(), sealed_.end() - static_cast<std::ptrdiff_t>(extra));
    if (st == SEC_I_RENEGOTIATE) {
      // A TLS 1.3 message after the handshake (a session ticket, a key update): Schannel takes
      // it through the handshake call; the server never asks for a renegotiation of 1.2.
      SecBuffer in[2] = {{0, SECBUFFER_EMPTY, nullptr}, {0, SECBUFFER_EMPTY, nullptr}};
      SecBufferDesc inDesc = {SECBUFFER_VERSION, 2, in};
      SecBuffer out[1] = {{0, SECBUFFER_TOKEN, nullptr}};
      SecBufferDesc outDesc = {SECBUFFER_VERSION, 1, out};
      DWORD got = 0;
      const SECURITY_STATUS again = InitializeSecurityContextA(
          &cred_, &ctx_, nullptr, ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM | ISC_REQ_CONFIDENTIALITY, 0, 0, &inDesc,
          0, nullptr, &outDesc, &got, nullptr);
      if (out[0].pvBuffer != nullptr) {
        if (out[0].cbBuffer > 0) SendRaw(static_cast<const char*>(out[0].pvBuffer), out[0].cbBuffer, 5000);
        FreeContextBuffer(out[0].pvBuffer);
      }
      if (again != SEC_E_OK && again != SEC_I_CONTINUE_NEEDED) return WSAECONNABORTED;
    }
  }
  return 0;
}

// Answers as recv() does: a count, 0 at the end of the stream, or SOCKET_ERROR with the error set.
// It never waits for the network to deliver data.
int TlsChannel::Recv(char* into, int size) {
  std::lock_guard<std::mutex> hold(lock_);
  if (!haveCtx_ || size <= 0) {
    WSASetLastError(haveCtx_ ? WSAEINVAL : WSAENOTCONN);
    return SOCKET_ERROR;
  }
  for (;;) {
    // Decrypted bytes go first, ahead of the end of the stream, so that nothing received before
    // the goodbye is lost. A record of 10000 bytes read with a size of 4096 comes out as 4096,
    // 4096 and 1808.
    if (plainAt_ < plain_.size()) {
      const size_t held = plain_.size() - plainAt_;
      const size_t n = held < static_cast<size_t>(size) ? held : static_cast<size_t>(size);
      std::memcpy(into, plain_.data() + plainAt_, n);
      plainAt_ += n;
      if (plainAt_ == plain_.size()) {
        // clear() leaves the old bytes in memory, so the plaintext is wiped before it.
        SecureZeroMemory(plain_.data(), plain_.size());
        plain_.clear();
        plainAt_ = 0;
      }
      return static_cast<int>(n);
    }
    if (ended_) return 0;
    // No further than the end of the next record: the rest stays in the socket, whose
    // notifications then come as they would without TLS (its close only after the last byte).
    size_t need = kRecordHeader;
    // Bytes 3 and 4 of the header hold the body length, high byte first: 0x01 0x2C is 300, so 305
    // bytes are needed in all.
    if (sealed_.size() >= kRecordHeader)
      need += static_cast<size_t>(static_cast<uint8_t>(sealed_[3]) << 8 | static_cast<uint8_t>(sealed_[4]));
    if (need > kMaxRecord) {
      WSASetLastError(WSAECONNABORTED);  // no TLS record is that long: noise
      return SOCKET_ERROR;
    }
    int error = 0;
    int n = 0;
    // One recv() at most for each record wanted. For a fresh record of 305 bytes, one call takes
    // the 5 header bytes and reports WSAEWOULDBLOCK; a later one takes the other 300 and returns
    // data. Nothing is read when a whole record is already held, as can happen after the
    // handshake.
    if (sealed_.size() < need) {
      char buffer[kMaxRecord];
      n = recv(socket_, buffer, static_cast<int>(need - sealed_.size()), 0);
      if (n == 0) return 0;
      if (n > 0) sealed_.insert(sealed_.end(), buffer, buffer + n);
      else error = WSAGetLastError();
    }
    const int broken = OpenRecords();
    if (broken != 0) {
      WSASetLastError(broken);
      return SOCKET_ERROR;
    }
    // Going round again lets the top of the loop hand out the new bytes or return 0 for the end.
    if (plainAt_ < plain_.size() || ended_) continue;
    // Part of a record, or none: the rest raises its own notification.
    WSASetLastError(n < 0 ? error : WSAEWOULDBLOCK);
    return SOCKET_ERROR;
  }
}

// Tells of bytes that have already left the socket, for which no further read notification need
// come.
bool TlsChannel::Holds() {
  std::lock_guard<std::mutex> hold(lock_);
  return plainAt_ < plain_.size();
}

// Empty before a context exists or when the query fails.
std::string TlsChannel::Protocol() {
  std::lock_guard<std::mutex> hold(lock_);
  SecPkgContext_ConnectionInfo info = {};
  if (!haveCtx_ || QueryContextAttributesA(&ctx_, SECPKG_ATTR_CONNECTION_INFO, &info) != SEC_E_OK) return "";
  if (info.dwProtocol & SP_PROT_TLS1_3_CLIENT) return "TLS 1.3";
  if (info.dwProtocol & SP_PROT_TLS1_2_CLIENT) return "TLS 1.2";
  return "older than TLS 1.2";
}

}  // namespace tether
