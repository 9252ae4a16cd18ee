#include "server/hub.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "proto/bytes.h"
#include "proto/keep.h"
#include "server/fields.h"
#include "server/log.h"
#include "server/password.h"

namespace kavd {
namespace {

// Answers are sent as the byte-packed records lie in memory.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "kavd assumes a little-endian host");

// Takes a fixed-width text field; false when the sender left it without a terminating zero
// (the copy is terminated either way).
bool TakeText(proto::Reader& r, char* out, size_t width) {
  const bool terminated = r.left() >= width && std::memchr(r.here(), 0, width) != nullptr;
  r.text(out, width);
  return terminated;
}

// The signup record exactly as sent: false when it is not 604 bytes or a text field lacks its
// terminator.
bool ReadSignup(const wire::Frame& f, USER_INFO_STRUCT* u) {
  proto::Reader r(f.payload, f.length);
  bool terminated = true;
  u->number = r.u32();
  terminated &= TakeText(r, u->email, sizeof u->email);
  terminated &= TakeText(r, u->nick, sizeof u->nick);
  terminated &= TakeText(r, u->firstName, sizeof u->firstName);
  terminated &= TakeText(r, u->lastName, sizeof u->lastName);
  terminated &= TakeText(r, u->password, sizeof u->password);
  r.bytes(u->pad1, sizeof u->pad1);
  u->zipCode = r.i32();
  u->areaCode = r.i16();
  terminated &= TakeText(r, u->city, sizeof u->city);
  terminated &= TakeText(r, u->stateProvince, sizeof u->stateProvince);
  terminated &= TakeText(r, u->country, sizeof u->country);
  terminated &= TakeText(r, u->phone, sizeof u->phone);
  terminated &= TakeText(r, u->webPage, sizeof u->webPage);
  u->gender = r.i16();
  u->age = r.i16();
  u->address = r.u32();
  r.bytes(u->reserved, sizeof u->reserved);
  return r.done() && terminated;
}

uint64_t PairKey(uint32_t member, uint32_t address) { return (uint64_t{member} << 32) | address; }

// Units of a member's request allowance a packet uses: about what it costs the store.
double RequestCost(uint16_t type) {
  switch (type) {
    case PK_ADDRESS_REQUEST:
      return 1;
    case PK_INFO_REQUEST:
    case PK_EVENTS_REQUEST:
      return 2;
    case PK_SEARCH:
    case PK_PRIVACY:
      return 10;
    case PK_KEEP_MESSAGE:  // two counts and a write
      return 20;
    default:
      return 0;
  }
}

}  // namespace

Hub::Hub(Store* store, Hasher* hasher, HubConfig config)
    : store_(store), hasher_(hasher), config_(config),
      addressFailures_(config.addressFailures, config.addressFailureWindowMs),
      memberFailures_(config.memberFailures, config.memberFailureWindowMs),
      pairFailures_(config.memberFailures, config.memberFailureWindowMs),
      signups_(config.signupsPerAddress, config.signupWindowMs),
      memberSearches_(config.searchesPerWindow, config.searchWindowMs),
      addressSearches_(config.searchesPerAddress, config.searchWindowMs),
      memberRequests_(config.memberUnitsPerSecond, config.memberBurstUnits),
      addressRequests_(config.addressUnitsPerSecond, config.addressBurstUnits) {
  signInCache_.SetKey(config.signInKey);
}

Conn* Hub::Open(uint32_t address, const std::string& peer, int64_t nowMs) {
  now_ = nowMs;
  auto at = pooledAt_.find(address);
  if (at != pooledAt_.end() && at->second >= config_.maxUnsignedPerAddress) return nullptr;
  while (!pool_.empty() && pool_.size() >= config_.maxUnsigned) {
    Conn* victim = Evictable();
    if (!victim) return nullptr;  // every one is a sign-in being checked
    Kill(victim, "not signed in: making room for a newer connection");
  }
  auto c = std::make_unique<Conn>();
  c->id = nextId_++;
  c->address = address;
  c->peer = peer;
  c->openedMs = nowMs;
  c->lastHeardMs = nowMs;
  c->pooled = true;
  pool_.insert(c->id);
  ++pooledAt_[address];
  Conn* raw = c.get();
  conns_[raw->id] = std::move(c);
  return raw;
}

// A real client speaks at once and signs in within a second, so the oldest silent connection is
// the likeliest to be idle, then the oldest other one. One whose password is being checked is
// a member about to get in: giving way with it would let churning strangers keep members out.
Conn* Hub::Evictable() {
  Conn* fallback = nullptr;
  for (auto it = pool_.begin(); it != pool_.end();) {
    Conn* c = Find(*it);
    if (!c) {
      it = pool_.erase(it);
      continue;
    }
    ++it;
    if (c->loginPending || c->signupPending) continue;
    if (!c->heard) return c;
    if (!fallback) fallback = c;
  }
  return fallback;
}

void Hub::Unpool(Conn* c) {
  if (!c->pooled) return;
  c->pooled = false;
  pool_.erase(c->id);
  auto at = pooledAt_.find(c->address);
  if (at != pooledAt_.end() && --at->second == 0) pooledAt_.erase(at);
}

Conn* Hub::Find(uint64_t id) {
  auto it = conns_.find(id);
  return it == conns_.end() ? nullptr : it->second.get();
}

void Hub::Remove(uint64_t id) {
  auto it = conns_.find(id);
  if (it == conns_.end()) return;
  Conn* c = it->second.get();
  Unpool(c);
  if (c->heldUntilMs != 0) held_.erase({c->heldUntilMs, id});
  if (c->waitingLogin) {
    auto w = waiting_.find(c->address);
    if (w != waiting_.end()) {
      w->second.erase(std::remove(w->second.begin(), w->second.end(), id), w->second.end());
      if (w->second.empty()) waiting_.erase(w);
    }
  }
  if (c->member != 0) {
    auto on = online_.find(c->member);
    if (on != online_.end() && on->second == id) {
      online_.erase(on);
      if (cluster_) cluster_->SignedOut(c->member, id);
    }
    InfoFrom(c->address, "#%u signed out (%s)", c->member, c->peer.c_str());
  }
  conns_.erase(it);
}

bool Hub::OnInput(Conn* c, int64_t nowMs) {
  now_ = nowMs;
  size_t used = 0;
  while (!c->dead && !c->closeWhenFlushed) {
    wire::Frame f;
    const wire::Result r = wire::Decode(c->in + used, c->inFill - used, &f);
    if (r == wire::Result::kBad) return false;
    if (r == wire::Result::kNeedMore) break;
    if (HoldBack(c, f)) break;
    c->lastHeardMs = nowMs;
    c->heard = true;
    Handle(c, f);
    used += f.size;
  }
  if (c->closeWhenFlushed) used = c->inFill;  // an out-of-date client gets no further answers
  std::memmove(c->in, c->in + used, c->inFill - used);
  c->inFill -= used;
  PumpHashes(nowMs);
  return true;
}

void Hub::Handle(Conn* c, const wire::Frame& f) {
  switch (f.type) {
    case PK_BUILD:
      OnBuild(c, f);
      return;
    case PK_LOGIN:
      OnLogin(c, f);
      return;
    case PK_SIGNUP:
      OnSignup(c, f);
      return;
    case PK_KEEPALIVE:
      return;  // being heard is all it is for
    default:
      break;
  }
  // Everything else concerns members: only for the signed-in.
  if (c->member == 0) return;
  switch (f.type) {
    case PK_ADDRESS_REQUEST:
      OnAddressRequest(c, f);
      break;
    case PK_INFO_REQUEST:
      OnInfoRequest(c, f);
      break;
    case PK_SEARCH:
      OnSearch(c, f);
      break;
    case PK_EVENTS_REQUEST:
      DeliverEvents(c);
      break;
    case PK_PRIVACY:
      OnPrivacy(c, f);
      break;
    case PK_KEEP_MESSAGE:
      OnKeepMessage(c, f);
      break;
    default:
      break;  // unknown types are dropped
  }
}

bool Hub::HoldBack(Conn* c, const wire::Frame& f) {
  const double cost = c->member == 0 ? 0 : RequestCost(f.type);
  if (cost == 0) return false;
  const int64_t wait = std::max(memberRequests_.WaitMs(c->member, cost, now_),
                                addressRequests_.WaitMs(c->address, cost, now_));
  if (wait == 0) {
    // Quiet long enough for half its burst to come back: the member is no longer pressing.
    if (c->heldSinceMs != 0 && memberRequests_.Has(c->member, config_.memberBurstUnits / 2, now_))
      c->heldSinceMs = 0;
    memberRequests_.Take(c->member, cost, now_);
    addressRequests_.Take(c->address, cost, now_);
    return false;
  }
  if (c->heldSinceMs == 0) {
    c->heldSinceMs = now_;
    InfoFrom(c->address, "#%u asks faster than allowed: slowed (%s)", c->member, c->peer.c_str());
  } else if (now_ - c->heldSinceMs >= config_.memberHoldMs) {
    Kill(c, "asked faster than allowed for too long");
    return true;
  }
  c->heldUntilMs = now_ + wait;
  held_.emplace(c->heldUntilMs, c->id);
  return true;
}

std::vector<uint64_t> Hub::Resume(int64_t nowMs) {
  now_ = nowMs;
  std::vector<uint64_t> freed;
  while (!held_.empty() && held_.begin()->first <= nowMs) {
    const uint64_t id = held_.begin()->second;
    held_.erase(held_.begin());
    Conn* c = Find(id);
    if (!c) continue;
    c->heldUntilMs = 0;
    if (c->dead) continue;
    if (!OnInput(c, nowMs)) Kill(c, "malformed packet");
    else if (c->heldUntilMs == 0) freed.push_back(id);
  }
  return freed;
}

int64_t Hub::NextResumeMs() const { return held_.empty() ? 0 : held_.begin()->first; }

void Hub::OnPrivacy(Conn* c, const wire::Frame& f) {
  proto::Reader r(f.payload, f.length);
  const uint8_t flags = r.u8();
  if (r.failed()) return;
  if (!store_->SetPrivacy(c->member, flags)) Warn("#%u: cannot store privacy choice", c->member);
}

void Hub::Withhold(SEARCH_INFO_STRUCT* shown, uint8_t privacy, uint32_t viewer) const {
  if (viewer == shown->number) return;
  if (!(privacy & kPrivacyShareEmail)) std::memset(shown->email, 0, sizeof(shown->email));
  if (privacy & kPrivacyHideNames) {
    std::memset(shown->firstName, 0, sizeof(shown->firstName));
    std::memset(shown->lastName, 0, sizeof(shown->lastName));
  }
}

void Hub::OnBuild(Conn* c, const wire::Frame& f) {
  proto::Reader r(f.payload, f.length);
  const uint32_t build = r.u32();  // a short record reads as build 0
  if (build < config_.minBuild) {
    InfoFrom(c->address, "%s: build %u is below %u", c->peer.c_str(), build, config_.minBuild);
    Send(c, PK_OUTDATED, nullptr, 0);
    c->closeWhenFlushed = true;
    Unpool(c);
    MarkDirty(c);
    return;
  }
  c->buildOk = true;
  Send(c, PK_GREETING, nullptr, 0);
}

void Hub::OnLogin(Conn* c, const wire::Frame& f) {
  if (!c->buildOk || c->loginPending) return;
  LOGIN_STRUCT login{};
  proto::Reader r(f.payload, f.length);
  login.number = r.i32();
  r.text(login.password, sizeof login.password);
  // Any other length is a login as older clients send it: no key, reached in clear.
  c->loginKey.clear();
  if (f.length == kLoginWithKeySize) c->loginKey.assign(reinterpret_cast<const char*>(f.payload) + sizeof(LOGIN_STRUCT), kPeerKeySize);
  const size_t length = strlen(login.password);
  if (r.failed() || login.number < 1 || length > 9) {
    std::memset(login.password, 0, sizeof(login.password));
    InfoFrom(c->address, "%s: malformed login", c->peer.c_str());
    Send(c, PK_LOGIN_REFUSED, nullptr, 0);
    return;
  }
  const uint32_t member = static_cast<uint32_t>(login.number);
  if (addressFailures_.Refused(c->address, now_) || Slowed(member, c->address)) {
    std::memset(login.password, 0, sizeof(login.password));
    RefuseUnchecked(c, member);
    return;
  }
  auto job = std::make_unique<HashJob>();
  job->kind = HashJob::kVerify;
  job->conn = c->id;
  job->address = c->address;
  job->member = member;
  job->password.assign(login.password, length);
  std::memset(login.password, 0, sizeof(login.password));
  if (signInCache_.Enabled()) {
    // The same password as at the last full check: no slow hash needed. Anything else, a
    // wrong password included, takes the full check below and counts as it always did.
    std::string kept;
    if (store_->SignInVerifier(member, static_cast<int64_t>(time(nullptr)), &kept) &&
        signInCache_.Matches(kept, member, job->password)) {
      InfoFrom(c->address, "#%u passed the quick check (%s)", member, c->peer.c_str());
      memberFailures_.Clear(member);
      SignIn(c, member);
      return;
    }
    job->quickCheck = signInCache_.Verifier(member, job->password);
  }
  c->loginPending = true;
  if (addressFailures_.Busy(c->address, now_)) {
    // Checks under way from this address decide whether this one is made: it waits for them
    // rather than being refused, so members behind one shared address all get in.
    c->waitingLogin = std::move(job);
    waiting_[c->address].push_back(c->id);
    return;
  }
  StartCheck(std::move(*job));
}

void Hub::StartCheck(HashJob job) {
  addressFailures_.Begin(job.address);
  memberFailures_.Begin(job.member);
  if (!store_->PasswordHash(job.member, &job.stored)) {
    // Made at the first unknown number, not at start: a hub that never meets one never pays.
    if (dummyHash_.empty()) dummyHash_ = HashPassword("no such member", config_.hashIterations);
    job.stored = dummyHash_;
    job.known = false;
  }
  const bool clean = addressFailures_.Failures(job.address, now_) == 0 &&
                     pairFailures_.Failures(PairKey(job.member, job.address), now_) == 0;
  const uint32_t address = job.address, member = job.member;
  const uint64_t conn = job.conn;
  if (Enqueue(std::move(job), clean ? kClean : kFailing)) return;
  addressFailures_.End(address, false, now_);
  memberFailures_.End(member, false, now_);
  if (Conn* c = Find(conn)) {
    c->loginPending = false;
    Kill(c, "password checks queued to the limit");  // the client tries again by itself
  }
}

// Each tier serves its addresses in turn, so no address's queue holds up another's; sign-ins
// from addresses that have not failed come first and sign-ups last, so a storm of either
// delays a member by at most one job per storming address.
bool Hub::Enqueue(HashJob job, Tier tier) {
  if (queued_ >= config_.hashQueue && (tier == kSignup || !DropNewestSignup())) return false;
  HashQueue& q = queues_[tier];
  std::deque<HashJob>& mine = q.byAddress[job.address];
  if (mine.empty()) q.turn.push_back(job.address);
  mine.push_back(std::move(job));
  ++queued_;
  FeedHasher();
  return true;
}

bool Hub::DropNewestSignup() {
  HashQueue& q = queues_[kSignup];
  if (q.turn.empty()) return false;
  const uint32_t address = q.turn.back();
  std::deque<HashJob>& mine = q.byAddress[address];
  const HashJob job = std::move(mine.back());
  mine.pop_back();
  if (mine.empty()) {
    q.byAddress.erase(address);
    q.turn.pop_back();
  }
  --queued_;
  signups_.End(address, false, now_);
  if (Conn* c = Find(job.conn)) RefuseSignup(c, "making room for a sign-in");
  return true;
}

void Hub::FeedHasher() {
  while (inFlight_ < std::max<size_t>(config_.hashSlots, 1) && queued_ > 0) {
    HashQueue* q = queues_;
    while (q->turn.empty()) ++q;
    // Within a tier the address with the fewest checks waiting and under way goes first, so a
    // member asking once never waits for a turn of every address of a storm that asks many
    // times at once. (A past success does not count against an address.)
    auto pick = q->turn.begin();
    size_t fewest = SIZE_MAX;
    for (auto it = q->turn.begin(); it != q->turn.end() && fewest > 2; ++it) {
      const size_t n = q->byAddress[*it].size() + addressFailures_.Pending(*it);
      if (n < fewest) {
        fewest = n;
        pick = it;
      }
    }
    const uint32_t address = *pick;
    q->turn.erase(pick);
    std::deque<HashJob>& mine = q->byAddress[address];
    HashJob job = std::move(mine.front());
    mine.pop_front();
    if (mine.empty()) q->byAddress.erase(address);
    else q->turn.push_back(address);
    --queued_;
    const Conn* c = Find(job.conn);
    if (job.kind == HashJob::kMake && (!c || c->dead)) {
      signups_.End(address, false, now_);  // nobody left to answer: not worth a hash
      continue;
    }
    ++inFlight_;
    hasher_->Submit(std::move(job));
  }
}

// Guesses against one member from many addresses must not lock the member out: past the
// member's allowance, an address that has failed for it gets one check per slowdown, while one
// that has not is checked as usual.
bool Hub::Slowed(uint32_t member, uint32_t address) {
  if (!memberFailures_.Busy(member, now_)) return false;
  if (pairFailures_.Failures(PairKey(member, address), now_) == 0) return false;
  return memberFailures_.Pending(member) > 0 ||
         now_ - memberFailures_.Latest(member, now_) < config_.memberSlowdownMs;
}

void Hub::RefuseUnchecked(Conn* c, uint32_t member) {
  InfoFrom(c->address, "#%u login refused unchecked: too many failures (%s)", member, c->peer.c_str());
  Send(c, PK_LOGIN_REFUSED, nullptr, 0);
}

void Hub::StartWaiting(uint32_t address) {
  auto it = waiting_.find(address);
  if (it == waiting_.end()) return;
  std::deque<uint64_t>& queue = it->second;
  while (!queue.empty()) {
    const bool refused = addressFailures_.Refused(address, now_);
    if (!refused && addressFailures_.Busy(address, now_)) break;
    Conn* c = Find(queue.front());
    queue.pop_front();
    if (!c || !c->waitingLogin) continue;
    std::unique_ptr<HashJob> job = std::move(c->waitingLogin);
    if (c->dead || c->closeWhenFlushed) continue;
    if (refused || Slowed(job->member, address)) {
      c->loginPending = false;
      RefuseUnchecked(c, job->member);
      continue;
    }
    StartCheck(std::move(*job));
  }
  if (queue.empty()) waiting_.erase(it);
}

void Hub::OnSignup(Conn* c, const wire::Frame& f) {
  if (!c->buildOk || c->signupPending) return;
  HashJob job;
  job.kind = HashJob::kMake;
  job.conn = c->id;
  job.address = c->address;
  const bool wellFormed = ReadSignup(f, &job.record) && strlen(job.record.password) >= 4;
  job.password = FieldText(job.record.password);
  std::memset(job.record.password, 0, sizeof(job.record.password));
  job.record.reserved[0] &= kPrivacyKnown;
  if (!wellFormed) return RefuseSignup(c, "malformed record");
  if (signups_.Busy(c->address, now_)) return RefuseSignup(c, "too many from this address");
  signups_.Begin(c->address);
  c->signupPending = true;
  if (Enqueue(std::move(job), kSignup)) return;
  signups_.End(c->address, false, now_);
  RefuseSignup(c, "password hashes queued to the limit");
}

void Hub::RefuseSignup(Conn* c, const char* why) {
  c->signupPending = false;
  InfoFrom(c->address, "%s: signup refused: %s", c->peer.c_str(), why);
  const uint32_t zero = 0;
  Send(c, PK_SIGNUP, &zero, sizeof(zero));
}

void Hub::PumpHashes(int64_t nowMs) {
  now_ = nowMs;
  // Finishing one check can start a waiting one, which an inline hasher finishes at once.
  for (std::vector<HashJob> done = hasher_->TakeDone(); !done.empty(); done = hasher_->TakeDone()) {
    for (HashJob& job : done) OnHashed(job);
    FeedHasher();
  }
}

void Hub::Expire(int64_t nowMs) {
  now_ = nowMs;
  addressFailures_.Expire(nowMs);
  memberFailures_.Expire(nowMs);
  pairFailures_.Expire(nowMs);
  signups_.Expire(nowMs);
  memberSearches_.Expire(nowMs);
  addressSearches_.Expire(nowMs);
  memberRequests_.Expire(nowMs);
  addressRequests_.Expire(nowMs);
}

void Hub::OnHashed(HashJob& job) {
  if (inFlight_ > 0) --inFlight_;
  if (job.kind == HashJob::kMake) signups_.End(job.address, true, now_);
  if (job.kind == HashJob::kVerify) {
    // Counted whether or not the asker is still there: hanging up must not hide a failure.
    const bool failed = !job.ok || !job.known;
    addressFailures_.End(job.address, failed, now_);
    memberFailures_.End(job.member, failed, now_);
    if (failed) pairFailures_.End(PairKey(job.member, job.address), true, now_);
    if (!failed) memberFailures_.Clear(job.member);
    StartWaiting(job.address);
  }
  Conn* c = Find(job.conn);
  // Nobody left to tell (a signup is not stored either), or a connection on its way out.
  if (!c || c->dead || c->closeWhenFlushed) return;
  if (job.kind == HashJob::kMake) {
    c->signupPending = false;
    uint32_t number = 0;
    if (job.ok) number = store_->CreateMember(job.record, job.hash, 0, config_.baseNumber);
    Wipe(&job.hash);
    if (number == 0) Warn("%s: signup could not be stored", c->peer.c_str());
    else InfoFrom(c->address, "#%u signed up (%s)", number, c->peer.c_str());
    Send(c, PK_SIGNUP, &number, sizeof(number));
    return;
  }
  c->loginPending = false;
  if (!job.ok || !job.known) {
    InfoFrom(c->address, "#%u login refused (%s)", job.member, c->peer.c_str());
    Send(c, PK_LOGIN_REFUSED, nullptr, 0);
    return;
  }
  if (!job.quickCheck.empty())
    store_->SetSignInVerifier(job.member, job.quickCheck,
                              static_cast<int64_t>(time(nullptr)) + config_.signInCacheSeconds);
  SignIn(c, job.member);
}

void Hub::SignIn(Conn* c, uint32_t member) {
  auto on = online_.find(member);
  if (c->member == 0 && on == online_.end() && online_.size() >= config_.maxMembers) {
    Kill(c, "member limit reached");  // the client tries again later by itself
    return;
  }
  Unpool(c);
  if (c->member != 0 && c->member != member) {
    auto mine = online_.find(c->member);
    if (mine != online_.end() && mine->second == c->id) online_.erase(mine);
    c->lastEventId = 0;
    c->moreEvents = false;
  }
  // One connection per member: the newest sign-in wins. The older one is told why before it
  // is closed, so its client does not sign straight back in; the member stays online
  // throughout, now on this connection.
  if (on != online_.end() && on->second != c->id) {
    if (Conn* old = Find(on->second)) {
      InfoFrom(old->address, "#%u signed in elsewhere: closing %s", member, old->peer.c_str());
      old->member = 0;
      // Events already queued there go out there; this connection starts after them.
      if (old->lastEventId > c->lastEventId) c->lastEventId = old->lastEventId;
      Send(old, PK_SIGNED_IN_ELSEWHERE, nullptr, 0);
      old->closeWhenFlushed = true;
      MarkDirty(old);
    }
  }
  c->member = member;
  c->peerKey = c->loginKey;
  online_[member] = c->id;
  InfoFrom(c->address, "#%u signed in (%s)%s", member, c->peer.c_str(), c->peerKey.empty() ? "" : " with a peer key");
  Send(c, PK_LOGIN_ACCEPTED, nullptr, 0);
  if (cluster_) {
    // Claimed cluster-wide; the other nodes hear of it and close theirs. Losing a race to a
    // newer sign-in elsewhere ends this one the same way.
    c->seq = cluster_->SignedIn(member, c->id, c->address, c->peerKey);
    if (c->seq < 0) {
      EndElsewhere(c, "a newer sign-in on another node");
      return;
    }
  }
  DeliverEvents(c);
}

void Hub::EndElsewhere(Conn* c, const char* where) {
  InfoFrom(c->address, "#%u signed in elsewhere (%s): closing %s", c->member, where, c->peer.c_str());
  auto on = online_.find(c->member);
  if (on != online_.end() && on->second == c->id) online_.erase(on);
  c->member = 0;
  c->moreEvents = false;
  Send(c, PK_SIGNED_IN_ELSEWHERE, nullptr, 0);
  c->closeWhenFlushed = true;
  MarkDirty(c);
}

void Hub::SignedInElsewhere(uint32_t member, int64_t seq) {
  auto on = online_.find(member);
  if (on == online_.end()) return;
  Conn* c = Find(on->second);
  if (!c || c->seq >= seq) return;  // ours is the newer one
  EndElsewhere(c, "another node");
}

void Hub::Rejoin() {
  if (!cluster_) return;
  std::vector<uint64_t> ids;
  for (const auto& entry : online_) ids.push_back(entry.second);
  for (uint64_t id : ids) {
    Conn* c = Find(id);
    if (!c || c->member == 0 || c->dead) continue;
    c->seq = cluster_->SignedIn(c->member, c->id, c->address, c->peerKey);
    if (c->seq < 0) EndElsewhere(c, "a newer sign-in on another node");
    else DeliverEvents(c);
  }
}

void Hub::OnAddressRequest(Conn* c, const wire::Frame& f) {
  proto::Reader r(f.payload, f.length);
  IP_INFO_STRUCT info{};
  info.number = r.u32();
  if (r.failed()) return;
  std::string key;
  auto on = online_.find(info.number);
  if (on != online_.end()) {
    if (Conn* other = Find(on->second)) {
      info.address = other->address;
      key = other->peerKey;
    }
  } else if (cluster_) {
    info.address = cluster_->AddressOf(info.number, &key);
  }
  // An answer without a key is exactly the 8 bytes older clients expect.
  uint8_t answer[kAddressWithKeySize];
  std::memcpy(answer, &info, sizeof(info));
  const bool keyed = info.address != 0 && key.size() == kPeerKeySize;
  if (keyed) std::memcpy(answer + sizeof(info), key.data(), kPeerKeySize);
  Send(c, PK_ADDRESS_INFO, answer, keyed ? sizeof(answer) : sizeof(info));
}

void Hub::OnInfoRequest(Conn* c, const wire::Frame& f) {
  proto::Reader r(f.payload, f.length);
  const uint32_t number = r.u32();
  USER_INFO_STRUCT record;
  if (r.failed() || !store_->Member(number, &record)) return;  // unknown: no answer
  // The first 128 bytes of the record are the SEARCH_INFO_STRUCT.
  SEARCH_INFO_STRUCT shown;
  std::memcpy(&shown, &record, sizeof(shown));
  Withhold(&shown, record.reserved[0], c->member);
  Send(c, PK_INFO_REPLY, &shown, sizeof(shown));
}

void Hub::OnSearch(Conn* c, const wire::Frame& f) {
  SEARCH_INFO_STRUCT request{};
  proto::Reader r(f.payload, f.length);
  request.number = r.u32();
  r.text(request.email, sizeof request.email);
  r.text(request.nick, sizeof request.nick);
  r.text(request.firstName, sizeof request.firstName);
  r.text(request.lastName, sizeof request.lastName);
  const bool allowed = !memberSearches_.Refused(c->member, now_) && !addressSearches_.Refused(c->address, now_);
  if (allowed) {
    memberSearches_.Note(c->member, now_);
    addressSearches_.Note(c->address, now_);
  } else {
    InfoFrom(c->address, "#%u searches too often; answered empty", c->member);
  }
  if (!r.failed() && allowed) {
    SearchCriteria criteria;
    criteria.number = request.number;
    criteria.email = FieldText(request.email);
    criteria.nick = FieldText(request.nick);
    criteria.firstName = FieldText(request.firstName);
    criteria.lastName = FieldText(request.lastName);
    const bool byNames = !criteria.firstName.empty() || !criteria.lastName.empty();
    for (SEARCH_INFO_STRUCT found : store_->Search(criteria, config_.searchLimit)) {
      USER_INFO_STRUCT record;
      if (!store_->Member(found.number, &record)) continue;
      const uint8_t privacy = found.number == c->member ? kPrivacyShareEmail : record.reserved[0];
      // What a member keeps to itself does not find it either: a match would confirm it.
      if (!criteria.email.empty() && !(privacy & kPrivacyShareEmail)) continue;
      if (byNames && (privacy & kPrivacyHideNames)) continue;
      Withhold(&found, privacy, c->member);
      // A shared address too is shown only to whoever searched by it, and so knew it already:
      // a search by name or number does not hand out e-mail addresses.
      if (criteria.email.empty()) std::memset(found.email, 0, sizeof(found.email));
      Send(c, PK_SEARCH_RESULT, &found, sizeof(found));
      if (c->dead) return;
    }
  }
  if (allowed) Send(c, PK_SEARCH_DONE, nullptr, 0);
  else Send(c, PK_SEARCH_DONE, &kSearchRefused, 1);
}

void Hub::OnKeepMessage(Conn* c, const wire::Frame& f) {
  proto::KeepRequest request;
  if (!proto::ReadKeepRequest(f.payload, f.length, &request)) return;
  KEEP_ANSWER_STRUCT answer{};
  answer.ticket = request.ticket;
  answer.recipient = request.recipient;
  // The sender is whoever signed in on this connection, whatever the packet says.
  answer.result = Keep(c->member, request.recipient, request.text);
  InfoFrom(c->address, "#%u message for #%u: %s", c->member, request.recipient,
           answer.result == kKeepStored ? "kept" : "refused");
  Send(c, PK_KEEP_ANSWER, &answer, sizeof(answer));
}

uint8_t Hub::Keep(uint32_t sender, uint32_t recipient, const std::string& text) {
  USER_INFO_STRUCT record;
  if (recipient == 0 || recipient > kMaxMemberNumber || !store_->Member(recipient, &record)) return kKeepNoSuchMember;
  if (text.size() + 1 > kMaxEventData) return kKeepTooLong;
  size_t fromSender = 0, all = 0;
  if (!store_->CountMessages(recipient, sender, &fromSender, &all)) return kKeepFailed;
  if (fromSender >= config_.keptPerSender) return kKeepTooManyFromYou;
  if (all >= config_.keptPerRecipient) return kKeepRecipientFull;
  // As a client sends a message: the text with its NUL.
  if (store_->AddEvent(recipient, PK_MESSAGE, sender, NowFiletime(), std::string(text.c_str(), text.size() + 1)) == 0)
    return kKeepFailed;
  if (!Deliver(recipient) && cluster_) cluster_->EventStored(recipient);
  return kKeepStored;
}

void Hub::DeliverEvents(Conn* c) {
  if (c->member == 0 || c->dead) return;
  const std::vector<StoredEvent> events = store_->Events(c->member, c->lastEventId, config_.eventBatch);
  c->moreEvents = events.size() >= config_.eventBatch;
  uint8_t payload[wire::kMaxPayload];
  for (const StoredEvent& e : events) {
    c->lastEventId = e.id;
    if (e.data.size() > kMaxEventData) {
      Warn("event %lld for #%u is too long; left undelivered", static_cast<long long>(e.id), c->member);
      continue;
    }
    EVENT_NOTICE_STRUCT notice{};
    notice.type = e.type;
    notice.length = static_cast<uint16_t>(e.data.size());
    notice.sender = e.sender;
    notice.time = e.time;
    std::memcpy(payload, &notice, sizeof(notice));
    if (!e.data.empty()) std::memcpy(payload + sizeof(notice), e.data.data(), e.data.size());
    Send(c, PK_EVENT_NOTICE, payload, sizeof(notice) + e.data.size());
    if (c->dead) return;
    // Deleted only once these bytes have been written (OnWritten): a connection lost before
    // that gets them again at its next sign-in.
    c->sentEvents.emplace_back(c->queued, e.id);
  }
}

void Hub::OnWritten(Conn* c, size_t n) {
  c->outHead += n;
  c->written += n;
  if (c->outHead == c->out.size()) {
    c->out.clear();
    c->outHead = 0;
  } else if (c->outHead > 64 * 1024 && c->outHead * 2 > c->out.size()) {
    c->out.erase(0, c->outHead);
    c->outHead = 0;
  }
  size_t done = 0;
  while (done < c->sentEvents.size() && c->sentEvents[done].first <= c->written) {
    store_->DeleteEvent(c->sentEvents[done].second);
    ++done;
  }
  c->sentEvents.erase(c->sentEvents.begin(), c->sentEvents.begin() + static_cast<long>(done));
  if (c->Pending() == 0 && c->moreEvents && !c->closeWhenFlushed) DeliverEvents(c);
}

size_t Hub::Broadcast(const std::string& text) {
  std::string body = text.substr(0, wire::kMaxPayload - 1);
  body.push_back('\0');
  size_t reached = 0;
  for (const auto& entry : online_) {
    Conn* c = Find(entry.second);
    if (!c || c->dead) continue;
    Send(c, PK_SERVER_MESSAGE, body.data(), body.size());
    if (!c->dead) ++reached;
  }
  return reached;
}

bool Hub::Deliver(uint32_t member) {
  auto on = online_.find(member);
  if (on == online_.end()) return false;
  Conn* c = Find(on->second);
  if (!c || c->dead) return false;
  DeliverEvents(c);
  return true;
}

void Hub::Send(Conn* c, uint16_t type, const void* payload, size_t length) {
  if (c->dead) return;
  uint8_t frame[wire::kMaxFrame];
  const size_t n = wire::Encode(type, payload, length, frame, sizeof(frame));
  if (n == 0) {
    Warn("packet %u of %zu bytes does not fit a frame", type, length);
    return;
  }
  if (c->Pending() + n > config_.maxOutput) {
    Kill(c, "not reading its output");
    return;
  }
  c->out.append(reinterpret_cast<const char*>(frame), n);
  c->queued += n;
  MarkDirty(c);
}

void Hub::Kill(Conn* c, const char* why) {
  if (c->dead) return;
  InfoFrom(c->address, "%s: dropped: %s", c->peer.c_str(), why);
  c->dead = true;
  Unpool(c);
  MarkDirty(c);
}

void Hub::MarkDirty(Conn* c) {
  if (c->dirty) return;
  c->dirty = true;
  dirty_.push_back(c->id);
}

std::vector<uint64_t> Hub::TakeDirty() {
  std::vector<uint64_t> out;
  out.swap(dirty_);
  for (uint64_t id : out)
    if (Conn* c = Find(id)) c->dirty = false;
  return out;
}

}  // namespace kavd
