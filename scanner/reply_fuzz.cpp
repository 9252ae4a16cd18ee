// Any datagram as a status reply: entry building (key lookups, players, rules) and the
// column texts must neither crash nor run past the reply.
#include <cstddef>
#include <cstdint>

#include "scanner/q2query.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  scout::CServerQuery q("fuzz.example", 0);
  q.RunAttempts(1, [&](char* buffer, size_t* length, uint32_t* ms) {
    *length = size < scout::kReplySize ? size : scout::kReplySize;
    for (size_t i = 0; i < *length; ++i) buffer[i] = static_cast<char>(data[i]);
    *ms = 5;
    return true;
  });
  const scout::CServerEntry e(q);
  if (e.players.size() > scout::kMaxPlayers || e.rules.size() > scout::kMaxRules) __builtin_trap();
  for (int c = 0; c <= scout::kColLoss; ++c) (void)scout::ServerColumnText(e, c, 1);
  for (const auto& p : e.players)
    if (p.name[sizeof p.name - 1] != 0) __builtin_trap();
  for (const auto& r : e.rules)
    if (r.name[sizeof r.name - 1] != 0 || r.value[sizeof r.value - 1] != 0) __builtin_trap();
  return 0;
}
