// The patcher's checks before it touches the client's folder: the publisher's signature with
// Windows' own cryptography, and moving a staged update into place all or nothing.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "patcher/install_win.h"
#include "patcher/verify_win.h"
#include "testing/win/folder_win.h"

namespace {

// A throwaway P-256 key pair made for this test (its private half was discarded), and its
// signature (r then s) over the SHA-256 of kSigned.
const uint8_t kKey[64] = {
    0x60, 0xf4, 0xb2, 0x77, 0x3c, 0x8e, 0x79, 0x2d, 0xbe, 0x26, 0xed, 0xe8, 0xbe, 0x5e, 0x7c, 0x43,
    0xc7, 0xa3, 0xbe, 0x18, 0xb2, 0x5a, 0x13, 0x84, 0xcf, 0xf6, 0xe0, 0x24, 0x54, 0x1a, 0xf8, 0x74,
    0x22, 0xec, 0x5d, 0x45, 0xd8, 0x6b, 0x4e, 0x4f, 0xad, 0x67, 0x30, 0xc2, 0x62, 0xa8, 0x71, 0xc5,
    0xcf, 0x12, 0x30, 0x59, 0xfa, 0x5b, 0x19, 0x83, 0xc6, 0x34, 0xe9, 0x75, 0xb0, 0x5e, 0x78, 0x6c};
const uint8_t kSignature[64] = {
    0xed, 0xdb, 0x84, 0x92, 0xe1, 0x70, 0xac, 0x96, 0x83, 0x9a, 0x72, 0xce, 0x94, 0x8a, 0x80, 0xe6,
    0x0c, 0xa9, 0x1d, 0xa3, 0xa7, 0x7e, 0x75, 0xe6, 0x42, 0xd4, 0x83, 0x5c, 0x46, 0xcc, 0xa2, 0x0f,
    0xbd, 0x7d, 0xa5, 0xb6, 0x19, 0x72, 0x2b, 0x07, 0x37, 0x34, 0xe9, 0x5f, 0xfc, 0xb2, 0xfd, 0xaa,
    0xa1, 0x38, 0x55, 0xb7, 0x16, 0xc3, 0xcf, 0x94, 0x74, 0x4f, 0x98, 0xe0, 0xe6, 0x04, 0x19, 0xbc};
const char kSigned[] = "KAV update archive bytes\n";

TEST(PatchSignature, OnlyTheSignedBytesWithTheirSignaturePass) {
  testwin::TempDir dir;
  struct Case {
    const char* what;
    std::string file;
    int flipSignatureByte;  // -1: none
    VerifyResult expected;
  } cases[] = {
      {"as signed", kSigned, -1, VerifyResult::kGood},
      {"one byte of the archive changed", "KAV update archive bytez\n", -1, VerifyResult::kBadSignature},
      {"one byte more", std::string(kSigned) + "x", -1, VerifyResult::kBadSignature},
      {"r changed", kSigned, 5, VerifyResult::kBadSignature},
      {"s changed", kSigned, 63, VerifyResult::kBadSignature},
  };
  for (const Case& c : cases) {
    dir.Write("update.tmp", c.file);
    uint8_t signature[64];
    memcpy(signature, kSignature, sizeof signature);
    if (c.flipSignatureByte >= 0) signature[c.flipSignatureByte] ^= 0x01;
    EXPECT_EQ(VerifyFile((dir / "update.tmp").c_str(), signature, kKey), c.expected) << c.what;
  }
  const uint8_t zeros[64] = {};
  EXPECT_NE(VerifyFile((dir / "update.tmp").c_str(), zeros, kKey), VerifyResult::kGood);
  EXPECT_EQ(VerifyFile((dir / "missing.tmp").c_str(), kSignature, kKey), VerifyResult::kUnreadable);
}

TEST(PatchSignature, TheBuiltInKeyIsNotTheTestKey) {
  EXPECT_NE(memcmp(PublisherKey(), kKey, 64), 0);
}

TEST(PatchInstall, MovesEveryStagedFileInPlaceAndDropsTheOldOnes) {
  testwin::TempDir dir;
  const std::string target = dir.path() + "\\", staging = dir / "stage\\";
  dir.Write("KAV.exe", "old program");
  dir.Write("keep.ini", "member settings");
  CreateDirectoryA(staging.c_str(), nullptr);
  CreateDirectoryA((staging + "skins").c_str(), nullptr);
  dir.Write("stage\\KAV.exe", "new program");
  dir.Write("stage\\skins\\top.bmp", "new skin");
  std::string failed;
  ASSERT_TRUE(CommitStaging(staging, target, &failed)) << failed;
  EXPECT_EQ(dir.Read("KAV.exe"), "new program");
  EXPECT_EQ(dir.Read("skins\\top.bmp"), "new skin");
  EXPECT_EQ(dir.Read("keep.ini"), "member settings");
  EXPECT_FALSE(testwin::Exists(dir / "KAV.exe.kavold"));
  EXPECT_FALSE(testwin::Exists(staging));
}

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
  ASSERT_NE(busy, INVALID_HANDLE_VALUE);
  std::string failed;
  EXPECT_FALSE(CommitStaging(staging, target, &failed));
  CloseHandle(busy);
  EXPECT_EQ(failed, "b.dll");
  EXPECT_EQ(dir.Read("a.dll"), "old a");
  EXPECT_EQ(dir.Read("b.dll"), "old b");
  EXPECT_FALSE(testwin::Exists(dir / "a.dll.kavold"));
}

}  // namespace
