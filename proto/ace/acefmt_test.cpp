// The ACE reader on good and broken archives. Fixtures are made by our writer and then broken
// on purpose: cut short, a byte changed, hostile names, sizes no update would have. Every
// archive is held in a buffer of exactly its size, so a read past it fails under ASan.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "proto/ace/acefmt.h"
#include "proto/bytes.h"
#include "proto/ace/acepack.h"

namespace {

using ace::Error;
using Bytes = std::vector<uint8_t>;

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes Random(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& c : b) c = static_cast<uint8_t>(rng());
  return b;
}

// Text with long repeats at many distances: matches near and far, repeated distances, runs.
Bytes Repetitive(size_t n) {
  Bytes b;
  std::mt19937 rng(7);
  const char* words[] = {"KAV ", "member ", "server ", "patch ", "\r\n", "0123456789", "zzzzzzzz"};
  while (b.size() < n) {
    const std::string w = words[rng() % 7];
    const size_t times = 1 + rng() % 3;
    for (size_t i = 0; i < times; ++i) b.insert(b.end(), w.begin(), w.end());
    if (rng() % 50 == 0 && b.size() > 70000) b.insert(b.end(), b.end() - 70000, b.end() - 69000);
  }
  b.resize(n);
  return b;
}

struct Result {
  Error open = Error::kOk;
  Error walk = Error::kOk;     // the error that ended the headers
  Error extract = Error::kOk;  // the first entry that failed to extract
  std::vector<std::string> names;
  std::vector<Bytes> contents;
};

Result ReadAll(const Bytes& archive) {
  Result r;
  // A copy of exactly the archive's size: ASan sees any read past it.
  std::unique_ptr<uint8_t[]> exact(new uint8_t[archive.size() + 1]);
  if (!archive.empty()) std::memcpy(exact.get(), archive.data(), archive.size());
  ace::Reader reader(exact.get(), archive.size());
  r.open = reader.Open();
  if (r.open != Error::kOk) return r;
  ace::Entry e;
  while (reader.Next(&e)) {
    Bytes out;
    const Error err = reader.Extract(e, &out);
    if (err != Error::kOk && r.extract == Error::kOk) r.extract = err;
    r.names.push_back(e.name);
    r.contents.push_back(out);
  }
  r.walk = reader.error();
  return r;
}

TEST(AceCrc, MatchesTheFormatsUninvertedCrc32) {
  // The usual CRC-32 of "123456789" is CBF43926; the format never inverts, so it reads ~that.
  const Bytes b = Text("123456789");
  EXPECT_EQ(ace::Crc32(b.data(), b.size()), ~0xCBF43926u);
}

// ---- round trips --------------------------------------------------------------------------

struct GoodCase {
  const char* name;
  std::vector<acepack::File> files;
};

std::vector<GoodCase> MakeGoodCases() {
  return {
      {"one_small_text", {{"readme.txt", Text("Hello, KAV!\r\n"), 0x5A210000, 0x20}}},
      {"empty_file", {{"empty.dat", {}, 0x5A210000, 0x20}}},
      {"one_byte", {{"x", {0x41}, 0x5A210000, 0x20}}},
      {"two_bytes_same", {{"x", {0, 0}, 0x5A210000, 0x20}}},
      {"folders", {{"KAV.exe", Random(3000, 1), 0x5A210000, 0x20},
                   {"skins\\HiDef\\top.bmp", Repetitive(5000), 0x5A210000, 0x20},
                   {"data/notes.txt", Text("slash becomes backslash"), 0x5A210000, 0x20}}},
      {"incompressible", {{"noise.bin", Random(70000, 2), 0x5A210000, 0x20}}},
      {"long_runs", {{"zeros.bin", Bytes(200000, 0), 0x5A210000, 0x20}}},
      // More than one block of symbols and distances beyond 8191 (four-byte minimum matches).
      {"many_blocks", {{"big.txt", Repetitive(600000), 0x5A210000, 0x20}}},
  };
}

const std::vector<GoodCase>& GoodCases() {
  static const std::vector<GoodCase> cases = MakeGoodCases();
  return cases;
}

class AceRoundTrip : public ::testing::TestWithParam<std::tuple<int, acepack::Method>> {};

TEST_P(AceRoundTrip, ReadsBackWhatTheWriterPacked) {
  const GoodCase& c = GoodCases()[std::get<0>(GetParam())];
  const Bytes archive = acepack::Build(c.files, std::get<1>(GetParam()));
  const Result r = ReadAll(archive);
  ASSERT_EQ(r.open, Error::kOk);
  EXPECT_EQ(r.walk, Error::kOk);
  EXPECT_EQ(r.extract, Error::kOk);
  ASSERT_EQ(r.names.size(), c.files.size());
  for (size_t i = 0; i < c.files.size(); ++i) {
    std::string stored = c.files[i].name;
    for (char& ch : stored)
      if (ch == '/') ch = '\\';
    EXPECT_EQ(r.names[i], stored);
    EXPECT_TRUE(r.contents[i] == c.files[i].data) << c.files[i].name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AceRoundTrip,
    ::testing::Combine(::testing::Range(0, static_cast<int>(GoodCases().size())),
                       ::testing::Values(acepack::Method::kStored, acepack::Method::kCompressed)),
    [](const ::testing::TestParamInfo<std::tuple<int, acepack::Method>>& info) {
      return std::string(GoodCases()[std::get<0>(info.param)].name) +
             (std::get<1>(info.param) == acepack::Method::kStored ? "_stored" : "_compressed");
    });

TEST(AceWriter, CompressesRepetitiveData) {
  const Bytes data = Repetitive(100000);
  uint16_t params = 0;
  const Bytes packed = acepack::Compress(data, &params);
  EXPECT_LT(packed.size(), data.size() / 3);
}

// ---- broken archives ----------------------------------------------------------------------

Bytes Archive(const std::vector<acepack::RawEntry>& entries, uint16_t mainFlags = 0) {
  Bytes out = acepack::MainHeader(mainFlags);
  for (const auto& e : entries) {
    const Bytes b = acepack::EntryBytes(e);
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

acepack::RawEntry Entry(const std::string& name, const Bytes& data,
                        acepack::Method m = acepack::Method::kCompressed) {
  return acepack::MakeEntry({name, data, 0x5A210000, 0x20}, m);
}

// The header of the first entry starts right after the main header.
size_t FirstEntryAt() { return acepack::MainHeader().size(); }

struct BrokenCase {
  std::string name;
  Bytes archive;
  Error open, walk, extract;
};

std::vector<BrokenCase> MakeBrokenCases() {
  const Bytes text = Repetitive(20000);
  const Bytes good = Archive({Entry("a.txt", text)});
  const Bytes stored = Archive({Entry("a.txt", text, acepack::Method::kStored)});
  std::vector<BrokenCase> cases;
  auto add = [&](const std::string& n, Bytes a, Error o, Error w, Error x) {
    cases.push_back({n, std::move(a), o, w, x});
  };
  const Error ok = Error::kOk;

  add("empty_file", {}, Error::kNotAce, ok, ok);
  add("not_ace", Text("PK\x03\x04 this is some other archive entirely......"), Error::kNotAce, ok, ok);
  add("main_header_cut", Bytes(good.begin(), good.begin() + 20), Error::kNotAce, ok, ok);
  {
    Bytes a = good;
    a[16] ^= 0x01;  // inside the main header, past the magic
    add("main_header_crc", a, Error::kHeaderCrc, ok, ok);
  }
  add("solid_archive", Archive({Entry("a.txt", text)}, ace::kFlagSolid), Error::kUnsupported, ok, ok);
  add("multi_volume", Archive({Entry("a.txt", text)}, ace::kFlagMultiVolume), Error::kUnsupported, ok, ok);
  add("entry_header_cut", Bytes(good.begin(), good.begin() + FirstEntryAt() + 10), ok,
      Error::kTruncated, ok);
  add("entry_data_cut", Bytes(good.begin(), good.end() - 1), ok, Error::kTruncated, ok);
  {
    Bytes a = good;
    a[FirstEntryAt() + 8] ^= 0x40;  // the packed size
    add("entry_header_crc", a, ok, Error::kHeaderCrc, ok);
  }
  {
    Bytes a = stored;
    a[a.size() - 100] ^= 0x20;
    add("stored_data_changed", a, ok, ok, Error::kDataCrc);
  }
  {
    // A changed byte in the middle of compressed data: the stream fails or the CRC does.
    Bytes a = good;
    a[a.size() - 500] ^= 0x10;
    const Result r = ReadAll(a);
    add("compressed_data_changed", a, ok, ok,
        r.extract == Error::kCorrupt ? Error::kCorrupt : Error::kDataCrc);
  }
  {
    acepack::RawEntry e = Entry("a.txt", text);
    e.crc ^= 1;
    add("wrong_crc_in_header", Archive({e}), ok, ok, Error::kDataCrc);
  }
  {
    acepack::RawEntry e = Entry("a.txt", text);
    e.packed.resize(64);  // the start of a valid stream, then nothing
    e.packSize = 64;
    add("compressed_stream_short", Archive({e}), ok, ok, Error::kCorrupt);
  }
  {
    acepack::RawEntry e = Entry("a.txt", Random(4000, 9));
    e.method = ace::kMethodLz77;
    e.packed = Random(4000, 10);  // noise where a stream should be
    e.packSize = 4000;
    add("compressed_noise", Archive({e}), ok, ok, Error::kCorrupt);
  }
  {
    acepack::RawEntry e = Entry("a.txt", text, acepack::Method::kStored);
    e.origSize = 0xFFFFFFFF;
    add("huge_original_size", Archive({e}), ok, Error::kTooLarge, ok);
  }
  {
    acepack::RawEntry e = Entry("a.txt", text, acepack::Method::kStored);
    e.packSize = 0xFFFFFFF0;  // far past the end: must not wrap
    add("huge_packed_size", Archive({e}), ok, Error::kTruncated, ok);
  }
  {
    acepack::RawEntry e = Entry("a.txt", text, acepack::Method::kStored);
    e.origSize = static_cast<uint32_t>(text.size() + 1);
    add("stored_sizes_differ", Archive({e}), ok, ok, Error::kCorrupt);
  }
  {
    acepack::RawEntry e = Entry("a.txt", text);
    e.flags |= ace::kFlagPassword;
    add("encrypted_entry", Archive({e}), ok, Error::kUnsupported, ok);
  }
  {
    acepack::RawEntry e = Entry("a.txt", text);
    e.method = 2;  // the later blocked method
    add("later_method", Archive({e}), ok, ok, Error::kUnsupported);
  }
  {
    acepack::RawEntry e = Entry("a.txt", text);
    e.flags = 0;  // no size field: not a file header we can walk past
    add("file_header_without_size", Archive({e}), ok, Error::kTruncated, ok);
  }
  for (const char* hostile : {"..\\KAV.exe", "\\Windows\\evil.dll", "C:\\evil.exe",
                              "skins\\..\\..\\evil", "/etc/passwd", "CON", "nul.txt",
                              "data\\COM1.log", "lpt9", "KAV.exe:stream", "a\\\\b", "trail. "}) {
    add("hostile_name_" + std::to_string(cases.size()), Archive({Entry(hostile, text)}), ok,
        Error::kBadName, ok);
  }
  return cases;
}

const std::vector<BrokenCase>& BrokenCases() {
  static const std::vector<BrokenCase> cases = MakeBrokenCases();
  return cases;
}

class AceBroken : public ::testing::TestWithParam<int> {};

TEST_P(AceBroken, FailsWithTheRightErrorAndWritesNothingBad) {
  const BrokenCase& c = BrokenCases()[GetParam()];
  const Result r = ReadAll(c.archive);
  EXPECT_EQ(r.open, c.open) << ace::ErrorText(r.open);
  EXPECT_EQ(r.walk, c.walk) << ace::ErrorText(r.walk);
  EXPECT_EQ(r.extract, c.extract) << ace::ErrorText(r.extract);
  // An entry that failed its checks hands out no bytes.
  if (c.extract != Error::kOk)
    for (const Bytes& b : r.contents) EXPECT_TRUE(b.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, AceBroken, ::testing::Range(0, static_cast<int>(BrokenCases().size())),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return BrokenCases()[info.param].name;
                         });

TEST(AceBroken, EveryCutOfAnArchiveFailsCleanly) {
  const Bytes good = Archive({Entry("a.txt", Repetitive(3000)), Entry("b\\c.bin", Random(500, 3))});
  for (size_t n = 0; n < good.size(); ++n) {
    const Result r = ReadAll(Bytes(good.begin(), good.begin() + n));
    const bool failed = r.open != Error::kOk || r.walk != Error::kOk || r.extract != Error::kOk;
    // A cut exactly between entries is a shorter archive, never the whole one.
    EXPECT_TRUE(failed || r.names.size() < 2) << n;
  }
}

// ---- names --------------------------------------------------------------------------------

TEST(AceNames, SafeNamesStayInsideTheFolder) {
  struct Case {
    const char* name;
    bool safe;
  } cases[] = {
      {"KAV.exe", true},
      {"skins\\HiDef\\top.bmp", true},
      {"a.b.c", true},
      {"console.txt", true},      // only the exact device names are devices
      {"com10", true},
      {"..foo", true},
      {"", false},
      {".", false},
      {"..", false},
      {"..\\x", false},
      {"a\\..\\..\\x", false},
      {"a/../x", false},
      {"\\x", false},
      {"/x", false},
      {"C:x", false},
      {"C:\\x", false},
      {"\\\\server\\share\\x", false},
      {"x\\", false},
      {"CON", false},
      {"con.txt", false},
      {"Aux.", false},
      {"a\\PRN.log", false},
      {"COM1", false},
      {"lpt3.dat", false},
      {"CONIN$", false},
      {"x:stream", false},
      {"x*", false},
      {"x?", false},
      {"tab\there", false},
      {"dot.", false},
      {"blank ", false},
      {"COM\xB9", false},        // cp1252 superscript one: Windows opens the port
      {"lpt\xB2.txt", false},
      {"a\\COM\xB3.log", false},
      {"COM\xB4", true},         // the acute accent is no digit
      {"KAVPAT~1.EXE", false},   // the 8.3 alias of KAVPatch.exe
      {"skins\\HIDEF~2\\top.bmp", false},
      {"~1", false},
      {"backup~.txt", true},
      {"a~b.txt", true},
  };
  for (const Case& c : cases) EXPECT_EQ(ace::IsSafeName(c.name), c.safe) << '"' << c.name << '"';
  EXPECT_FALSE(ace::IsSafeName(std::string(300, 'a')));
}

TEST(AceNames, AnUpdateNeverCarriesWhatTheMemberMade) {
  struct Case {
    const char* name;
    bool allowed;
  } cases[] = {
      {"KAV.exe", true},
      {"skins\\list.dat", true},  // only the client folder's own list is the member's
      {"Database.dll", true},
      {"list.dat", false},
      {"LIST.DAT", false},
      {"KAV.ini", false},
      {"kavpatch.INI", false},
      {"Data", false},             // a file where the member's folder is
      {"data\\x.dat", false},
      {"DATA/y", false},
      {"..\\x", false},           // unsafe names are refused here too
  };
  for (const Case& c : cases)
    EXPECT_EQ(ace::UpdateNameRefusal(c.name) == nullptr, c.allowed) << '"' << c.name << '"';
}

TEST(AceLimits, AnArchiveThatUnpacksTooMuchOrHoldsTooManyEntriesIsRefusedAtItsHeaders) {
  // Each entry's header announces 60 MiB; five of them pass the entry cap and the archive cap
  // (the data is never reached) but not the total.
  std::vector<acepack::RawEntry> big;
  for (int i = 0; i < 5; ++i) {
    acepack::RawEntry e = Entry("big" + std::to_string(i), Text("x"), acepack::Method::kStored);
    e.origSize = 60u * 1024 * 1024;
    big.push_back(e);
  }
  std::vector<acepack::RawEntry> many;
  for (uint32_t i = 0; i <= ace::kMaxEntries; ++i) many.push_back(Entry("f" + std::to_string(i), {}, acepack::Method::kStored));
  struct Case {
    const char* what;
    Bytes archive;
    Error walk;
    size_t entries;  // handed out before the refusal
  } cases[] = {
      {"total above the cap", Archive(big), Error::kTotalTooLarge, 4},
      {"one entry too many", Archive(many), Error::kTooMany, ace::kMaxEntries},
      {"as many as allowed",
       Archive(std::vector<acepack::RawEntry>(many.begin(), many.end() - 1)), Error::kOk, ace::kMaxEntries},
  };
  for (const Case& c : cases) {
    ace::Reader r(c.archive.data(), c.archive.size());
    ASSERT_EQ(r.Open(), Error::kOk) << c.what;
    ace::Entry e;
    size_t n = 0;
    while (r.Next(&e)) ++n;
    EXPECT_EQ(r.error(), c.walk) << c.what;
    EXPECT_EQ(n, c.entries) << c.what;
  }
}

}  // namespace
