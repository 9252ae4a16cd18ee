// unace.dll as the patcher uses it: loaded by name, its calls looked up by name, an archive
// opened, walked and extracted into a folder. Fixtures come from our writer.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "outside/unace/unace.h"
#include "testing/win/folder_win.h"
#include "proto/ace/acepack.h"

namespace {

// Copies the bytes by length, so zero bytes survive: a whole archive can be written through the
// string helpers and extracted contents compared in full.
std::string Str(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

// Members are initialised in the order they are declared, so module has to stay first: the lookups
// below use its handle. The pointers lead into the loaded DLL, so a Dll must outlive the archive
// handles opened through it.
struct Dll {
  HMODULE module = LoadLibraryA("unace.dll");
  ACEOpenArchiveFn open = reinterpret_cast<ACEOpenArchiveFn>(GetProcAddress(module, "ACEOpenArchive"));
  ACECloseArchiveFn close = reinterpret_cast<ACECloseArchiveFn>(GetProcAddress(module, "ACECloseArchive"));
  ACEReadHeaderFn read = reinterpret_cast<ACEReadHeaderFn>(GetProcAddress(module, "ACEReadHeader"));
  ACEProcessFileFn process = reinterpret_cast<ACEProcessFileFn>(GetProcAddress(module, "ACEProcessFile"));
  ACESetPasswordFn password = reinterpret_cast<ACESetPasswordFn>(GetProcAddress(module, "ACESetPassword"));
  ~Dll() { FreeLibrary(module); }
};

// names and results grow together, one of each per header that was read, so the same index in both
// means the same entry. An entry whose header is refused is in neither and shows only in end.
struct Walk {
  uint32_t openResult = 0;
  std::vector<std::string> names;
  std::vector<int> results;  // of ACEProcessFile, per entry
  int end = 0;               // what ended the headers
};

// Opens, then alternates read and process until read returns something other than 0, then closes.
// A failed open does not return early: h is null, the first read answers ACE_BAD_HANDLE, and that
// value lands in end with both lists empty.
Walk ExtractAll(Dll& dll, const std::string& archive, const std::string& folder) {
  Walk w;
  ACEOpenArchiveData open = {};
  open.ArcName = archive.c_str();
  open.OpenMode = ACE_OPEN_EXTRACT;
  HANDLE h = dll.open(&open);
  w.openResult = open.OpenResult;
  ACEHeaderData header;
  for (;;) {
    memset(&header, 0, sizeof header);
    const int r = dll.read(h, &header);
    if (r != 0) {
      w.end = r;
      break;
    }
    w.names.push_back(header.FileName);
    // A failing entry does not stop the walk, as the next read goes on to the following header.
    // That is why a bad CRC is expected as ACE_BAD_DATA in results and still ACE_END_ARCHIVE in
    // end.
    w.results.push_back(dll.process(h, ACE_EXTRACT, folder.c_str()));
  }
  if (h) dll.close(h);
  return w;
}

// The lookups use undecorated names. A 32-bit stdcall export could otherwise carry a suffix such
// as @4 for its argument bytes, and GetProcAddress would not find it under the plain name.
TEST(UnaceDll, ExportsTheFiveCallsByName) {
  Dll dll;
  ASSERT_NE(dll.module, nullptr);
  EXPECT_NE(dll.open, nullptr);
  EXPECT_NE(dll.close, nullptr);
  EXPECT_NE(dll.read, nullptr);
  EXPECT_NE(dll.process, nullptr);
  EXPECT_NE(dll.password, nullptr);
}

TEST(UnaceDll, ExtractsStoredAndCompressedEntriesIntoSubfolders) {
  Dll dll;
  testwin::TempDir dir;
  std::vector<uint8_t> big;
  // A ten-character phrase repeated 2000 times gives the compressed pass long repeats to encode; i
  // % 10 stops short of the literal's NUL.
  for (int i = 0; i < 20000; ++i) big.push_back(static_cast<uint8_t>("KAV patch "[i % 10]));
  for (auto method : {acepack::Method::kStored, acepack::Method::kCompressed}) {
    const auto bytes = acepack::Build({{"KAV.exe", big, 0x5A210000, 0x20},
                                       {"skins\\HiDef\\top.bmp", {1, 2, 3}, 0x5A210000, 0x20}},
                                      method);
    dir.Write("u.ace", Str(bytes));
    // The two methods extract into separate folders, so the compressed pass cannot succeed on
    // files that the stored pass left behind.
    const std::string out = dir / (method == acepack::Method::kStored ? "s" : "c");
    CreateDirectoryA(out.c_str(), nullptr);
    const Walk w = ExtractAll(dll, dir / "u.ace", out + "\\");
    EXPECT_EQ(w.openResult, 0u);
    EXPECT_EQ(w.names, (std::vector<std::string>{"KAV.exe", "skins\\HiDef\\top.bmp"}));
    EXPECT_EQ(w.results, (std::vector<int>{0, 0}));
    EXPECT_EQ(w.end, ACE_END_ARCHIVE);
    EXPECT_EQ(testwin::FileText(out + "\\KAV.exe"), Str(big));
    EXPECT_EQ(testwin::FileText(out + "\\skins\\HiDef\\top.bmp"), "\x01\x02\x03");
  }
}

TEST(UnaceDll, RefusesBrokenArchivesWithoutWritingAFile) {
  Dll dll;
  testwin::TempDir dir;
  const std::vector<uint8_t> text(5000, 'k');
  struct Case {
    const char* what;
    std::vector<uint8_t> archive;
    uint32_t open;
    // One result per entry whose header was accepted. The refused names have none, because the
    // read fails before ACEProcessFile is reached.
    std::vector<int> results;
    int end;
  };
  auto entry = [&](const std::string& name) {
    return acepack::MakeEntry({name, text, 0x5A210000, 0x20}, acepack::Method::kCompressed);
  };
  auto archive = [](std::vector<acepack::RawEntry> es) {
    auto out = acepack::MainHeader();
    for (auto& e : es) {
      auto b = acepack::EntryBytes(e);
      out.insert(out.end(), b.begin(), b.end());
    }
    return out;
  };
  acepack::RawEntry badCrc = entry("KAV.exe");
  // Flips one bit of the data's CRC. The case expects the header to be accepted and the walk to
  // end normally, so the mismatch has to be found while the entry is processed.
  badCrc.crc ^= 0x100;
  std::vector<Case> cases = {
      {"not an archive", std::vector<uint8_t>(100, 'x'), ACE_BAD_ARCHIVE, {}, ACE_BAD_HANDLE},
      {"climbs out", archive({entry("..\\KAV.exe")}), 0, {}, ACE_BAD_NAME},
      {"absolute", archive({entry("C:\\KAV.exe")}), 0, {}, ACE_BAD_NAME},
      {"device", archive({entry("aux.txt")}), 0, {}, ACE_BAD_NAME},
      {"bad crc", archive({badCrc}), 0, {ACE_BAD_DATA}, ACE_END_ARCHIVE},
  };
  for (const Case& c : cases) {
    dir.Write("b.ace", Str(c.archive));
    const std::string out = dir / "out";
    // The same folder serves all the cases, so from the second one on this call fails because it
    // exists, and the result is ignored. A file left by one case would also fail the later ones.
    CreateDirectoryA(out.c_str(), nullptr);
    const Walk w = ExtractAll(dll, dir / "b.ace", out + "\\");
    EXPECT_EQ(w.openResult, c.open) << c.what;
    EXPECT_EQ(w.results, c.results) << c.what;
    EXPECT_EQ(w.end, c.end) << c.what;
    EXPECT_FALSE(testwin::Exists(out + "\\KAV.exe")) << c.what;
    // This is where "..\KAV.exe" would land when joined to the out folder.
    EXPECT_FALSE(testwin::Exists(dir / "KAV.exe")) << c.what;
  }
}

TEST(UnaceDll, AMissingArchiveReportsAnOpenError) {
  Dll dll;
  ACEOpenArchiveData open = {};
  open.ArcName = "Z:\\no\\such\\update.tmp";
  open.OpenMode = ACE_OPEN_EXTRACT;
  EXPECT_EQ(dll.open(&open), nullptr);
  // The record was zeroed, so a 15 here must have been stored by the call; the cast matches the
  // unsigned field to the signed enumerator.
  EXPECT_EQ(open.OpenResult, static_cast<uint32_t>(ACE_EOPEN));
  ACEHeaderData header = {};
  EXPECT_NE(dll.read(nullptr, &header), 0);
}

}  // namespace
