// libFuzzer target over the server's packet handling: any byte stream from a client, cut into
// reads where the input says, against a store with one member (10000, "pass1"), kept in memory
// so that a campaign runs thousands of inputs a second. The hub
// must never crash, overrun a record or send a frame the codec would refuse.
#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>

#include "server/fields.h"
#include "server/hub.h"
#include "server/log.h"
#include "server/memstore.h"
#include "server/password.h"

using namespace kavd;

// A campaign's own allocator settings (ASAN_OPTIONS still overrides them): no stack is
// recorded per allocation, and freed memory is reused after 16 MiB instead of 256, so each
// input does not touch fresh pages. Use-after-free within that window is still caught; replay
// a finding with ASAN_OPTIONS=malloc_context_size=30 for its allocation stacks.
extern "C" const char* __asan_default_options() { return "malloc_context_size=0:quarantine_size_mb=16"; }

namespace {

// Password checks without the key derivation, which has tests of its own and would cost more
// than the rest of an input: a stored "hash" is the password behind a marker.
class PlainHasher : public Hasher {
 public:
  static std::string Hash(const std::string& password) { return "plain:" + password; }
  void Submit(HashJob job) override {
    if (job.kind == HashJob::kVerify) {
      job.ok = job.stored == Hash(job.password);
    } else {
      job.hash = Hash(job.password);
      job.ok = true;
    }
    Wipe(&job.password);
    done_.push_back(std::move(job));
  }
  std::vector<HashJob> TakeDone() override {
    std::vector<HashJob> out;
    out.swap(done_);
    return out;
  }

 private:
  std::vector<HashJob> done_;
};

void DrainAndCheck(Hub* hub, Conn* c) {
  size_t at = c->outHead;
  while (at < c->out.size()) {
    wire::Frame f;
    if (wire::Decode(reinterpret_cast<const uint8_t*>(c->out.data()) + at, c->out.size() - at, &f) !=
        wire::Result::kFrame)
      std::abort();
    at += f.size;
  }
  hub->OnWritten(c, c->Pending());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = (SetQuiet(true), true);
  (void)quiet;
  if (size == 0) return 0;
  MemoryStore store;
  USER_INFO_STRUCT r;
  std::memset(&r, 0, sizeof(r));
  SetField(r.nick, "member");
  SetField(r.email, "m@example.com");
  const uint32_t member = store.CreateMember(r, PlainHasher::Hash("pass1"), 0, 10000);
  store.AddEvent(member, PK_SYSTEM_MESSAGE, 0, 1, std::string("hello\0", 6));
  PlainHasher hasher;
  HubConfig config;
  config.hashIterations = 1;
  config.eventBatch = 2;
  config.maxOutput = 16 * 1024;
  config.memberFailures = 1000000;  // the stream's wrong logins must not lock out the second sign-in
  Hub hub(&store, &hasher, config);
  Conn* c = hub.Open(htonl(INADDR_LOOPBACK), "fuzz", 0);

  const size_t chunk = 1 + data[0] % 64;
  for (size_t pos = 1; pos < size && !c->dead;) {
    size_t n = size - pos < chunk ? size - pos : chunk;
    if (n > sizeof(c->in) - c->inFill) n = sizeof(c->in) - c->inFill;
    std::memcpy(c->in + c->inFill, data + pos, n);
    c->inFill += n;
    pos += n;
    if (!hub.OnInput(c, 0)) break;
    if (c->inFill >= sizeof(c->in)) std::abort();  // a held buffer must always take more
    DrainAndCheck(&hub, c);
  }
  if (!c->dead) {
    hub.Broadcast("bye");
    hub.Deliver(member);
    DrainAndCheck(&hub, c);
  }
  // The member signing in elsewhere, whatever state the stream left the first connection in.
  Conn* other = hub.Open(htonl(INADDR_LOOPBACK + 1), "fuzz-2", 0);
  if (!other) std::abort();
  const BUILD_STRUCT build{KAV_BUILD};
  LOGIN_STRUCT login{};
  login.number = static_cast<int32_t>(member);
  std::memcpy(login.password, "pass1", 5);
  other->inFill = wire::Encode(PK_BUILD, &build, sizeof(build), other->in, sizeof(other->in));
  other->inFill += wire::Encode(PK_LOGIN, &login, sizeof(login), other->in + other->inFill,
                                sizeof(other->in) - other->inFill);
  if (!hub.OnInput(other, 0) || other->member != member) std::abort();
  DrainAndCheck(&hub, other);
  if (!c->dead) DrainAndCheck(&hub, c);
  hub.Remove(c->id);
  if (!hub.Deliver(member)) std::abort();
  hub.Remove(other->id);
  return 0;
}
