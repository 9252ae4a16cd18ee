// Fuzz target: a pending-message file read back into a contact's queue and written again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "proto/event.h"
#include "roster/test_fakes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace rollo_test;
  const auto records = proto::ParseEventFile(data, size);
  size_t total = 0;
  for (const auto& r : records) total += r.size();
  if (total > size) abort();

  Rig rig(false);
  rig.files.files[".\\data\\5.tmp"].assign(data, data + size);
  rig.Start();
  rig.roster->AddUser(Member(5, "eve"), true);
  char icon[100], caption[64];
  rig.roster->EventIcon(false, icon, caption);
  rig.Restart();
  return 0;
}
