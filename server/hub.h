// The server side of the KAV protocol, free of sockets: connections hand it the bytes they
// receive and it leaves its answers in their output buffers. The event loop moves the bytes;
// tests and the fuzzer drive the hub directly.
#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "proto/wire.h"
#include "server/cluster.h"
#include "server/epolltags.h"
#include "server/hasher.h"
#include "server/password.h"
#include "server/signin_cache.h"
#include "server/store.h"
#include "server/throttle.h"

namespace kavd {

struct HubConfig {
  uint32_t minBuild = 146;
  uint32_t baseNumber = 10000;
  size_t searchLimit = 50;
  // Searches per member, and per address, within the window; beyond them a search is answered
  // with its completion (1240) only, without looking.
  size_t searchesPerWindow = 5;
  size_t searchesPerAddress = 20;
  int64_t searchWindowMs = 10 * 1000;
  // Messages kept for members not online (1400): waiting from one sender for one recipient, and
  // for one recipient from everyone. A sender's backlog of a few days' talk fits the first; the
  // second bounds what one member can be made to hold (about 400 KB) and to read at sign-in.
  size_t keptPerSender = 20;
  size_t keptPerRecipient = 200;
  // What a signed-in member may ask of the store, in units (an address request 1, an information
  // request or an events request 2, a search 10, a kept message 20), per member and per address: a steady rate with
  // room for a burst. A member beyond either is not read from until its bucket refills; one held
  // back longer than memberHoldMs on end is dropped.
  double memberUnitsPerSecond = 500;
  double memberBurstUnits = 10000;
  double addressUnitsPerSecond = 2000;
  double addressBurstUnits = 20000;
  int64_t memberHoldMs = 60 * 1000;
  size_t maxOutput = 256 * 1024;  // unsent bytes a connection may hold before it is dropped
  size_t eventBatch = 32;         // events queued at once; the rest follow as the output drains
  uint32_t hashIterations = kDefaultHashIterations;
  // Room for signed-in members, and a pool of its own for connections not signed in, so
  // strangers can never crowd members out. A new connection finding the pool full closes the
  // oldest one in it.
  size_t maxMembers = 10000;
  size_t maxUnsigned = 1000;
  size_t maxUnsignedPerAddress = 8;
  // Failed sign-ins allowed per address and per member number within their windows; beyond
  // the address's a login from it is refused without checking the password. Checks under way count until
  // their outcome is known: a login beyond the address's allowance waits for them.
  size_t addressFailures = 5;
  int64_t addressFailureWindowMs = 60 * 1000;
  size_t memberFailures = 10;
  int64_t memberFailureWindowMs = 10 * 60 * 1000;
  // A member past its failures is slowed, not locked: from addresses that have failed for it,
  // one check per this long; an address that has not failed for it is checked at once.
  int64_t memberSlowdownMs = 30 * 1000;
  // Password hashes handed to the hasher at once (its threads); the rest wait in the hub's own
  // queue, at most hashQueue of them, taken in turn per address: sign-ins from addresses with
  // no failures first, then other sign-ins, sign-ups last.
  size_t hashSlots = 1;
  size_t hashQueue = 1000;
  // Sign-ups hashed per address within the window; beyond them a sign-up is answered 0.
  size_t signupsPerAddress = 5;
  int64_t signupWindowMs = 3600 * 1000;
  // Quick sign-in checks (signin_cache.h): the key (empty: none kept) and how long one lasts.
  std::string signInKey;
  int64_t signInCacheSeconds = 7 * 24 * 3600;
};

struct Conn {
  uint64_t id = 0;
  int fd = -1;                // the loop's; the hub never touches it
  uint32_t address = 0;       // peer IPv4, network byte order
  std::string peer;           // "a.b.c.d:port" for the log

  uint8_t in[wire::kMaxFrame];
  size_t inFill = 0;
  std::string out;            // bytes not yet written start at outHead
  size_t outHead = 0;
  uint64_t queued = 0;        // bytes ever queued / written, for event delivery marks
  uint64_t written = 0;

  bool buildOk = false;       // a 1065 at or above the minimum build arrived
  bool loginPending = false;
  std::unique_ptr<HashJob> waitingLogin;  // a login held back for its address's checks under way
  bool signupPending = false;
  uint32_t member = 0;        // signed-in member, 0 before sign-in
  std::string loginKey;       // the peer key of the login being checked (empty: none)
  std::string peerKey;        // the signed-in member's peer key, handed out with its address
  int64_t seq = 0;            // the sign-in's place in the cluster's order (0 alone)
  int64_t lastEventId = 0;    // highest event id queued on this connection
  bool moreEvents = false;    // the last batch was full
  std::vector<std::pair<uint64_t, int64_t>> sentEvents;  // (queued mark, event id) awaiting write
  int64_t heldUntilMs = 0;    // requests wait in `in` until then (the loop stops reading)
  int64_t heldSinceMs = 0;    // held back on end since then (0: its bucket has refilled)

  int64_t openedMs = 0;
  int64_t lastHeardMs = 0;
  bool heard = false;         // a whole packet has arrived
  bool pooled = false;        // counted among the connections not signed in
  int64_t closeByMs = 0;      // the loop's: when a closing connection is cut off regardless
  bool wantWrite = false;     // the loop's: EPOLLOUT armed
  bool wantRead = true;       // the loop's: EPOLLIN armed
  bool closeWhenFlushed = false;
  bool dead = false;          // close now
  bool dirty = false;         // listed for the loop's next look

  size_t Pending() const { return out.size() - outHead; }
};

class Hub {
 public:
  Hub(Store* store, Hasher* hasher, HubConfig config);
  // The lowest client build signed in from now on (a new release raises it).
  void SetMinBuild(uint32_t build) { config_.minBuild = build; }

  // A new connection, in the pool of those not signed in; nullptr when its address already
  // holds its share of that pool, or the pool is full of sign-ins being checked.
  Conn* Open(uint32_t address, const std::string& peer, int64_t nowMs);
  Conn* Find(uint64_t id);
  // Forgets a connection (the loop has closed its socket).
  void Remove(uint64_t id);

  // Handles every whole frame in c->in. False when the bytes can never form a frame: the
  // connection must be dropped.
  bool OnInput(Conn* c, int64_t nowMs);
  // The loop wrote n bytes of c's output.
  void OnWritten(Conn* c, size_t n);
  // Results of finished password jobs.
  void PumpHashes(int64_t nowMs);
  // Forgets failed sign-ins that no longer count.
  void Expire(int64_t nowMs);
  // Handles the requests of held connections whose time has come. Returns the connections no
  // longer held: the loop reads from them again.
  std::vector<uint64_t> Resume(int64_t nowMs);
  // When the next held connection's time comes; 0 when none is held.
  int64_t NextResumeMs() const;

  // Server message 1080 to every signed-in member; returns how many got it.
  size_t Broadcast(const std::string& text);
  // Sends a member's stored events now, if the member is signed in; returns whether it is.
  bool Deliver(uint32_t member);

  // Several nodes: what the hub tells the others (not owned; nullptr when alone).
  void SetCluster(Cluster* cluster) { cluster_ = cluster; }
  // A newer sign-in of `member` on another node: a connection of it here is told and closed.
  void SignedInElsewhere(uint32_t member, int64_t seq);
  // After this node joined the cluster again: its members are claimed anew and their events
  // looked for (notifications may have been missed meanwhile).
  void Rejoin();

  // Connections with new output or a changed state since the last call.
  std::vector<uint64_t> TakeDirty();
  const std::unordered_map<uint64_t, std::unique_ptr<Conn>>& Conns() const { return conns_; }
  size_t Online() const { return online_.size(); }
  size_t Unsigned() const { return pool_.size(); }

 private:
  void Handle(Conn* c, const wire::Frame& f);
  // True when f must wait for c's request allowance; c is then held.
  bool HoldBack(Conn* c, const wire::Frame& f);
  void OnPrivacy(Conn* c, const wire::Frame& f);
  // What `viewer` may see of a member's record: fields its privacy withholds are blanked.
  void Withhold(SEARCH_INFO_STRUCT* shown, uint8_t privacy, uint32_t viewer) const;
  void OnBuild(Conn* c, const wire::Frame& f);
  void OnLogin(Conn* c, const wire::Frame& f);
  void OnSignup(Conn* c, const wire::Frame& f);
  void OnAddressRequest(Conn* c, const wire::Frame& f);
  void OnInfoRequest(Conn* c, const wire::Frame& f);
  void OnSearch(Conn* c, const wire::Frame& f);
  void OnKeepMessage(Conn* c, const wire::Frame& f);
  // Stores a message from `sender` for `recipient` (kKeep* result); the recipient gets it now
  // if signed in on any node, else at its next sign-in.
  uint8_t Keep(uint32_t sender, uint32_t recipient, const std::string& text);
  void OnHashed(HashJob& job);
  void StartCheck(HashJob job);
  // Queues a hash; false when the queue is full and the job was not let in.
  enum Tier { kClean, kFailing, kSignup, kTiers };
  bool Enqueue(HashJob job, Tier tier);
  bool DropNewestSignup();
  void FeedHasher();
  void RefuseSignup(Conn* c, const char* why);
  void StartWaiting(uint32_t address);
  void RefuseUnchecked(Conn* c, uint32_t member);
  bool Slowed(uint32_t member, uint32_t address);
  void SignIn(Conn* c, uint32_t member);
  void EndElsewhere(Conn* c, const char* where);
  void DeliverEvents(Conn* c);
  void Send(Conn* c, uint16_t type, const void* payload, size_t length);
  void Kill(Conn* c, const char* why);
  void MarkDirty(Conn* c);
  void Unpool(Conn* c);
  Conn* Evictable();

  Store* store_;
  Hasher* hasher_;
  HubConfig config_;
  SignInCache signInCache_;
  Cluster* cluster_ = nullptr;
  std::string dummyHash_;  // verified against for unknown members, so refusals take as long
  uint64_t nextId_ = kFirstConnectionTag;
  std::unordered_map<uint64_t, std::unique_ptr<Conn>> conns_;
  std::unordered_map<uint32_t, uint64_t> online_;  // member -> connection
  std::vector<uint64_t> dirty_;
  std::set<uint64_t> pool_;  // connections not signed in; ids grow, so the first is the oldest
  std::unordered_map<uint32_t, size_t> pooledAt_;  // address -> connections of it in the pool
  std::unordered_map<uint32_t, std::deque<uint64_t>> waiting_;  // address -> connections, oldest first
  FailureWindow addressFailures_;
  FailureWindow memberFailures_;
  FailureWindow pairFailures_;  // keyed by PairKey(member, address)
  FailureWindow signups_;       // sign-ups per address, counted like failures
  FailureWindow memberSearches_;
  FailureWindow addressSearches_;
  RateBucket memberRequests_;
  RateBucket addressRequests_;
  std::set<std::pair<int64_t, uint64_t>> held_;  // (until, connection)
  struct HashQueue {
    std::unordered_map<uint32_t, std::deque<HashJob>> byAddress;
    std::deque<uint32_t> turn;  // addresses with jobs queued, the next to be served first
  };
  HashQueue queues_[kTiers];
  size_t queued_ = 0;
  size_t inFlight_ = 0;  // handed to the hasher, not yet back
  int64_t now_ = 0;
};

}  // namespace kavd
