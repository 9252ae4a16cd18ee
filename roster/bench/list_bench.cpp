// Loading, sorting and walking a large contact list over real files: prints how long each
// step takes for a few list sizes. A measurement, not a test. Run it from a release build:
//   cmake --build build/bench --target rollo_bench && build/bench/bin/rollo_bench [sizes...]
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "roster/listfile.h"
#include "roster/roster.h"

namespace {

using Clock = std::chrono::steady_clock;

// The steady clock never goes back, so a change of the system time during a run cannot distort a
// figure. The result keeps its fractions, which the figures printed to three decimals need.
double Ms(Clock::time_point since) {
  return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

// The client's files in the current folder; the paths keep their backslashes as parts of
// plain file names, which costs the same as a folder for what is measured here.
class DiskFiles : public rollo::RosterFiles {
 public:
  // A file that does not open leaves out as it was; an empty one gives true and an empty vector.
  bool Read(const char* path, std::vector<uint8_t>* out) override {
    FILE* f = fopen(path, "rb");
    if (!f) return false;
    out->clear();
    uint8_t chunk[16384];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, f)) > 0) out->insert(out->end(), chunk, chunk + got);
    fclose(f);
    return true;
  }
  // A file shorter than max fills only the front of buf and still returns true.
  bool ReadPrefix(const char* path, void* buf, size_t max) override {
    FILE* f = fopen(path, "rb");
    if (!f) return false;
    fread(buf, 1, max, f);
    fclose(f);
    return true;
  }
  // Writes beside the target and renames over it, so a write that comes up short leaves the old
  // file in place. On POSIX, rename replaces an existing target in one step.
  bool Replace(const char* path, const std::vector<uint8_t>& bytes) override {
    const std::string temp = std::string(path) + ".new";
    FILE* f = fopen(temp.c_str(), "wb");
    if (!f) return false;
    const bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    fclose(f);
    return ok && rename(temp.c_str(), path) == 0;
  }
  void Remove(const char* path) override { unlink(path); }
  bool Append(const char* path, const std::vector<uint8_t>& bytes) override {
    FILE* f = fopen(path, "ab");
    if (!f) return false;
    const bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    fclose(f);
    return ok;
  }
  // Since a backslash is an ordinary character in these names, listing a folder means scanning the
  // current directory for names with the right beginning and end: folder "data" and suffix ".bin"
  // match a file named "data\5.bin".
  bool List(const char* folder, const char* suffix, std::vector<std::string>* paths) override {
    const std::string prefix = std::string(folder) + "\\";
    DIR* d = opendir(".");
    if (!d) return false;
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      const size_t end = strlen(suffix);
      // The length test stands before the suffix test because name.size() - end would wrap around
      // for a name shorter than the suffix. It also keeps prefix and suffix from sharing
      // characters.
      if (name.compare(0, prefix.size(), prefix) == 0 && name.size() >= prefix.size() + end &&
          name.compare(name.size() - end, end, suffix) == 0)
        paths->push_back(name);
    }
    closedir(d);
    return true;
  }
};

// Answers with constants and drops what it is told, so the figures hold the roster's own work
// rather than drawing, network or sound. Only the requests are counted, for the refresh figure.
class QuietHost : public rollo::RosterHost {
 public:
  uint16_t OwnStatus() override { return 300; }
  uint32_t OwnNumber() override { return 1; }
  uintptr_t ServerSocket() override { return 5; }
  bool OwnGameInfo(GAME_INFO*) override { return false; }
  void* HostWindow() override { return nullptr; }
  void SendRequest(uintptr_t, uint16_t, uint32_t) override { ++requests; }
  void Ping(uint32_t, uint32_t, uint16_t, uint32_t) override {}
  void Write(uintptr_t, const void*, int, int) override {}
  void Close(uintptr_t) override {}
  void PlayEventSound(const char*) override {}
  void Invalidate(const rollo::PaneRect&) override {}
  void AnnounceLog() override {}
  void Debug(const char*) override {}
  bool ShowMessage(GOT_MSG_INFO_STRUCT*, rollo::CEvent*) override { return false; }
  bool ShowInvite(GOT_CHAT_INFO_STRUCT*, rollo::CEvent*) override { return false; }
  bool ShowFile(GOT_CHAT_INFO_STRUCT*, rollo::CEvent*) override { return false; }
  void ComposeMessage(const USER_INFO_STRUCT&, uint16_t, uint32_t) override {}
  void Notify(const char*) override {}
  bool Confirm(const char*) override { return true; }
  bool OpenMail(const char*) override { return false; }
  uint32_t Ticks() override { return 0; }
  void Sleep(uint32_t) override {}
  uint64_t Now() override { return 130000000000000000ull; }
  void InviteToChat(const USER_INFO_STRUCT&, uint32_t) override {}
  size_t requests = 0;
};

void WriteList(size_t count, std::mt19937& random) {
  // Sized in full up front because pointers keeps addresses into it; growing it in the loop could
  // move the members and leave those addresses dangling.
  std::vector<USER_INFO_STRUCT> members(count);
  std::vector<const USER_INFO_STRUCT*> pointers;
  for (size_t i = 0; i < count; ++i) {
    USER_INFO_STRUCT& m = members[i];
    memset(&m, 0, sizeof m);
    m.number = static_cast<uint32_t>(1000 + i);
    // Gives 3 to 17 letters; the memset above has already put the closing zero behind them.
    const size_t length = 3 + random() % 15;
    for (size_t k = 0; k < length; ++k) m.nick[k] = static_cast<char>((random() % 2 ? 'a' : 'A') + random() % 26);
    m.address = static_cast<uint32_t>(random());
    pointers.push_back(&m);
  }
  DiskFiles files;
  files.Replace(rollo::kListFile, rollo::BuildListFile(pointers));
}

void Run(size_t count) {
  // Seeding with the count gives the same list for the same size on every run, so figures can be
  // compared between builds.
  std::mt19937 random(static_cast<uint32_t>(count));
  WriteList(count, random);
  DiskFiles files;
  QuietHost host;

  Clock::time_point t = Clock::now();
  // The clock is already running, so construction counts as part of loading. The roster is on the
  // heap so that its destruction can be timed too, at the delete below.
  auto* roster = new rollo::CRoster(&host, &files);
  roster->Load();
  const double load = Ms(t);

  const rollo::PaneRect pane{0, 0, 199, 400};
  t = Clock::now();
  for (int i = 0; i < 100; ++i) roster->Paint(pane);
  const double paint = Ms(t) / 100;

  char icon[100], caption[64];
  t = Clock::now();
  for (int i = 0; i < 100; ++i) roster->EventIcon(i % 2 == 0, icon, caption);
  const double blink = Ms(t) / 100;

  t = Clock::now();
  roster->RefreshIP(5);
  const double refresh = Ms(t);
  // Read before Unload, so that requests sent while unloading could not be mixed in.
  const size_t refreshSent = host.requests;

  t = Clock::now();
  roster->Unload(false);
  delete roster;
  const double unload = Ms(t);

  const rollo::PingPlan plan = rollo::PlanPingRound(count);
  // Rounds up, as a last, partly filled step costs a pause too: 1000 contacts at 30 per step would
  // give (1000 + 29) / 30 = 34 steps. The pauses are worked out here and not waited for.
  const double pauses = static_cast<double>((count + plan.perStep - 1) / plan.perStep) * plan.pauseSteps *
                        rollo::kPingStepMs / 1000.0;
  printf("%7zu contacts: load and sort %8.2f ms | paint %6.3f ms | blink %6.3f ms | "
         "refresh call %6.2f ms (%zu requests sent at once) | unload %8.2f ms | "
         "ping round: %zu per step, %u ms pause, %.1f s of pauses\n",
         count, load, paint, blink, refresh, refreshSent, unload, plan.perStep,
         plan.pauseSteps * rollo::kPingStepMs, pauses);
}

}  // namespace

int main(int argc, char** argv) {
  char folder[] = "/tmp/rollo-bench-XXXXXX";
  // mkdtemp writes the final name over the X's, hence an array and not a pointer to a literal. The
  // chdir matters because DiskFiles lists ".", the current folder.
  if (!mkdtemp(folder) || chdir(folder) != 0) {
    perror("scratch folder");
    return 1;
  }
  std::vector<size_t> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(strtoul(argv[i], nullptr, 10));
  if (sizes.empty()) sizes = {100, 1000, 10000, 50000};
  for (size_t n : sizes) Run(n);
  // The path is absolute, so it still names the folder although the process is standing in it.
  system((std::string("rm -rf '") + folder + "'").c_str());
  return 0;
}
