// Fuzz target: one received event record through the engine, as a peer or the server sends
// it, against a small list; then the queue is announced, shown and written back.
#include <cstddef>
#include <cstdint>

#include "roster/test_fakes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  using namespace rollo_test;
  const uint8_t mode = data[0];
  Rig rig;
  rig.roster->AddUser(Member(5, "eve", 0x0100007f), true);
  rig.roster->SetPane({0, 0, 200, 100}, 0);
  rig.roster->NewEvent(data + 1, static_cast<int>(size - 1), (mode & 1) ? 900 : 0,
                       (mode & 2) ? 0x0100007f : 0x0200007f, (mode & 4) != 0);
  char icon[100], caption[64];
  rig.roster->EventIcon(true, icon, caption);
  while (rig.roster->DoNextEvent()) {
  }
  for (const Shown& s : rig.host.shown) rig.roster->KillEvent(s.event);
  rig.Restart();
  return 0;
}
