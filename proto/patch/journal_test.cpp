// The update journal: what a commit writes reads back whole, and a journal that was cut short
// or changed on the disk is never acted on beyond what it can prove.
#include <gtest/gtest.h>

#include <string>

#include "proto/ace/acefmt.h"
#include "proto/patch/journal.h"

namespace {

using patchwire::JournalError;

TEST(PatchJournal, ReadsBackWhatACommitWrites) {
  patchwire::Journal j;
  j.stage = "update.stage";
  j.files = {{"KAV.exe", true}, {"skins\\HiDef\\top.bmp", false}};
  const std::string text = patchwire::JournalText(j);
  patchwire::Journal back;
  ASSERT_EQ(patchwire::ParseJournal(text, &back), JournalError::kOk);
  EXPECT_EQ(back.stage, "update.stage");
  ASSERT_EQ(back.files.size(), 2u);
  EXPECT_EQ(back.files[1].name, "skins\\HiDef\\top.bmp");
  EXPECT_TRUE(back.files[0].replaces);
  EXPECT_FALSE(back.files[1].replaces);
  EXPECT_FALSE(back.committed);
  ASSERT_EQ(patchwire::ParseJournal(text + patchwire::kJournalCommitted, &back), JournalError::kOk);
  EXPECT_TRUE(back.committed);
}

TEST(PatchJournal, ActsOnlyOnWhatItCanProve) {
  const std::string head = "KAV update journal 1\nstage update.stage\n";
  struct Case {
    const char* what;
    std::string text;
    JournalError error;
    size_t files;
    bool committed;
  } cases[] = {
      {"Windows line ends", "KAV update journal 1\r\nstage s\r\nold KAV.exe\r\ncommitted\r\n", JournalError::kOk, 1, true},
      // Torn writes: a last line without its newline never counts, so a committed line cut
      // short leaves the commit to be rolled back.
      {"committed line cut short", head + "old KAV.exe\ncommitted", JournalError::kOk, 1, false},
      {"file line cut short", head + "old KAV.exe\nnew ski", JournalError::kOk, 1, false},
      {"header cut short", "KAV update jour", JournalError::kNotJournal, 0, false},
      {"empty", "", JournalError::kNotJournal, 0, false},
      {"another file", "[Server]\n1=127.0.0.1\n", JournalError::kNotJournal, 0, false},
      {"no stage", "KAV update journal 1\nold KAV.exe\n", JournalError::kBadLine, 0, false},
      {"a line after committed", head + "committed\nold KAV.exe\n", JournalError::kBadLine, 0, false},
      {"an unknown line", head + "delete KAV.exe\n", JournalError::kBadLine, 0, false},
      {"two stages", head + "stage other\n", JournalError::kBadLine, 0, false},
      // What recovery deletes or moves stays inside the client's folder and off the member's files.
      {"a name climbing out", head + "new ..\\evil.exe\n", JournalError::kBadName, 0, false},
      {"an absolute name", head + "old C:\\Windows\\x.dll\n", JournalError::kBadName, 0, false},
      {"the member's settings", head + "new KAV.ini\n", JournalError::kBadName, 0, false},
      {"a stage elsewhere", "KAV update journal 1\nstage ..\\x\n", JournalError::kBadName, 0, false},
      {"a stage two steps down", "KAV update journal 1\nstage a\\b\n", JournalError::kBadName, 0, false},
      {"too large", head + std::string(patchwire::kMaxJournalBytes, 'x'), JournalError::kTooLarge, 0, false},
  };
  for (const Case& c : cases) {
    patchwire::Journal j;
    EXPECT_EQ(patchwire::ParseJournal(c.text, &j), c.error) << c.what;
    EXPECT_EQ(j.files.size(), c.files) << c.what;
    EXPECT_EQ(j.committed, c.committed) << c.what;
  }
  std::string many = head;
  for (uint32_t i = 0; i <= ace::kMaxEntries; ++i) many += "new f" + std::to_string(i) + "\n";
  patchwire::Journal j;
  EXPECT_EQ(patchwire::ParseJournal(many, &j), JournalError::kTooLarge);
}

}  // namespace
