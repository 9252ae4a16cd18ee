// Fuzz target: list.dat bytes loaded by the engine and written back; whole records survive.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "roster/test_fakes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace rollo_test;
  Rig rig(false);
  rig.files.files["list.dat"].assign(data, data + size);
  rig.Start();
  for (const auto& s : rig.roster->List().slots) {
    if (!s) continue;
    if (!memchr(s->info.nick, 0, sizeof s->info.nick)) abort();
    if (!memchr(s->info.webPage, 0, sizeof s->info.webPage)) abort();
  }
  const size_t entries = rig.Order().size();
  rig.Restart();
  if (rig.files.files["list.dat"].size() != entries * 604) abort();
  return 0;
}
