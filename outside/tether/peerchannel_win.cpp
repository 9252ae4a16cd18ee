// Secured peer connections: see peerchannel_win.h.
#include "outside/tether/peerchannel_win.h"

#include <condition_variable>
#include <cstring>

#include "outside/tether/tether.h"
#include "proto/mainmsg.h"

namespace tether {

namespace {

// Reads exactly n bytes from a non-blocking socket within the time left.
bool ReadExactly(SOCKET s, uint8_t* into, size_t n, DWORD start, DWORD timeoutMs) {
  // The socket is tried first and waited on only when it would block. The time left is counted
  // from start, so data trickling in doesn't extend the deadline. A close before n bytes counts as
  // failure.
  size_t got = 0;
  while (got < n) {
    const int r = recv(s, reinterpret_cast<char*>(into + got), static_cast<int>(n - got), 0);
    if (r > 0) {
      got += static_cast<size_t>(r);
      continue;
    }
    if (r == 0 || WSAGetLastError() != WSAEWOULDBLOCK) return false;
    if (!WaitFor(s, false, Left(start, timeoutMs))) return false;
  }
  return true;
}

}  // namespace

bool PeerChannel::Send(const char* bytes, int count, DWORD timeoutMs) {
  if (count < 0) {
    WSASetLastError(WSAEINVAL);
    return false;
  }
  // Held through both sealing and sending: records must reach the wire in the order they were
  // sealed, or the peer can't open them. Recv takes the same lock, so it waits while a send is
  // under way.
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<uint8_t> records;
  // A failure here sends nothing, since any pieces already sealed are only in the local vector.
  if (!transport_.Seal(reinterpret_cast<const uint8_t*>(bytes), static_cast<size_t>(count), &records)) {
    WSASetLastError(WSAECONNABORTED);
    return false;
  }
  return SendWithin(socket_, reinterpret_cast<const char*>(records.data()), records.size(), timeoutMs);
}

int PeerChannel::Recv(char* into, int size) {
  if (size <= 0) {
    WSASetLastError(WSAEINVAL);
    return SOCKET_ERROR;
  }
  int n = 0;
  HWND notify = nullptr;
  UINT msg = 0;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Runs until some plain bytes are held. At the start of the stream it takes two passes: the
    // first fetches just the length, the second the body.
    while (plainAt_ == plain_.size()) {
      // The rest of this record and the next one's length: one read per record once the
      // stream runs, and never into the next record's body, whose arrival the socket announces.
      const size_t need = sealed_.size() < peerwire::kLengthSize
                              ? peerwire::kLengthSize
                              : 2 * peerwire::kLengthSize + (static_cast<size_t>(sealed_[0]) << 8 | sealed_[1]);
      uint8_t buffer[2 * peerwire::kLengthSize + noise::kMaxMessage];
      // With the length bytes 01 10 held, the body is 272 bytes and need is 276, so this asks for
      // 274: the body and the next record's length.
      const int got = recv(socket_, reinterpret_cast<char*>(buffer), static_cast<int>(need - sealed_.size()), 0);
      if (got == 0) {
        if (sealed_.empty()) return 0;
        WSASetLastError(WSAECONNABORTED);  // cut inside a record
        return SOCKET_ERROR;
      }
      if (got < 0) return SOCKET_ERROR;
      sealed_.insert(sealed_.end(), buffer, buffer + got);
      // Reached only when every held plain byte has been handed out, so the old plaintext is wiped
      // before the buffer is reused.
      noise::Wipe(plain_.data(), plain_.size());
      plain_.clear();
      plainAt_ = 0;
      size_t used = 0;
      const peerwire::Parse p = transport_.Open(sealed_.data(), sealed_.size(), &plain_, &used);
      if (p == peerwire::Parse::kBad) {
        WSASetLastError(WSAECONNABORTED);
        return SOCKET_ERROR;
      }
      // Part of a body is in, so the caller is told to wait for the next FD_READ; the bytes stay
      // in sealed_. With only the length in, the loop goes on, because the body may already be
      // waiting in the socket.
      if (p == peerwire::Parse::kNeedMore && sealed_.size() > peerwire::kLengthSize) {
        WSASetLastError(WSAEWOULDBLOCK);
        return SOCKET_ERROR;
      }
      // What remains is the start of the next record: nothing, or one or both of its length bytes.
      if (p == peerwire::Parse::kOk) sealed_.erase(sealed_.begin(), sealed_.begin() + static_cast<long>(used));
    }
    const size_t held = plain_.size() - plainAt_;
    n = static_cast<int>(held < static_cast<size_t>(size) ? held : static_cast<size_t>(size));
    std::memcpy(into, plain_.data() + plainAt_, static_cast<size_t>(n));
    plainAt_ += static_cast<size_t>(n);
    // A small caller buffer leaves plain bytes behind. The target is copied under the lock and the
    // message posted after it is released.
    if (plainAt_ < plain_.size()) {
      notify = notify_;
      msg = notifyMsg_;
    }
  }
  if (notify != nullptr) PostMessage(notify, msg, static_cast<WPARAM>(socket_), WSAMAKESELECTREPLY(FD_READ, 0));
  return n;
}

bool PeerChannel::Holds() {
  std::lock_guard<std::mutex> hold(lock_);
  return plainAt_ < plain_.size();
}

void PeerChannel::NotifyTo(HWND window, UINT msg) {
  std::lock_guard<std::mutex> hold(lock_);
  notify_ = window;
  notifyMsg_ = msg;
}

// ---- The key book ----

namespace {

std::mutex g_bookLock;
std::condition_variable g_vouched;
peerbook::Book g_book;
HWND g_mainWindow = nullptr;

}  // namespace

// Hands out a copy because DS_NewPeerKey or DS_ForgetPeers may replace or drop the book's pair as
// soon as the lock is released.
bool OwnPeerKey(noise::KeyPair* own, uint32_t* number) {
  std::lock_guard<std::mutex> hold(g_bookLock);
  if (!g_book.HasOwn()) return false;
  std::memcpy(own->priv, g_book.Own().priv, noise::kKeySize);
  std::memcpy(own->pub, g_book.Own().pub, noise::kKeySize);
  *number = g_book.OwnNumber();
  return true;
}

// Word and generation are read under one lock, so they belong together. A vouch that lands after
// this call changes the generation, and AwaitVouch then returns at once.
peerbook::Word PeerWord(uint32_t number, uint8_t key[noise::kKeySize], uint64_t* generation) {
  std::lock_guard<std::mutex> hold(g_bookLock);
  if (generation != nullptr) *generation = g_book.Generation(number);
  return g_book.Lookup(number, key);
}

void WantPeerKey(uint32_t number) {
  HWND window = nullptr;
  {
    std::lock_guard<std::mutex> hold(g_bookLock);
    // A rationed question is dropped silently. Callers may still wait, since the answer to an
    // earlier question serves them too.
    if (!g_book.MayAsk(number, GetTickCount64())) return;
    window = g_mainWindow;
  }
  if (window != nullptr) PostMessage(window, MM_PEER_KEY_WANTED, number, 0);
}

void RefusePeer(uint32_t number) {
  HWND window = nullptr;
  {
    std::lock_guard<std::mutex> hold(g_bookLock);
    window = g_mainWindow;
  }
  if (window != nullptr) PostMessage(window, MM_PEER_KEY_REFUSED, number, 0);
}

// The generation is compared before the first sleep and after each wake-up, so vouches for other
// members don't end the wait. For an unknown member it is 0, and the first vouch makes it 1. True
// means only that something changed: DS_ForgetPeers also raises the generation of members already
// in the book, so read the word again.
bool AwaitVouch(uint32_t number, uint64_t generation, DWORD timeoutMs) {
  std::unique_lock<std::mutex> hold(g_bookLock);
  return g_vouched.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                            [&] { return g_book.Generation(number) != generation; });
}

// Comparison and update happen under one lock, so two threads holding the same datagram can't both
// have it accepted.
bool TakePeerCounter(const uint8_t key[noise::kKeySize], uint64_t counter) {
  std::lock_guard<std::mutex> hold(g_bookLock);
  return g_book.TakeCounter(key, counter);
}

uint64_t NextPeerCounter() {
  std::lock_guard<std::mutex> hold(g_bookLock);
  return g_book.NextCounter();
}

// May block for up to DS_PEER_KEY_WAIT_MS when the member's word is not yet known. A return of 0
// doesn't by itself mean a secured connection: check plan->secure.
WPARAM PlanPeer(uint32_t toNumber, PeerPlan* plan) {
  uint32_t own = 0;
  plan->secure = false;
  if (!OwnPeerKey(&plan->own, &own)) return 0;  // no key of ours: everything in clear
  plan->header = peerwire::Header{own, toNumber};
  peerbook::Word word = PeerWord(toNumber, plan->key, &plan->generation);
  if (word == peerbook::Word::kNone) {
    WantPeerKey(toNumber);
    // The result is ignored on purpose: the word read next decides, whether the wait ended by a
    // vouch or by time.
    AwaitVouch(toNumber, plan->generation, DS_PEER_KEY_WAIT_MS);
    word = PeerWord(toNumber, plan->key, &plan->generation);
    if (word == peerbook::Word::kNone) return DS_NO_PEER_KEY;
  }
  plan->secure = word == peerbook::Word::kKey;
  return 0;
}

// Needs a plan filled by PlanPeer, whose generation marks the word that failed. The same key
// vouched again counts as news, and a "no key" answer turns the plan to clear.
bool RenewPeerPlan(PeerPlan* plan) {
  const uint32_t to = plan->header.to;
  WantPeerKey(to);
  if (!AwaitVouch(to, plan->generation, DS_PEER_KEY_WAIT_MS)) return false;
  const peerbook::Word word = PeerWord(to, plan->key, &plan->generation);
  if (word == peerbook::Word::kNone) return false;
  plan->secure = word == peerbook::Word::kKey;
  return true;
}

// Needs a plan with secure set and a non-blocking socket. Nothing is registered unless the whole
// handshake succeeds; on failure the socket stays open and remains the caller's to close.
bool SecurePeerStream(SOCKET s, const PeerPlan& plan, DWORD timeoutMs, std::shared_ptr<PeerChannel>* out) {
  const DWORD start = GetTickCount();
  uint8_t hello[peerwire::kPreambleSize + peerwire::kLengthSize + peerwire::kMessage1Size];
  peerwire::WritePreamble(plan.header, hello);
  const std::vector<uint8_t> prologue = peerwire::Prologue(hello);
  noise::HandshakeState hs;
  if (!hs.Initialize(noise::Pattern::kIK, true, prologue.data(), prologue.size(), plan.own, plan.key)) return false;
  uint8_t* m1 = hello + peerwire::kPreambleSize;
  // The length is big-endian, and 96 fits in the low byte.
  m1[0] = 0;
  m1[1] = static_cast<uint8_t>(peerwire::kMessage1Size);
  if (hs.WriteMessage(nullptr, 0, m1 + peerwire::kLengthSize, peerwire::kMessage1Size) != peerwire::kMessage1Size ||
      !SendWithin(s, reinterpret_cast<const char*>(hello), sizeof(hello), timeoutMs))
    return false;
  uint8_t m2[peerwire::kLengthSize + peerwire::kMessage2Size];
  const uint8_t* body = nullptr;
  size_t n = 0, span = 0;
  uint8_t none[1];
  // Reads exactly the length and message 2, leaving any records that follow in the socket for the
  // channel. ReadRecord would accept a shorter message, hence the separate size check; a payload
  // other than empty is refused.
  if (!ReadExactly(s, m2, sizeof(m2), start, timeoutMs) ||
      peerwire::ReadRecord(m2, sizeof(m2), peerwire::kMessage2Size, &body, &n, &span) != peerwire::Parse::kOk ||
      n != peerwire::kMessage2Size || hs.ReadMessage(body, n, none, 0) != 0)
    return false;
  noise::CipherState send, receive;
  if (!hs.Split(&send, &receive)) return false;
  *out = std::make_shared<PeerChannel>(s, peerwire::Transport(std::move(send), std::move(receive)));
  RegisterChannel(s, *out);
  return true;
}

}  // namespace tether

extern "C" {

bool DS_NewPeerKey(HWND mainWindow, unsigned long ownNumber, unsigned char* publicKey) {
  noise::KeyPair pair;
  // The pair is generated before the lock is taken, so other users of the book don't wait for it.
  const bool made = noise::Generate(&pair);
  std::lock_guard<std::mutex> hold(tether::g_bookLock);
  tether::g_mainWindow = mainWindow;
  if (!made) {
    tether::g_book.Forget();  // no key: in clear, as before
    return false;
  }
  tether::g_book.SetOwn(static_cast<uint32_t>(ownNumber), pair);
  if (publicKey != nullptr) std::memcpy(publicKey, pair.pub, noise::kKeySize);
  return true;
}

void DS_VouchPeer(unsigned long number, const unsigned char* key) {
  {
    std::lock_guard<std::mutex> hold(tether::g_bookLock);
    tether::g_book.Vouch(static_cast<uint32_t>(number), key);
  }
  // One condition variable serves waiters for different members, so all are woken and each checks
  // its own number.
  tether::g_vouched.notify_all();
}

void DS_ForgetPeers() {
  {
    std::lock_guard<std::mutex> hold(tether::g_bookLock);
    tether::g_book.Forget();
  }
  // Waiters for members already in the book see a new generation and then find no word, instead of
  // sleeping out their time.
  tether::g_vouched.notify_all();
}

}  // extern "C"
