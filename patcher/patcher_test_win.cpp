// The patcher's checks before it touches the client's folder: the publisher's signature with
// Windows' own cryptography, and moving a staged update into place all or nothing.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "patcher/acearchive_win.h"
#include "patcher/patchserver_win.h"
#include "common/install_win.h"
#include "patcher/updatefile_win.h"
#include "proto/ace/acepack.h"
#include "patcher/verify_win.h"
#include "proto/patch/buildtag.h"
#include "testing/win/folder_win.h"

namespace {

// A throwaway P-256 key pair made for this test (its private half was discarded), its
// signature (r then s) over the statement for kSigned as client build 147, and its signature
// over kSigned's bytes alone, as publishers signed before the kind and build were bound.
const uint8_t kKey[64] = {
    0xee, 0x0c, 0x60, 0x28, 0x26, 0x11, 0x76, 0x35, 0xed, 0x00, 0x3d, 0x46, 0x2d, 0x32, 0x37, 0xd4,
    0x26, 0x39, 0xa6, 0xbf, 0x02, 0xb4, 0xa3, 0x15, 0x14, 0x3a, 0x95, 0x66, 0xf0, 0x41, 0x9c, 0xed,
    0x17, 0x40, 0x06, 0x88, 0x2b, 0x16, 0x81, 0xbb, 0x05, 0xd9, 0xf0, 0x69, 0x03, 0xdb, 0xac, 0xe4,
    0x22, 0xfd, 0xee, 0x32, 0xea, 0x42, 0x62, 0x73, 0x1d, 0xbc, 0x6f, 0x4f, 0xb5, 0x2c, 0x4b, 0x54};
// Belongs to kSigned as client build 147. The cases below change the file, the kind, the build or
// a copy of these bytes, so that one difference at a time is tested.
const uint8_t kSignature[64] = {
    0x81, 0x8a, 0xd1, 0x2d, 0xaa, 0xcc, 0xcf, 0x9d, 0xfc, 0xac, 0xe6, 0x11, 0x73, 0x65, 0xf0, 0x1c,
    0x06, 0xb5, 0x54, 0x32, 0x64, 0x1c, 0x17, 0x4c, 0x2f, 0x2e, 0xe7, 0x70, 0x35, 0xe0, 0x19, 0x54,
    0xed, 0x8c, 0x69, 0x50, 0xdb, 0x28, 0x45, 0xd3, 0x96, 0xd0, 0x8a, 0x5b, 0x80, 0xc0, 0xad, 0x50,
    0xe7, 0xc6, 0xdc, 0xe8, 0xe9, 0x9e, 0xc5, 0xeb, 0xdb, 0x7d, 0x5d, 0x9e, 0xf1, 0x54, 0xad, 0xfc};
// Made with the same key over the same file bytes, yet expected to fail: without the kind and the
// build in the signed statement, a signature does not count.
const uint8_t kBytesOnlySignature[64] = {
    0x1b, 0xc7, 0x14, 0xc1, 0x74, 0x30, 0xca, 0x94, 0x3c, 0x0f, 0x35, 0x43, 0x8a, 0xa3, 0x58, 0x46,
    0x2a, 0x4a, 0x5b, 0x90, 0xeb, 0x49, 0xc4, 0x1a, 0xcd, 0x20, 0x74, 0x7b, 0x42, 0x75, 0x72, 0xb6,
    0x61, 0xce, 0xe1, 0x7f, 0x1b, 0x4d, 0xc3, 0x2b, 0x2a, 0xff, 0x7a, 0xc3, 0xc7, 0xb6, 0xac, 0x16,
    0x41, 0x0c, 0xff, 0x53, 0x48, 0x02, 0xe9, 0x48, 0x17, 0x50, 0x20, 0xe0, 0x98, 0x6d, 0xb6, 0x3a};
// The array has 26 bytes with its NUL, but 25 are signed. That is why it is written with sizeof -
// 1 further down; as a std::string it stops at the NUL by itself.
const char kSigned[] = "KAV update archive bytes\n";

// A failed open is passed on as it is, so that the missing-file check exercises VerifyUpdate's own
// answer to an invalid handle.
VerifyResult Verify(const std::string& path, patchwire::UpdateKind kind, uint32_t build, const uint8_t sig[64]) {
  HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  const VerifyResult v = VerifyUpdate(f, kind, build, sig, kKey);
  if (f != INVALID_HANDLE_VALUE) CloseHandle(f);
  return v;
}

// An install pointed at another server by the client's settings updates from that server, with
// that server's pin, and not from the one the patcher's own file was first written with.
TEST(PatchServerChoice, TheClientsServerWinsOverThePatchersOwnFile) {
  // Two pins that differ in every character, so a key taken from the wrong file shows at once.
  const std::string pin(64, 'a'), oldPin(64, 'b');
  struct Case {
    const char* name;
    std::string kavIni, patchIni;
    // Expected host, key, port and whether the host came from KAV.ini. A client key alone does not
    // set that flag, as the fourth case shows: its host comes from KAVPatch.ini. "builtin" and
    // "build" are the fallbacks passed in below, so seeing one of them means no file supplied that
    // value. 70000 is above the highest port, 65535, and so gives the default 2670.
    PatchServer want;
  } cases[] = {
      {"the client's host, key and patch port", "[Server]\r\n1= kav.example.net \r\nKey=" + pin + "\r\nPatchPort=2700\r\n",
       "[Servers]\r\n1=127.0.0.1\r\n[Server]\r\nKey=" + oldPin + "\r\n", {"kav.example.net", pin, 2700, true}},
      {"the client's host without a key: the build's, not the old server's", "[Server]\r\n1=kav.example.net\r\n",
       "[Server]\r\nKey=" + oldPin + "\r\n", {"kav.example.net", "build", 2670, true}},
      {"a patch port out of range is the default", "[Server]\r\n1=kav.example.net\r\nPatchPort=70000\r\n", "",
       {"kav.example.net", "build", 2670, true}},
      {"no client host: the patcher's file, the client's key", "[Server]\r\nKey=" + pin + "\r\n",
       "[Servers]\r\n1=10.0.0.9\r\n", {"10.0.0.9", pin, 2670, false}},
      {"neither: the build's", "", "", {"builtin", "build", 2670, false}},
      {"NONE names no host", "", "[Servers]\r\n1=NONE\r\n", {"builtin", "build", 2670, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testwin::TempDir dir;
    // An empty text means that the file does not exist at all, not that it is empty.
    if (!c.kavIni.empty()) dir.Write("KAV.ini", c.kavIni);
    if (!c.patchIni.empty()) dir.Write("KAVPatch.ini", c.patchIni);
    const PatchServer got = FindPatchServer(dir.path(), "builtin", "build");
    EXPECT_EQ(got.host, c.want.host);
    EXPECT_EQ(got.key, c.want.key);
    EXPECT_EQ(got.port, c.want.port);
    EXPECT_EQ(got.fromClient, c.want.fromClient);
  }
}

TEST(PatchSignature, OnlyTheSignedBytesKindAndBuildWithTheirSignaturePass) {
  testwin::TempDir dir;
  const auto kClient = patchwire::UpdateKind::kClient, kPatcher = patchwire::UpdateKind::kPatcher;
  struct Case {
    const char* what;
    std::string file;
    patchwire::UpdateKind kind;
    uint32_t build;
    const uint8_t* signature;
    // Index into the 64 bytes: 0 to 31 are r and 32 to 63 are s, so 5 changes r and 63 the last
    // byte of s.
    int flipSignatureByte;  // -1: none
    VerifyResult expected;
  } cases[] = {
      {"as signed", kSigned, kClient, 147, kSignature, -1, VerifyResult::kGood},
      {"one byte of the archive changed", "KAV update archive bytez\n", kClient, 147, kSignature, -1,
       VerifyResult::kBadSignature},
      {"one byte more", std::string(kSigned) + "x", kClient, 147, kSignature, -1, VerifyResult::kBadSignature},
      {"r changed", kSigned, kClient, 147, kSignature, 5, VerifyResult::kBadSignature},
      {"s changed", kSigned, kClient, 147, kSignature, 63, VerifyResult::kBadSignature},
      // A man in the middle replaying the archive under another build or as the other kind.
      {"an older build claimed", kSigned, kClient, 146, kSignature, -1, VerifyResult::kBadSignature},
      {"a newer build claimed", kSigned, kClient, 148, kSignature, -1, VerifyResult::kBadSignature},
      {"served as a patcher update", kSigned, kPatcher, 147, kSignature, -1, VerifyResult::kBadSignature},
      {"signed over the bytes alone", kSigned, kClient, 147, kBytesOnlySignature, -1, VerifyResult::kBadSignature},
  };
  for (const Case& c : cases) {
    dir.Write("update.tmp", c.file);
    uint8_t signature[64];
    // The flip is made in a copy, since the cases share the constant arrays and a change there
    // would reach the cases after it.
    memcpy(signature, c.signature, sizeof signature);
    if (c.flipSignatureByte >= 0) signature[c.flipSignatureByte] ^= 0x01;
    EXPECT_EQ(Verify(dir / "update.tmp", c.kind, c.build, signature), c.expected) << c.what;
  }
  const uint8_t zeros[64] = {};
  // update.tmp still holds the last case's file, which is kSigned unchanged, so a refusal here
  // comes from the signature. The check asks only that the result is not good, not which failure
  // it is.
  EXPECT_NE(Verify(dir / "update.tmp", kClient, 147, zeros), VerifyResult::kGood);
  // The signature fits, but there is no file to read; that has its own result, so it is not
  // mistaken for a forged update.
  EXPECT_EQ(Verify(dir / "missing.tmp", kClient, 147, kSignature), VerifyResult::kUnreadable);
}

TEST(PatchSignature, TheInstalledBuildIsReadFromTheProgramsTag) {
  testwin::TempDir dir;
  const patchwire::BuildTag tag = patchwire::MakeBuildTag(146);
  std::string program(5000, 'M');
  // Overwrites exactly sizeof tag bytes, so the file keeps its 5000. The position 1234 is not a
  // multiple of 4, so a search that tried aligned places alone would miss the tag.
  program.replace(1234, sizeof tag, reinterpret_cast<const char*>(&tag), sizeof tag);
  dir.Write("KAV.exe", program);
  EXPECT_EQ(InstalledBuild((dir / "KAV.exe").c_str()), 146u);
  dir.Write("old.exe", std::string(5000, 'M'));
  // A program without a tag and a missing program both give 0, so the number alone does not tell
  // the two apart.
  EXPECT_EQ(InstalledBuild((dir / "old.exe").c_str()), 0u);
  EXPECT_EQ(InstalledBuild((dir / "missing.exe").c_str()), 0u);
  // The build puts the tag into the linked program itself.
  EXPECT_EQ(InstalledBuild("KAVPatch.exe"), static_cast<uint32_t>(patchwire::kPatcherBuild));
}

// Guards against a build that has this test's key pair linked in as the publisher's: the 64 bytes
// must differ somewhere.
TEST(PatchSignature, TheBuiltInKeyIsNotTheTestKey) {
  EXPECT_NE(memcmp(PublisherKey(), kKey, 64), 0);
}

// What the patcher checks must be what it extracts: the download is held from its first
// byte to the end of the extraction, and nothing else may write, rename or delete it.
TEST(PatchDownload, NothingElseCanChangeTheUpdateBetweenItsCheckAndItsExtraction) {
  testwin::TempDir dir;
  const std::string path = dir / "update.tmp";
  // Built here but not signed for the test, so the check and the extraction below use different
  // contents: first the signed text, then this archive.
  const std::vector<uint8_t> archive = acepack::Build({{"KAV.exe", std::vector<uint8_t>(3000, 'N')}},
                                                     acepack::Method::kCompressed);
  CUpdateFile update;
  ASSERT_TRUE(update.Create(path));
  ASSERT_TRUE(update.Write(reinterpret_cast<const uint8_t*>(kSigned), sizeof kSigned - 1));
  EXPECT_EQ(update.Verify(patchwire::UpdateKind::kClient, 147, kSignature, kKey), VerifyResult::kGood);

  // Tries the three ways to swap the file: opening it for writing, renaming it and deleting it.
  // The open shares everything itself, so it can fail only because of what the update's own handle
  // denies. Renaming and deleting need delete access, which that handle has to deny too.
  auto locked = [&](const char* when) {
    HANDLE w = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(w, INVALID_HANDLE_VALUE) << when << ": another writer opened the update";
    if (w != INVALID_HANDLE_VALUE) CloseHandle(w);
    EXPECT_FALSE(MoveFileExA(path.c_str(), (dir / "swapped.tmp").c_str(), 0)) << when;
    EXPECT_FALSE(DeleteFileA(path.c_str())) << when;
  };
  locked("after the check");

  // Starts over on the same path with the same object, so Create must cope with the file it is
  // still holding from the first round.
  ASSERT_TRUE(update.Create(path));
  ASSERT_TRUE(update.Write(archive.data(), static_cast<DWORD>(archive.size())));
  CPatchReporter reporter;
  // The constructor looks for unace.dll in the current directory, so the test has to run where the
  // DLL lies.
  CAceArchive unace(&reporter);
  // Ends in a backslash because CAceArchive joins folder and entry name by appending.
  const std::string staging = dir / "stage\\";
  CreateDirectoryA(staging.c_str(), nullptr);
  // The DLL opens the file by its path while the update still holds it, so this passes only if the
  // sharing modes of the two handles allow each other.
  EXPECT_EQ(update.Extract(&unace, staging.c_str()), 0);
  EXPECT_EQ(dir.Read("stage\\KAV.exe"), std::string(3000, 'N'));
  locked("after the extraction");
  // Until now the file could not be deleted; Discard has to give up the hold and remove it.
  update.Discard();
  EXPECT_FALSE(testwin::Exists(path));
}

TEST(PatchInstall, MovesEveryStagedFileInPlaceAndDropsTheOldOnes) {
  testwin::TempDir dir;
  const std::string target = dir.path() + "\\", staging = dir / "stage\\";
  dir.Write("KAV.exe", "old program");
  // Has no counterpart in staging, so the commit must leave it as it is.
  dir.Write("keep.ini", "member settings");
  CreateDirectoryA(staging.c_str(), nullptr);
  CreateDirectoryA((staging + "skins").c_str(), nullptr);
  dir.Write("stage\\KAV.exe", "new program");
  dir.Write("stage\\skins\\top.bmp", "new skin");
  std::string failed;
  // The target comes first, and the staging folder is given by its name within the target, not as
  // a full path.
  ASSERT_TRUE(CommitStaging(target, "stage", &failed)) << failed;
  EXPECT_EQ(dir.Read("KAV.exe"), "new program");
  // The target had no skins folder, so the commit must have made it on the way.
  EXPECT_EQ(dir.Read("skins\\top.bmp"), "new skin");
  EXPECT_EQ(dir.Read("keep.ini"), "member settings");
  // The old program may stay under this name only while the commit runs.
  EXPECT_FALSE(testwin::Exists(dir / "KAV.exe.kavold"));
  EXPECT_FALSE(testwin::Exists(staging));
}

// Two files are staged and one of them cannot be replaced. Whichever is tried first, both must
// have their old contents at the end, and no trace of the attempt may remain.
TEST(PatchInstall, AFailedMoveLeavesTheOldFilesWorking) {
  testwin::TempDir dir;
  const std::string target = dir.path() + "\\", staging = dir / "stage\\";
  dir.Write("a.dll", "old a");
  dir.Write("b.dll", "old b");
  CreateDirectoryA(staging.c_str(), nullptr);
  dir.Write("stage\\a.dll", "new a");
  dir.Write("stage\\b.dll", "new b");
  // b.dll is in use and cannot be moved aside.
  HANDLE busy = CreateFileA((dir / "b.dll").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  // The handle shares nothing, so the rename of b.dll is denied. Without it the commit would
  // succeed, and the test would say nothing about rollback.
  ASSERT_NE(busy, INVALID_HANDLE_VALUE);
  std::string failed;
  EXPECT_FALSE(CommitStaging(target, "stage", &failed));
  // Must come before the checks below, since this handle would also keep b.dll from being read.
  CloseHandle(busy);
  EXPECT_EQ(failed, "b.dll");
  EXPECT_EQ(dir.Read("a.dll"), "old a");
  EXPECT_EQ(dir.Read("b.dll"), "old b");
  EXPECT_FALSE(testwin::Exists(dir / "a.dll.kavold"));
  EXPECT_FALSE(testwin::Exists(dir / "update.journal")) << "a rollback that went through leaves no journal";
}

// A commit cut short at each point (the files as the cut left them, and the journal written
// before the first rename) is finished or rolled back by the next start, as a whole.
TEST(PatchInstall, ACommitCutShortIsFinishedOrRolledBackAtTheNextStart) {
  // Says that KAV.exe had an old version and that readme.txt did not exist before. A rollback
  // therefore has to bring KAV.exe back from its ".kavold" and leave no readme.txt.
  const std::string header = "KAV update journal 1\nstage stage\nold KAV.exe\nnew readme.txt\n";
  // What decides is the line "committed", not how far the files got. With every file in place but
  // no such line the old state returns; with the line the new files stay. A line cut off as
  // "commit" counts as not written.
  struct Case {
    const char* what;
    std::string journal;
    std::vector<std::pair<std::string, std::string>> files;  // as the cut left them
    Recovery result;
    // An empty readme says that the file must be gone, even where the cut had left it in place.
    std::string kav, readme;  // afterwards; "" for no file
  } cases[] = {
      {"cut before the first rename", header, {{"KAV.exe", "old"}, {"stage\\KAV.exe", "new"}, {"stage\\readme.txt", "r"}},
       Recovery::kRolledBack, "old", ""},
      {"cut with KAV.exe moved aside", header,
       {{"KAV.exe.kavold", "old"}, {"stage\\KAV.exe", "new"}, {"stage\\readme.txt", "r"}}, Recovery::kRolledBack, "old",
       ""},
      {"cut with the new KAV.exe in", header,
       {{"KAV.exe.kavold", "old"}, {"KAV.exe", "new"}, {"stage\\readme.txt", "r"}}, Recovery::kRolledBack, "old", ""},
      {"cut with every file in", header, {{"KAV.exe.kavold", "old"}, {"KAV.exe", "new"}, {"readme.txt", "r"}},
       Recovery::kRolledBack, "old", ""},
      {"cut after the journal said committed", header + "committed\n",
       {{"KAV.exe.kavold", "old"}, {"KAV.exe", "new"}, {"readme.txt", "r"}}, Recovery::kFinished, "new", "r"},
      {"cut while the committed line was written", header + "commit",
       {{"KAV.exe.kavold", "old"}, {"KAV.exe", "new"}, {"readme.txt", "r"}}, Recovery::kRolledBack, "old", ""},
      {"a journal that reaches outside the folder", "KAV update journal 1\nstage stage\nnew ..\\KAV.exe\n",
       {{"KAV.exe", "member's"}}, Recovery::kUnreadable, "member's", ""},
      {"no journal", "", {{"KAV.exe", "old"}}, Recovery::kNothing, "old", ""},
  };
  for (const Case& c : cases) {
    testwin::TempDir dir;
    // Made before the files are written, because several of them go into it; some cases leave it
    // empty.
    CreateDirectoryA((dir / "stage").c_str(), nullptr);
    for (const auto& f : c.files) dir.Write(f.first, f.second);
    if (!c.journal.empty()) dir.Write("update.journal", c.journal);
    // The second argument is a wait, 0 here because no other process is involved.
    EXPECT_EQ(RecoverCommit(dir.path() + "\\", 0), c.result) << c.what;
    EXPECT_EQ(dir.Read("KAV.exe"), c.kav) << c.what;
    EXPECT_EQ(dir.Read("readme.txt"), c.readme) << c.what;
    EXPECT_FALSE(testwin::Exists(dir / "KAV.exe.kavold")) << c.what;
    // Holds for the unreadable journal as well: it is removed without being acted on, and the
    // member's KAV.exe stays as it was.
    EXPECT_FALSE(testwin::Exists(dir / "update.journal")) << c.what;
    // The staging folder is checked only where a journal was carried out; for an unreadable or
    // absent journal the test leaves its fate open.
    if (c.result == Recovery::kFinished || c.result == Recovery::kRolledBack) {
      EXPECT_FALSE(testwin::Exists(dir / "stage")) << c.what << ": leftovers would go in with the next release";
    }
    // With the journal gone, a second start must find nothing to do, whatever the first one did.
    EXPECT_EQ(RecoverCommit(dir.path() + "\\", 0), Recovery::kNothing) << c.what << ": done once and for all";
  }
}

TEST(PatchInstall, RefusesWhatWouldLandOnTheMembersFilesAndChangesNothing) {
  struct Case {
    const char* what;
    // Several names are spelled unlike the file they would hit: Windows ignores case, so LIST.DAT
    // is list.dat, and KAVPAT~1.EXE can be the short name of KAVPatch.exe. A plain comparison of
    // spellings would let these through.
    const char* staged;
    // In the last case this is a file inside the folder whose name is staged as a file: moving the
    // folder aside would take top.bmp with it.
    const char* lands;  // what in the target must stay as it was
  } cases[] = {
      {"the member's settings", "KAV.ini", "KAV.ini"},
      {"the patcher's settings", "kavpatch.ini", "KAVPatch.ini"},
      {"the contact list", "LIST.DAT", "list.dat"},
      {"into the member's messages", "Data\\events.dat", "Data\\events.dat"},
      {"an 8.3 alias of the patcher", "KAVPAT~1.EXE", "KAVPatch.exe"},
      {"a file named like a folder", "skins", "skins\\top.bmp"},
  };
  for (const Case& c : cases) {
    testwin::TempDir dir;
    const std::string target = dir.path() + "\\", staging = dir / "stage\\";
    CreateDirectoryA((dir / "Data").c_str(), nullptr);
    CreateDirectoryA((dir / "skins").c_str(), nullptr);
    // Each file holds its own name in its text, so the checks below notice a change and also a
    // mix-up between two files.
    for (const char* f : {"KAV.ini", "KAVPatch.ini", "list.dat", "Data\\events.dat", "KAVPatch.exe", "skins\\top.bmp",
                          "KAV.exe"})
      dir.Write(f, std::string("member's ") + f);
    CreateDirectoryA(staging.c_str(), nullptr);
    CreateDirectoryA((staging + "Data").c_str(), nullptr);
    // A harmless file is staged next to the refused one. It must stay out as well, which shows
    // that one bad name stops the whole release and not just itself.
    dir.Write("stage\\KAV.exe", "new program");
    dir.Write(std::string("stage\\") + c.staged, "from the release");
    std::string failed;
    EXPECT_FALSE(CommitStaging(target, "stage", &failed)) << c.what;
    // Reads by the name the member's file was written under, so a replacement made through another
    // spelling would show here.
    EXPECT_EQ(dir.Read(c.lands), std::string("member's ") + c.lands) << c.what;
    EXPECT_EQ(dir.Read("KAV.exe"), "member's KAV.exe") << c.what << ": nothing may go in";
    EXPECT_TRUE(testwin::Exists(dir / "skins\\top.bmp")) << c.what;
  }
}

}  // namespace
