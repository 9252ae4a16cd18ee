// The Noise Protocol Framework (revision 34) as the peer sessions use it: DH 25519, cipher
// ChaChaPoly, hash SHA-256, and the two patterns we speak, IK for a TCP connection and the
// one-way K for a presence datagram. Every primitive comes from libgcrypt; this file only
// arranges them as Noise defines (CipherState, SymmetricState, HandshakeState, Split).
// Portable: no Win32.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace noise {

constexpr size_t kKeySize = 32;    // X25519 keys and cipher keys
constexpr size_t kHashSize = 32;   // SHA-256
constexpr size_t kTagSize = 16;    // Poly1305
constexpr size_t kMaxMessage = 65535;
// Noise reserves the last nonce: a CipherState that reached it refuses to go on.
constexpr uint64_t kMaxNonce = ~0ull;

// Starts libgcrypt once; false when the library is older than we were built for.
bool Ready();

// Overwrites secrets in a way the optimiser keeps.
void Wipe(void* p, size_t n);

// Cryptographically random bytes from libgcrypt's strong generator.
void Random(uint8_t* out, size_t n);

struct KeyPair {
  uint8_t priv[kKeySize] = {};
  uint8_t pub[kKeySize] = {};
  ~KeyPair() { Wipe(priv, sizeof(priv)); }
};

// A fresh pair; false when libgcrypt could not make one.
bool Generate(KeyPair* pair);
// The pair of a given private key (tests, fixed vectors).
bool FromPrivate(const uint8_t priv[kKeySize], KeyPair* pair);
// X25519(priv, pub) into out; false for a result of all zeros (a low-order point), which
// Noise allows us to treat as a failed handshake.
bool Dh(const uint8_t priv[kKeySize], const uint8_t pub[kKeySize], uint8_t out[kKeySize]);

void Sha256(const uint8_t* data, size_t n, uint8_t out[kHashSize]);

// RFC 8439's ChaCha20-Poly1305 with a whole 96-bit nonce, the one cipher call every
// CipherState makes: out gets n + kTagSize bytes (seal) or n - kTagSize (open).
bool AeadSeal(const uint8_t key[kKeySize], const uint8_t nonce[12], const uint8_t* ad, size_t adLen,
              const uint8_t* in, size_t n, uint8_t* out);
bool AeadOpen(const uint8_t key[kKeySize], const uint8_t nonce[12], const uint8_t* ad, size_t adLen,
              const uint8_t* in, size_t n, uint8_t* out);

class CipherState {
 public:
  CipherState() = default;
  ~CipherState();
  CipherState(const CipherState&) = delete;
  CipherState& operator=(const CipherState&) = delete;
  CipherState(CipherState&& other) noexcept;
  CipherState& operator=(CipherState&& other) noexcept;

  void InitializeKey(const uint8_t key[kKeySize]);
  bool HasKey() const { return hasKey_; }
  uint64_t Nonce() const { return n_; }
  void SetNonce(uint64_t n) { n_ = n; }
  void Clear();

  // Seals n bytes into out (n + kTagSize bytes; with no key, copies n). The nonce advances
  // only on success; false at the reserved last nonce.
  bool Encrypt(const uint8_t* ad, size_t adLen, const uint8_t* in, size_t n, uint8_t* out);
  // Opens n bytes (tag included) into out (n - kTagSize bytes; with no key, copies n). A
  // failure leaves the nonce where it was.
  bool Decrypt(const uint8_t* ad, size_t adLen, const uint8_t* in, size_t n, uint8_t* out);

 private:
  bool Crypt(bool seal, const uint8_t* ad, size_t adLen, const uint8_t* in, size_t n, uint8_t* out);
  void* handle_ = nullptr;  // libgcrypt's cipher handle, keyed once
  bool hasKey_ = false;
  uint64_t n_ = 0;
};

class SymmetricState {
 public:
  ~SymmetricState();
  void Initialize(const std::string& protocolName);
  void MixKey(const uint8_t* ikm, size_t n);
  void MixHash(const uint8_t* data, size_t n);
  // out holds n + kTagSize once a key is mixed in (else n); returns the bytes written.
  size_t EncryptAndHash(const uint8_t* in, size_t n, uint8_t* out, bool* ok);
  // Returns the plain bytes written into out, or -1 when the tag does not hold.
  long DecryptAndHash(const uint8_t* in, size_t n, uint8_t* out);
  void Split(CipherState* c1, CipherState* c2);
  bool HasKey() const { return cipher_.HasKey(); }
  const uint8_t* Hash() const { return h_; }

 private:
  CipherState cipher_;
  uint8_t ck_[kHashSize] = {};
  uint8_t h_[kHashSize] = {};
};

enum class Pattern { kIK, kK };

const char* ProtocolName(Pattern p);

// Handshake messages carry keys and a payload; how many bytes a message adds to its payload.
size_t MessageOverhead(Pattern p, size_t index);

class HandshakeState {
 public:
  // s: our static pair. rs: the peer's static key known beforehand (IK initiator, K both
  // sides), else null. e: a fixed ephemeral pair for replaying published vectors; null makes
  // a fresh one per handshake, as every real session does.
  bool Initialize(Pattern pattern, bool initiator, const uint8_t* prologue, size_t prologueLen,
                  const KeyPair& s, const uint8_t* rs, const KeyPair* e = nullptr);
  // The next message of ours with `payload` into out; its size, or 0 on failure (out of turn,
  // out too small, a DH gave zero).
  size_t WriteMessage(const uint8_t* payload, size_t n, uint8_t* out, size_t outSize);
  // The peer's next message; the payload size written into payload, or -1 when the message
  // is malformed or does not authenticate. Any failure ends the handshake for good.
  long ReadMessage(const uint8_t* message, size_t n, uint8_t* payload, size_t payloadSize);
  bool Finished() const { return !failed_ && index_ == Messages(); }
  // The two transport CipherStates as seen by this side: send, receive. Only when finished.
  bool Split(CipherState* send, CipherState* receive);
  // The peer's static key once a message carried or the start named it.
  const uint8_t* RemoteStatic() const { return haveRs_ ? rs_ : nullptr; }
  const uint8_t* HandshakeHash() const { return ss_.Hash(); }

 private:
  size_t Messages() const;
  bool MixDh(const uint8_t* priv, const uint8_t* pub);
  bool Dh(char token);
  bool MyTurn() const;

  Pattern pattern_ = Pattern::kIK;
  bool initiator_ = false;
  bool ready_ = false;
  bool failed_ = false;
  size_t index_ = 0;
  SymmetricState ss_;
  KeyPair s_, e_;
  bool fixedE_ = false;
  KeyPair fixedEphemeral_;
  uint8_t rs_[kKeySize] = {};
  uint8_t re_[kKeySize] = {};
  bool haveRs_ = false;
};

}  // namespace noise
