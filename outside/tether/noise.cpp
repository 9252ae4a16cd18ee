// Noise (revision 34) over libgcrypt: see noise.h.
#include "outside/tether/noise.h"

#include <gcrypt.h>

#include <cstring>
#include <mutex>
#include <utility>

namespace noise {

namespace {

// Runs the Noise IK and K handshakes and the ChaCha20-Poly1305 ciphers that come out of them.
// HandshakeState walks a message's token list; each token feeds the SymmetricState, which keeps a
// chaining key for deriving keys and a running hash that is bound into every sealed field. Both
// sides must therefore mix the same bytes in the same order, or the next tag check fails. After
// the last message Split turns the chaining key into two CipherStates, one per direction, each
// counting its own nonces. The array below is the Curve25519 base point, little-endian 9.
constexpr uint8_t kBasePoint[kKeySize] = {9};

void Hmac(const uint8_t* key, size_t keyLen, const uint8_t* a, size_t aLen, const uint8_t* b,
          size_t bLen, uint8_t out[kHashSize]) {
  gcry_md_hd_t md = nullptr;
  if (gcry_md_open(&md, GCRY_MD_SHA256, GCRY_MD_FLAG_HMAC | GCRY_MD_FLAG_SECURE) != 0 ||
      gcry_md_setkey(md, key, keyLen) != 0) {
    gcry_md_close(md);
    std::memset(out, 0, kHashSize);
    return;
  }
  if (aLen > 0) gcry_md_write(md, a, aLen);
  if (bLen > 0) gcry_md_write(md, b, bLen);
  std::memcpy(out, gcry_md_read(md, GCRY_MD_SHA256), kHashSize);
  gcry_md_close(md);
}

// Noise's HKDF with two outputs: HMAC-SHA256 as the framework defines it, not RFC 5869's
// expand with an info string.
void Hkdf2(const uint8_t ck[kHashSize], const uint8_t* ikm, size_t n, uint8_t out1[kHashSize],
           uint8_t out2[kHashSize]) {
  // `ck` is read only by the first HMAC, before out1 is written, so out1 may be the same buffer as
  // `ck`; MixKey relies on that.
  uint8_t temp[kHashSize];
  Hmac(ck, kHashSize, ikm, n, nullptr, 0, temp);
  const uint8_t one = 1, two = 2;
  Hmac(temp, kHashSize, &one, 1, nullptr, 0, out1);
  Hmac(temp, kHashSize, out1, kHashSize, &two, 1, out2);
  Wipe(temp, sizeof(temp));
}

// ChaChaPoly nonce layout in Noise: four zero bytes, then the counter in little-endian order. For
// n = 258, iv[4] is 2, iv[5] is 1 and the rest are 0.
void NonceBytes(uint64_t n, uint8_t iv[12]) {
  std::memset(iv, 0, 12);
  for (int i = 0; i < 8; ++i) iv[4 + i] = static_cast<uint8_t>(n >> (8 * i));
}

gcry_cipher_hd_t Handle(void* h) { return static_cast<gcry_cipher_hd_t>(h); }

// Encrypts in place after moving the input to `out`, so the two may overlap. `out` needs n +
// kTagSize bytes, because the tag goes right behind the ciphertext. With n = 0 the result is a tag
// over the associated data alone.
bool SealWith(void* handle, const uint8_t iv[12], const uint8_t* ad, size_t adLen, const uint8_t* in,
              size_t n, uint8_t* out) {
  if (n > kMaxMessage) return false;
  gcry_cipher_hd_t h = Handle(handle);
  if (n > 0) std::memmove(out, in, n);
  const bool ok = gcry_cipher_setiv(h, iv, 12) == 0 &&
                  (adLen == 0 || gcry_cipher_authenticate(h, ad, adLen) == 0) &&
                  gcry_cipher_final(h) == 0 && (n == 0 || gcry_cipher_encrypt(h, out, n, nullptr, 0) == 0) &&
                  gcry_cipher_gettag(h, out + n, kTagSize) == 0;
  if (!ok) Wipe(out, n + kTagSize);
  return ok;
}

// Here `n` counts the tag too, so anything shorter than a tag is refused before the subtraction
// can wrap.
bool OpenWith(void* handle, const uint8_t iv[12], const uint8_t* ad, size_t adLen, const uint8_t* in,
              size_t n, uint8_t* out) {
  if (n < kTagSize || n > kMaxMessage) return false;
  const size_t plain = n - kTagSize;
  uint8_t tag[kTagSize];
  // The tag is saved first: when `out` overlaps `in`, the move below could overwrite it.
  std::memcpy(tag, in + plain, kTagSize);
  gcry_cipher_hd_t h = Handle(handle);
  if (plain > 0) std::memmove(out, in, plain);
  const bool ok = gcry_cipher_setiv(h, iv, 12) == 0 &&
                  (adLen == 0 || gcry_cipher_authenticate(h, ad, adLen) == 0) &&
                  gcry_cipher_final(h) == 0 &&
                  (plain == 0 || gcry_cipher_decrypt(h, out, plain, nullptr, 0) == 0) &&
                  gcry_cipher_checktag(h, tag, kTagSize) == 0;
  // Decryption runs before the tag is checked, so on a mismatch `out` already holds
  // unauthenticated plaintext, which must not reach the caller.
  if (!ok) Wipe(out, plain);
  return ok;
}

// Returns a keyed handle that the caller must close, or nullptr on failure.
void* OpenCipher(const uint8_t key[kKeySize]) {
  if (!Ready()) return nullptr;
  gcry_cipher_hd_t h = nullptr;
  if (gcry_cipher_open(&h, GCRY_CIPHER_CHACHA20, GCRY_CIPHER_MODE_POLY1305, 0) != 0) return nullptr;
  if (gcry_cipher_setkey(h, key, kKeySize) != 0) {
    gcry_cipher_close(h);
    return nullptr;
  }
  return h;
}

// The IK and K message patterns, token by token.
const char* const kIK0[] = {"e", "es", "s", "ss", nullptr};
const char* const kIK1[] = {"e", "ee", "se", nullptr};
const char* const kK0[] = {"e", "es", "ss", nullptr};

// A null list means the pattern has no message at that index: K ends after one, IK after two.
// Writing and reading both refuse on it.
const char* const* Tokens(Pattern p, size_t index) {
  if (p == Pattern::kK) return index == 0 ? kK0 : nullptr;
  return index == 0 ? kIK0 : index == 1 ? kIK1 : nullptr;
}

}  // namespace

// Sets up libgcrypt once per process, whichever thread comes first. A failed version check is
// remembered and not retried, so later calls keep returning false.
bool Ready() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    if (gcry_check_version(GCRYPT_VERSION) == nullptr) return;
    // Our keys live in ordinary memory and are wiped by us; libgcrypt's secure pool would
    // only add a process-wide limit.
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    ok = true;
  });
  return ok;
}

void Wipe(void* p, size_t n) {
  // Writing through a volatile pointer keeps the compiler from dropping the store to a buffer that
  // is about to go out of scope.
  volatile uint8_t* v = static_cast<volatile uint8_t*>(p);
  while (n-- > 0) *v++ = 0;
}

void Random(uint8_t* out, size_t n) {
  Ready();
  gcry_randomize(out, n, GCRY_STRONG_RANDOM);
}

// The public half is the private scalar times the base point. On failure pair->priv may already be
// overwritten, so the pair must not be used.
bool FromPrivate(const uint8_t priv[kKeySize], KeyPair* pair) {
  if (!Ready()) return false;
  std::memcpy(pair->priv, priv, kKeySize);
  return gcry_ecc_mul_point(GCRY_ECC_CURVE25519, pair->pub, pair->priv, kBasePoint) == 0;
}

bool Generate(KeyPair* pair) {
  uint8_t priv[kKeySize];
  Random(priv, sizeof(priv));
  const bool ok = FromPrivate(priv, pair);
  Wipe(priv, sizeof(priv));
  return ok;
}

bool Dh(const uint8_t priv[kKeySize], const uint8_t pub[kKeySize], uint8_t out[kKeySize]) {
  if (!Ready() || gcry_ecc_mul_point(GCRY_ECC_CURVE25519, out, priv, pub) != 0) return false;
  uint8_t any = 0;
  // A peer key of low order gives an all-zero secret whatever our private key is, so that result
  // is refused. OR-ing all the bytes avoids stopping early at a position that depends on the
  // secret.
  for (size_t i = 0; i < kKeySize; ++i) any |= out[i];
  return any != 0;
}

void Sha256(const uint8_t* data, size_t n, uint8_t out[kHashSize]) {
  Ready();
  gcry_md_hash_buffer(GCRY_MD_SHA256, out, data, n);
}

// ---- CipherState ----

CipherState::~CipherState() { Clear(); }

CipherState::CipherState(CipherState&& other) noexcept { *this = std::move(other); }

CipherState& CipherState::operator=(CipherState&& other) noexcept {
  if (this != &other) {
    // Clearing first means the swaps hand `other` an empty state, so each handle has one owner and
    // is closed once.
    Clear();
    std::swap(handle_, other.handle_);
    std::swap(hasKey_, other.hasKey_);
    std::swap(n_, other.n_);
  }
  return *this;
}

void CipherState::Clear() {
  if (handle_ != nullptr) gcry_cipher_close(Handle(handle_));  // libgcrypt wipes its context
  handle_ = nullptr;
  hasKey_ = false;
  n_ = 0;
}

// Any new key restarts the nonce at 0, through Clear().
void CipherState::InitializeKey(const uint8_t key[kKeySize]) {
  Clear();
  handle_ = OpenCipher(key);
  hasKey_ = handle_ != nullptr;
}

// Before a key is set, data passes through unchanged, as Noise defines for the early handshake.
// With a key, the nonce advances only on success: a message that fails to open uses up no number,
// and the genuine one can still be read with the same nonce.
bool CipherState::Crypt(bool seal, const uint8_t* ad, size_t adLen, const uint8_t* in, size_t n, uint8_t* out) {
  if (!hasKey_) {
    if (n > 0) std::memmove(out, in, n);
    return true;
  }
  // The top nonce value is never used for a message; from there on the state refuses to work
  // rather than wrap round and repeat nonces.
  if (n_ == kMaxNonce) return false;
  uint8_t iv[12];
  NonceBytes(n_, iv);
  if (!(seal ? SealWith : OpenWith)(handle_, iv, ad, adLen, in, n, out)) return false;
  ++n_;
  return true;
}

bool CipherState::Encrypt(const uint8_t* ad, size_t adLen, const uint8_t* in, size_t n, uint8_t* out) {
  return Crypt(true, ad, adLen, in, n, out);
}

bool CipherState::Decrypt(const uint8_t* ad, size_t adLen, const uint8_t* in, size_t n, uint8_t* out) {
  return Crypt(false, ad, adLen, in, n, out);
}

namespace {
// Unlike CipherState there is no counter here: the caller picks the nonce and must not seal twice
// with the same key and nonce.
bool OneShot(bool seal, const uint8_t key[kKeySize], const uint8_t nonce[12], const uint8_t* ad, size_t adLen,
             const uint8_t* in, size_t n, uint8_t* out) {
  void* h = OpenCipher(key);
  const bool ok = h != nullptr && (seal ? SealWith : OpenWith)(h, nonce, ad, adLen, in, n, out);
  if (h != nullptr) gcry_cipher_close(Handle(h));
  return ok;
}
}  // namespace

bool AeadSeal(const uint8_t key[kKeySize], const uint8_t nonce[12], const uint8_t* ad, size_t adLen,
              const uint8_t* in, size_t n, uint8_t* out) {
  return OneShot(true, key, nonce, ad, adLen, in, n, out);
}

bool AeadOpen(const uint8_t key[kKeySize], const uint8_t nonce[12], const uint8_t* ad, size_t adLen,
              const uint8_t* in, size_t n, uint8_t* out) {
  return OneShot(false, key, nonce, ad, adLen, in, n, out);
}

// ---- SymmetricState ----

SymmetricState::~SymmetricState() {
  Wipe(ck_, sizeof(ck_));
  Wipe(h_, sizeof(h_));
}

void SymmetricState::Initialize(const std::string& protocolName) {
  std::memset(h_, 0, sizeof(h_));
  // A name that fits is padded with zeros, a longer one is hashed. The IK name is exactly 32 bytes
  // and fills h_; the K name has 31 and leaves one zero byte.
  if (protocolName.size() <= kHashSize)
    std::memcpy(h_, protocolName.data(), protocolName.size());
  else
    Sha256(reinterpret_cast<const uint8_t*>(protocolName.data()), protocolName.size(), h_);
  std::memcpy(ck_, h_, kHashSize);
  cipher_.Clear();
}

void SymmetricState::MixKey(const uint8_t* ikm, size_t n) {
  uint8_t key[kHashSize];
  // Replaces the chaining key in place, so each key depends on all the secrets mixed in before it,
  // in order.
  Hkdf2(ck_, ikm, n, ck_, key);
  cipher_.InitializeKey(key);
  Wipe(key, sizeof(key));
}

void SymmetricState::MixHash(const uint8_t* data, size_t n) {
  Ready();
  gcry_md_hd_t md = nullptr;
  if (gcry_md_open(&md, GCRY_MD_SHA256, 0) != 0) return;
  gcry_md_write(md, h_, kHashSize);
  if (n > 0) gcry_md_write(md, data, n);
  std::memcpy(h_, gcry_md_read(md, GCRY_MD_SHA256), kHashSize);
  gcry_md_close(md);
}

// The hash so far goes in as associated data, then the ciphertext with its tag is mixed in. With a
// key set, a 32-byte static key becomes 48 bytes on the wire.
size_t SymmetricState::EncryptAndHash(const uint8_t* in, size_t n, uint8_t* out, bool* ok) {
  *ok = cipher_.Encrypt(h_, kHashSize, in, n, out);
  if (!*ok) return 0;
  const size_t size = n + (cipher_.HasKey() ? kTagSize : 0);
  MixHash(out, size);
  return size;
}

long SymmetricState::DecryptAndHash(const uint8_t* in, size_t n, uint8_t* out) {
  // The hash takes the ciphertext, which `out` may overwrite.
  uint8_t h[kHashSize];
  gcry_md_hd_t md = nullptr;
  if (gcry_md_open(&md, GCRY_MD_SHA256, 0) != 0) return -1;
  gcry_md_write(md, h_, kHashSize);
  if (n > 0) gcry_md_write(md, in, n);
  std::memcpy(h, gcry_md_read(md, GCRY_MD_SHA256), kHashSize);
  gcry_md_close(md);
  // Opening needs the old hash as associated data, so the new one waits in `h` and replaces h_
  // only after the tag has matched.
  if (!cipher_.Decrypt(h_, kHashSize, in, n, out)) return -1;
  std::memcpy(h_, h, kHashSize);
  // Cannot wrap: with a key set, Decrypt has already refused input shorter than a tag. An empty
  // payload gives 0, which is why failure is -1.
  return static_cast<long>(cipher_.HasKey() ? n - kTagSize : n);
}

void SymmetricState::Split(CipherState* c1, CipherState* c2) {
  uint8_t k1[kHashSize], k2[kHashSize];
  Hkdf2(ck_, nullptr, 0, k1, k2);
  c1->InitializeKey(k1);
  c2->InitializeKey(k2);
  Wipe(k1, sizeof(k1));
  Wipe(k2, sizeof(k2));
}

// ---- HandshakeState ----

const char* ProtocolName(Pattern p) {
  return p == Pattern::kIK ? "Noise_IK_25519_ChaChaPoly_SHA256" : "Noise_K_25519_ChaChaPoly_SHA256";
}

// Bytes a message adds to its payload; DH tokens send nothing. IK's first message costs 16 + 32
// for e + 48 for s = 96, its second and K's only one 48.
size_t MessageOverhead(Pattern p, size_t index) {
  const char* const* tokens = Tokens(p, index);
  if (tokens == nullptr) return 0;
  size_t size = kTagSize;  // every payload here is sealed: a key is mixed in by then
  for (; *tokens != nullptr; ++tokens) {
    if (std::strcmp(*tokens, "e") == 0) size += kKeySize;
    if (std::strcmp(*tokens, "s") == 0) size += kKeySize + kTagSize;
  }
  return size;
}

size_t HandshakeState::Messages() const { return pattern_ == Pattern::kK ? 1 : 2; }

// The initiator writes messages with an even index and the responder those with an odd one.
bool HandshakeState::MyTurn() const { return initiator_ == (index_ % 2 == 0); }

bool HandshakeState::Initialize(Pattern pattern, bool initiator, const uint8_t* prologue,
                                size_t prologueLen, const KeyPair& s, const uint8_t* rs,
                                const KeyPair* e) {
  // ready_ stays false until the last step, so a refused Initialize leaves an object that can
  // neither write nor read.
  ready_ = false;
  failed_ = false;
  index_ = 0;
  pattern_ = pattern;
  initiator_ = initiator;
  std::memcpy(s_.priv, s.priv, kKeySize);
  std::memcpy(s_.pub, s.pub, kKeySize);
  fixedE_ = e != nullptr;
  if (fixedE_) {
    std::memcpy(fixedEphemeral_.priv, e->priv, kKeySize);
    std::memcpy(fixedEphemeral_.pub, e->pub, kKeySize);
  }
  haveRs_ = rs != nullptr;
  if (haveRs_) std::memcpy(rs_, rs, kKeySize);
  // Which side must know the peer's static key before the first message.
  const bool needRs = pattern == Pattern::kK || initiator;
  if (needRs && !haveRs_) return false;
  if (!Ready()) return false;
  ss_.Initialize(ProtocolName(pattern));
  ss_.MixHash(prologue, prologueLen);
  // Static keys known beforehand are hashed initiator first, on both sides. An IK responder has no
  // rs yet, but then initiatorStatic is not read, since only K mixes it.
  const uint8_t* initiatorStatic = initiator ? s_.pub : rs_;
  const uint8_t* responderStatic = initiator ? rs_ : s_.pub;
  if (pattern == Pattern::kK) ss_.MixHash(initiatorStatic, kKeySize);
  ss_.MixHash(responderStatic, kKeySize);
  ready_ = true;
  return true;
}

bool HandshakeState::MixDh(const uint8_t* priv, const uint8_t* pub) {
  uint8_t shared[kKeySize];
  const bool ok = noise::Dh(priv, pub, shared);
  if (ok) ss_.MixKey(shared, sizeof(shared));
  Wipe(shared, sizeof(shared));
  return ok;
}

// Each side combines its own private key with the peer's public one, so es is e_ with rs_ for the
// initiator and s_ with re_ for the responder, and both reach the same secret.
bool HandshakeState::Dh(char token) {
  // token: the two letters of ee/es/se/ss folded into one: 'E' ee, 'S' es, 's' se, 'T' ss.
  switch (token) {
    case 'E': return MixDh(e_.priv, re_);
    case 'S': return initiator_ ? MixDh(e_.priv, rs_) : MixDh(s_.priv, re_);
    case 's': return initiator_ ? MixDh(s_.priv, re_) : MixDh(e_.priv, rs_);
    case 'T': return MixDh(s_.priv, rs_);
    default: return false;
  }
}

namespace {
char DhToken(const char* t) {
  if (std::strcmp(t, "ee") == 0) return 'E';
  if (std::strcmp(t, "es") == 0) return 'S';
  if (std::strcmp(t, "se") == 0) return 's';
  if (std::strcmp(t, "ss") == 0) return 'T';
  return 0;
}
}  // namespace

// Returns the message size, or 0 on failure, which is final: failed_ blocks every later call until
// Initialize. Ten payload bytes in IK's first message take 106: e at 0, sealed s at 32, sealed
// payload at 80.
size_t HandshakeState::WriteMessage(const uint8_t* payload, size_t n, uint8_t* out, size_t outSize) {
  const char* const* tokens = Tokens(pattern_, index_);
  if (!ready_ || failed_ || tokens == nullptr || !MyTurn() ||
      outSize < n + MessageOverhead(pattern_, index_) || n + MessageOverhead(pattern_, index_) > kMaxMessage) {
    failed_ = true;
    return 0;
  }
  size_t at = 0;
  for (; *tokens != nullptr; ++tokens) {
    const char* t = *tokens;
    if (std::strcmp(t, "e") == 0) {
      if (fixedE_) {
        std::memcpy(e_.priv, fixedEphemeral_.priv, kKeySize);
        std::memcpy(e_.pub, fixedEphemeral_.pub, kKeySize);
      } else if (!Generate(&e_)) {
        failed_ = true;
        return 0;
      }
      std::memcpy(out + at, e_.pub, kKeySize);
      ss_.MixHash(e_.pub, kKeySize);
      at += kKeySize;
    } else if (std::strcmp(t, "s") == 0) {
      bool ok = false;
      at += ss_.EncryptAndHash(s_.pub, kKeySize, out + at, &ok);
      if (!ok) failed_ = true;
    } else if (!Dh(DhToken(t))) {
      failed_ = true;
    }
    if (failed_) return 0;
  }
  bool ok = false;
  at += ss_.EncryptAndHash(payload, n, out + at, &ok);
  if (!ok) {
    failed_ = true;
    return 0;
  }
  // Moving the index on also passes the turn to the peer.
  ++index_;
  return at;
}

long HandshakeState::ReadMessage(const uint8_t* message, size_t n, uint8_t* payload, size_t payloadSize) {
  const char* const* tokens = Tokens(pattern_, index_);
  const size_t overhead = MessageOverhead(pattern_, index_);
  // The length check covers every fixed-size field, so the token loop stays inside the message,
  // and n - overhead is the exact plaintext size.
  if (!ready_ || failed_ || tokens == nullptr || MyTurn() || n < overhead || n > kMaxMessage ||
      payloadSize < n - overhead) {
    failed_ = true;
    return -1;
  }
  size_t at = 0;
  for (; *tokens != nullptr; ++tokens) {
    const char* t = *tokens;
    if (std::strcmp(t, "e") == 0) {
      std::memcpy(re_, message + at, kKeySize);
      ss_.MixHash(re_, kKeySize);
      at += kKeySize;
    } else if (std::strcmp(t, "s") == 0) {
      const size_t len = kKeySize + (ss_.HasKey() ? kTagSize : 0);
      uint8_t key[kKeySize + kTagSize];
      if (ss_.DecryptAndHash(message + at, len, key) < 0) {
        failed_ = true;
      } else {
        // The sender's static key is learnt here, but a later token or the payload can still fail.
        // Treat rs_ as the peer's identity only once the whole call has succeeded.
        std::memcpy(rs_, key, kKeySize);
        haveRs_ = true;
      }
      at += len;
    } else if (!Dh(DhToken(t))) {
      failed_ = true;
    }
    if (failed_) return -1;
  }
  // All that is left is the sealed payload: of 106 bytes, 26 remain after offset 80 and give 10 of
  // plaintext.
  const long got = ss_.DecryptAndHash(message + at, n - at, payload);
  if (got < 0) {
    failed_ = true;
    return -1;
  }
  ++index_;
  return got;
}

// c1 carries initiator to responder and c2 the reverse, so one side's send key is the other's
// receive key. Call it once per handshake: the chaining key stays, and a second call would derive
// the same keys with nonces back at 0.
bool HandshakeState::Split(CipherState* send, CipherState* receive) {
  if (!Finished()) return false;
  CipherState c1, c2;
  ss_.Split(&c1, &c2);
  *send = initiator_ ? std::move(c1) : std::move(c2);
  *receive = initiator_ ? std::move(c2) : std::move(c1);
  Wipe(e_.priv, kKeySize);
  return true;
}

}  // namespace noise
