// The writer checked by an extractor nobody here wrote: acemake packs a folder, Debian's unace
// extracts it, and every file must come back byte for byte, stored and compressed. Our own
// reader's round trips are in the unace layer's tests.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

const char* const kUnace = "/usr/bin/unace";

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/acepack_test.XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void Write(const fs::path& p, const Bytes& b) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()),
                                           static_cast<std::streamsize>(b.size()));
}

Bytes Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs a command line, bounded in time by each step's own `timeout`.
int Shell(const std::string& command) {
  const int status = std::system((command + " >/dev/null 2>&1").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Quote(const fs::path& p) { return "'" + p.string() + "'"; }

// A release-like folder: a program, skins in subfolders, text, noise, an empty file, and a
// file long enough for several blocks of symbols and far matches.
std::vector<std::pair<std::string, Bytes>> Release() {
  std::mt19937 rng(42);
  auto noise = [&](size_t n) {
    Bytes b(n);
    for (auto& c : b) c = static_cast<uint8_t>(rng());
    return b;
  };
  Bytes text;
  while (text.size() < 400000) {
    const std::string line = "member " + std::to_string(rng() % 500) + " signed in to KAV\r\n";
    text.insert(text.end(), line.begin(), line.end());
  }
  Bytes program = noise(20000);
  program.insert(program.end(), text.begin(), text.begin() + 30000);
  program.insert(program.end(), 5000, 0);
  return {{"KAV.exe", program},
          {"skins/HiDef/top.bmp", Bytes(12000, 0x22)},
          {"skins/LoDef/middle.bmp", noise(3000)},
          {"news.txt", text},
          {"empty.dat", {}},
          {"a", {'!'}}};
}

class IndependentExtractor : public ::testing::TestWithParam<bool> {};

TEST_P(IndependentExtractor, DebianUnaceExtractsWhatWeWriteByteForByte) {
  if (access(kUnace, X_OK) != 0) GTEST_SKIP() << "Debian's unace is not installed (tools/setup.sh)";
  const bool stored = GetParam();
  TempDir dir;
  const fs::path src = dir.path() / "src", out = dir.path() / "out", archive = dir.path() / "r.ace";
  const auto files = Release();
  for (const auto& f : files) Write(src / f.first, f.second);
  fs::create_directories(out);

  ASSERT_EQ(Shell(std::string("timeout 60 ") + ACEMAKE + (stored ? " -s " : " ") + Quote(archive) + " " + Quote(src)), 0);
  if (!stored) EXPECT_LT(fs::file_size(archive), 300000u) << "compressed archive barely smaller";
  ASSERT_EQ(Shell(std::string("timeout 60 ") + kUnace + " t " + Quote(archive)), 0) << "unace finds the archive broken";
  ASSERT_EQ(Shell("cd " + Quote(out) + " && timeout 60 " + kUnace + " x -y " + Quote(archive)), 0);
  for (const auto& f : files) {
    ASSERT_TRUE(fs::exists(out / f.first)) << f.first;
    EXPECT_TRUE(Read(out / f.first) == f.second) << f.first << " differs";
  }
}

INSTANTIATE_TEST_SUITE_P(Methods, IndependentExtractor, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "stored" : "compressed");
                         });

TEST(AceMake, RefusesAFolderWithANameAReleaseMayNotCarry) {
  const char* cases[] = {
      "sub/CON",           // a device
      "sub/COM\xB9.txt",  // a device by its superscript port number
      "KAVPAT~1.EXE",      // an 8.3 alias of KAVPatch.exe
      "kav.ini",           // the member's settings
      "KAVPatch.ini",
      "List.dat",          // the contact list
      "data/events.dat",   // the member's messages
      "Data",              // a file where the member's folder is
  };
  for (const char* name : cases) {
    TempDir dir;
    Write(dir.path() / "src" / "ok.txt", {'o', 'k'});
    Write(dir.path() / "src" / name, {'x'});
    const fs::path archive = dir.path() / "r.ace";
    EXPECT_NE(Shell(std::string("timeout 60 ") + ACEMAKE + " " + Quote(archive) + " " + Quote(dir.path() / "src")), 0)
        << name;
    EXPECT_FALSE(fs::exists(archive)) << name;
  }
}

}  // namespace
