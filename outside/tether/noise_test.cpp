// The Noise core against published vectors (cacophony, RFC 7748, RFC 8439), and the
// refusals a session depends on.
#include "outside/tether/noise.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "outside/tether/noise_vectors.h"

namespace noise {
namespace {

using Bytes = std::vector<uint8_t>;

// Two digits make one byte, so "4a6f" becomes 0x4a, 0x6f. The i + 1 bound means a lone last digit
// is dropped and an empty string gives an empty vector. std::stoi throws when a pair does not
// start with a hex digit, which fails the running test.
Bytes Hex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// Derives the public half from the private one, so the vectors need to list private keys only.
// EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions returning
// void.
KeyPair Pair(const char* privHex) {
  KeyPair p;
  EXPECT_TRUE(FromPrivate(Hex(privHex).data(), &p));
  return p;
}

TEST(Primitives, X25519MatchesRfc7748) {
  uint8_t out[kKeySize];
  // 5.2, the first single scalar multiplication.
  ASSERT_TRUE(Dh(Hex("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4").data(),
                 Hex("e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c").data(), out));
  EXPECT_EQ(Bytes(out, out + kKeySize), Hex("c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"));
  // 6.1, Alice and Bob.
  const KeyPair alice = Pair("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  const KeyPair bob = Pair("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
  EXPECT_EQ(Bytes(alice.pub, alice.pub + kKeySize), Hex("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"));
  EXPECT_EQ(Bytes(bob.pub, bob.pub + kKeySize), Hex("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f"));
  // Checks one direction of the exchange, Alice's private key with Bob's public one; both public
  // keys were themselves derived and compared just above.
  ASSERT_TRUE(Dh(alice.priv, bob.pub, out));
  EXPECT_EQ(Bytes(out, out + kKeySize), Hex("4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742"));
}

TEST(Primitives, LowOrderPointGivesNoSecret) {
  const KeyPair alice = Pair("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  const uint8_t zero[kKeySize] = {};
  uint8_t out[kKeySize];
  EXPECT_FALSE(Dh(alice.priv, zero, out));
}

TEST(Primitives, ChaChaPolyMatchesRfc8439) {
  // 2.8.2.
  const Bytes key = Hex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
  // All 12 nonce bytes come from the RFC. Noise forms its ChaChaPoly nonce from four zero bytes
  // and a 64-bit counter, so a nonce that starts with 07 cannot be reached by counting; hence the
  // direct AeadSeal call instead of a CipherState.
  const Bytes nonce = Hex("070000004041424344454647");
  const Bytes ad = Hex("50515253c0c1c2c3c4c5c6c7");
  const std::string text =
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, "
      "sunscreen would be it.";
  const Bytes expected = Hex(
      "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da92728b"
      "1a71de0a9e060b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc"
      "3ff4def08e4b7a9de576d26586cec64b6116"
      "1ae10b594f09e26a7e902ecbd0600691");
  // The text is 114 bytes, so the sealed form is 130: the ciphertext at the same length, followed
  // by the 16-byte tag that forms the last row of the expected hex.
  Bytes sealed(text.size() + kTagSize);
  ASSERT_TRUE(AeadSeal(key.data(), nonce.data(), ad.data(), ad.size(),
                       reinterpret_cast<const uint8_t*>(text.data()), text.size(), sealed.data()));
  EXPECT_EQ(sealed, expected);
  Bytes opened(text.size());
  ASSERT_TRUE(AeadOpen(key.data(), nonce.data(), ad.data(), ad.size(), sealed.data(), sealed.size(), opened.data()));
  EXPECT_EQ(std::string(opened.begin(), opened.end()), text);
  // One flipped bit in the ciphertext is enough: the tag covers ciphertext and associated data, so
  // opening must report failure and not hand back a slightly wrong text.
  sealed[0] ^= 1;
  EXPECT_FALSE(AeadOpen(key.data(), nonce.data(), ad.data(), ad.size(), sealed.data(), sealed.size(), opened.data()));
}

// Replays a published vector: each side writes the message the other reads, and both must
// match the ciphertext byte for byte; after the handshake, transport messages alternate
// (IK) or all go from the initiator (the one-way K).
void Replay(const noise_vectors::Vector& v, Pattern pattern) {
  SCOPED_TRACE(v.protocol);
  ASSERT_STREQ(ProtocolName(pattern), v.protocol);
  const Bytes prologue = Hex(v.prologue);
  const KeyPair is = Pair(v.initStatic), ie = Pair(v.initEphemeral), rs = Pair(v.respStatic);
  KeyPair re;
  const bool oneWay = std::strlen(v.respEphemeral) == 0;
  if (!oneWay) re = Pair(v.respEphemeral);

  HandshakeState init, resp;
  // The initiator is given the responder's static key in both patterns, since IK and K alike
  // assume it is known beforehand. The fixed ephemeral makes the ciphertext reproducible.
  ASSERT_TRUE(init.Initialize(pattern, true, prologue.data(), prologue.size(), is, rs.pub, &ie));
  // Only K tells the responder who is calling in advance. In IK it gets null and learns the
  // initiator's static key from the first message, which the RemoteStatic check below confirms.
  ASSERT_TRUE(resp.Initialize(pattern, false, prologue.data(), prologue.size(), rs,
                              pattern == Pattern::kK ? is.pub : nullptr, oneWay ? nullptr : &re));
  CipherState iSend, iRecv, rSend, rRecv;
  size_t i = 0;
  for (const auto& m : v.messages) {
    SCOPED_TRACE("message " + std::to_string(i));
    const Bytes payload = Hex(m.payload), expected = Hex(m.ciphertext);
    // With IK the even messages come from the initiator and the odd ones from the responder, in
    // the handshake and after it: 0 and 1 are the handshake, 2 to 5 are transport. With K every
    // message is the initiator's and only message 0 is handshake.
    const bool fromInit = oneWay || i % 2 == 0;
    // 200 spare bytes cover the largest addition a message makes, the 96 bytes of IK's first;
    // transport messages add just the 16-byte tag.
    Bytes wire(payload.size() + 200), got(payload.size() + 200);
    if (!init.Finished()) {
      HandshakeState& w = fromInit ? init : resp;
      HandshakeState& r = fromInit ? resp : init;
      const size_t n = w.WriteMessage(payload.data(), payload.size(), wire.data(), wire.size());
      ASSERT_EQ(Bytes(wire.begin(), wire.begin() + static_cast<long>(n)), expected);
      ASSERT_EQ(r.ReadMessage(wire.data(), n, got.data(), got.size()), static_cast<long>(payload.size()));
      EXPECT_EQ(Bytes(got.begin(), got.begin() + static_cast<long>(payload.size())), payload);
      // Reached once per vector. The initiator finishes by reading message 1 in IK but by writing
      // message 0 in K, and in both cases the responder has finished in the same step. Splitting
      // here has the transport ciphers ready before the next message needs them.
      if (init.Finished()) {
        ASSERT_TRUE(resp.Finished());
        // Equal handshake hashes mean that both sides saw the same prologue, keys and messages.
        EXPECT_EQ(Bytes(init.HandshakeHash(), init.HandshakeHash() + kHashSize),
                  Bytes(resp.HandshakeHash(), resp.HandshakeHash() + kHashSize));
        EXPECT_EQ(Bytes(resp.RemoteStatic(), resp.RemoteStatic() + kKeySize), Bytes(is.pub, is.pub + kKeySize));
        ASSERT_TRUE(init.Split(&iSend, &iRecv));
        ASSERT_TRUE(resp.Split(&rSend, &rRecv));
      }
    } else {
      // Each direction has its own key and counter, so iSend pairs with rRecv and rSend with
      // iRecv. The nonces are implicit: K's messages 1 to 5 use 0 to 4 of iSend, so skipping or
      // reordering a message would break all later ones.
      CipherState& w = fromInit ? iSend : rSend;
      CipherState& r = fromInit ? rRecv : iRecv;
      ASSERT_TRUE(w.Encrypt(nullptr, 0, payload.data(), payload.size(), wire.data()));
      ASSERT_EQ(Bytes(wire.begin(), wire.begin() + static_cast<long>(expected.size())), expected);
      ASSERT_TRUE(r.Decrypt(nullptr, 0, wire.data(), expected.size(), got.data()));
      EXPECT_EQ(Bytes(got.begin(), got.begin() + static_cast<long>(payload.size())), payload);
    }
    ++i;
  }
}

TEST(PublishedVectors, IK) { Replay(noise_vectors::kIK, Pattern::kIK); }
TEST(PublishedVectors, K) { Replay(noise_vectors::kK, Pattern::kK); }

// A complete IK handshake with fresh keys and empty payloads, kept as members so that a test can
// look at either side afterwards. Run stops at the first step that fails; expectRs replaces the
// key the initiator believes the responder has.
struct Session {
  KeyPair is, rs;
  HandshakeState init, resp;
  Bytes m1, m2;
  bool Run(const uint8_t* expectRs = nullptr) {
    Generate(&is);
    Generate(&rs);
    const uint8_t prologue[] = "p";
    if (!init.Initialize(Pattern::kIK, true, prologue, 1, is, expectRs ? expectRs : rs.pub)) return false;
    if (!resp.Initialize(Pattern::kIK, false, prologue, 1, rs, nullptr)) return false;
    m1.resize(MessageOverhead(Pattern::kIK, 0));
    if (init.WriteMessage(nullptr, 0, m1.data(), m1.size()) != m1.size()) return false;
    // C++ has no zero-length arrays, so there is one byte here while the capacity passed is 0. A
    // result of 0 therefore means an empty payload that authenticated, as distinct from -1.
    uint8_t none[1];
    if (resp.ReadMessage(m1.data(), m1.size(), none, 0) != 0) return false;
    m2.resize(MessageOverhead(Pattern::kIK, 1));
    if (resp.WriteMessage(nullptr, 0, m2.data(), m2.size()) != m2.size()) return false;
    return init.ReadMessage(m2.data(), m2.size(), none, 0) == 0;
  }
};

TEST(Handshake, EmptyPayloadMessagesHaveTheSizesTheWireExpects) {
  // 96 is the ephemeral key (32), the encrypted static key with its tag (32 + 16) and the tag of
  // the empty payload (16). IK's reply and K's only message carry no static key, which leaves 32 +
  // 16 = 48.
  EXPECT_EQ(MessageOverhead(Pattern::kIK, 0), 96u);
  EXPECT_EQ(MessageOverhead(Pattern::kIK, 1), 48u);
  EXPECT_EQ(MessageOverhead(Pattern::kK, 0), 48u);
  Session s;
  ASSERT_TRUE(s.Run());
  EXPECT_TRUE(s.init.Finished());
  EXPECT_EQ(Bytes(s.resp.RemoteStatic(), s.resp.RemoteStatic() + kKeySize), Bytes(s.is.pub, s.is.pub + kKeySize));
}

TEST(Handshake, InitiatorExpectingAnotherResponderKeyFails) {
  KeyPair other;
  ASSERT_TRUE(Generate(&other));
  Session s;
  // The initiator mixes the wrong key into its first message, so the responder already fails to
  // read it. No reply is written, and the initiator stays unfinished.
  EXPECT_FALSE(s.Run(other.pub));
  EXPECT_FALSE(s.init.Finished());
}

TEST(Handshake, AlteredMessagesAreRefused) {
  for (size_t part = 0; part < 2; ++part) {
    // In the first message these offsets hit the ephemeral key (bytes 0 to 31), the encrypted
    // static key (32 to 79) and the payload's tag (80 to 95). Taken modulo 48 for the second they
    // become 0, 40 and 47: the ephemeral key, then the tag twice.
    for (size_t at : {0u, 40u, 95u}) {
      Session s;
      KeyPair is, rs;
      Generate(&is);
      Generate(&rs);
      const uint8_t prologue[] = "p";
      // New states for each case, because a failed read ends a handshake for good and would make
      // the later cases pass for the wrong reason.
      HandshakeState init, resp;
      ASSERT_TRUE(init.Initialize(Pattern::kIK, true, prologue, 1, is, rs.pub));
      ASSERT_TRUE(resp.Initialize(Pattern::kIK, false, prologue, 1, rs, nullptr));
      Bytes m1(96), m2(48);
      uint8_t none[1];
      ASSERT_EQ(init.WriteMessage(nullptr, 0, m1.data(), m1.size()), 96u);
      if (part == 0) {
        m1[at] ^= 0x20;
        EXPECT_EQ(resp.ReadMessage(m1.data(), m1.size(), none, 0), -1) << at;
        continue;
      }
      ASSERT_EQ(resp.ReadMessage(m1.data(), m1.size(), none, 0), 0);
      ASSERT_EQ(resp.WriteMessage(nullptr, 0, m2.data(), m2.size()), 48u);
      m2[at % 48] ^= 0x20;
      EXPECT_EQ(init.ReadMessage(m2.data(), m2.size(), none, 0), -1) << at;
      EXPECT_FALSE(init.Finished());
    }
  }
}

TEST(Handshake, DifferentProloguesDoNotAgree) {
  KeyPair is, rs;
  Generate(&is);
  Generate(&rs);
  HandshakeState init, resp;
  // The prologue is hashed but never sent, so a mismatch shows only when the first tag fails to
  // verify. The length 4 leaves out the terminating zero.
  ASSERT_TRUE(init.Initialize(Pattern::kIK, true, reinterpret_cast<const uint8_t*>("to 7"), 4, is, rs.pub));
  ASSERT_TRUE(resp.Initialize(Pattern::kIK, false, reinterpret_cast<const uint8_t*>("to 8"), 4, rs, nullptr));
  Bytes m1(96);
  uint8_t none[1];
  ASSERT_EQ(init.WriteMessage(nullptr, 0, m1.data(), m1.size()), 96u);
  EXPECT_EQ(resp.ReadMessage(m1.data(), m1.size(), none, 0), -1);
}

TEST(Handshake, TruncatedAndOutOfTurnMessagesFail) {
  Session s;
  KeyPair is, rs;
  Generate(&is);
  Generate(&rs);
  HandshakeState init, resp;
  ASSERT_TRUE(init.Initialize(Pattern::kIK, true, nullptr, 0, is, rs.pub));
  ASSERT_TRUE(resp.Initialize(Pattern::kIK, false, nullptr, 0, rs, nullptr));
  Bytes m1(96);
  uint8_t none[1];
  EXPECT_EQ(resp.WriteMessage(nullptr, 0, m1.data(), m1.size()), 0u);  // the responder speaks second
  ASSERT_EQ(init.WriteMessage(nullptr, 0, m1.data(), m1.size()), 96u);
  // A second responder, so that the truncated message is the first thing that goes wrong for it;
  // resp has already had a call refused.
  HandshakeState resp2;
  ASSERT_TRUE(resp2.Initialize(Pattern::kIK, false, nullptr, 0, rs, nullptr));
  EXPECT_EQ(resp2.ReadMessage(m1.data(), 95, none, 0), -1);
  // The same message at its full 96 bytes, which a fresh responder would accept.
  EXPECT_EQ(resp2.ReadMessage(m1.data(), 96, none, 0), -1);  // failed for good
  // An initiator without the responder's key cannot start IK.
  HandshakeState blind;
  EXPECT_FALSE(blind.Initialize(Pattern::kIK, true, nullptr, 0, is, nullptr));
}

TEST(Transport, NonceRulesHold) {
  Session s;
  ASSERT_TRUE(s.Run());
  CipherState iSend, iRecv, rSend, rRecv;
  ASSERT_TRUE(s.init.Split(&iSend, &iRecv));
  ASSERT_TRUE(s.resp.Split(&rSend, &rRecv));
  const uint8_t text[3] = {1, 2, 3};
  uint8_t a[3 + kTagSize], b[3 + kTagSize], out[3];
  // a is sealed with nonce 0 and b with nonce 1. The receiver stands at 0, so b fails and leaves
  // it there; a then opens and moves it to 1, where a second a fails and b opens.
  ASSERT_TRUE(iSend.Encrypt(nullptr, 0, text, 3, a));
  ASSERT_TRUE(iSend.Encrypt(nullptr, 0, text, 3, b));
  EXPECT_NE(0, std::memcmp(a, b, sizeof(a)));  // a fresh nonce each time
  EXPECT_FALSE(rRecv.Decrypt(nullptr, 0, b, sizeof(b), out));  // out of order
  EXPECT_EQ(rRecv.Nonce(), 0u);
  ASSERT_TRUE(rRecv.Decrypt(nullptr, 0, a, sizeof(a), out));
  EXPECT_FALSE(rRecv.Decrypt(nullptr, 0, a, sizeof(a), out));  // replayed
  ASSERT_TRUE(rRecv.Decrypt(nullptr, 0, b, sizeof(b), out));
  // The reserved last nonce is never used, on either side.
  iSend.SetNonce(kMaxNonce - 1);
  // The last usable nonce still seals and advances the counter to kMaxNonce, where the next call
  // must refuse.
  ASSERT_TRUE(iSend.Encrypt(nullptr, 0, text, 3, a));
  EXPECT_FALSE(iSend.Encrypt(nullptr, 0, text, 3, a));
  rRecv.SetNonce(kMaxNonce);
  EXPECT_FALSE(rRecv.Decrypt(nullptr, 0, a, sizeof(a), out));
}

}  // namespace
}  // namespace noise
