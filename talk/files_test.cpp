// Native tests of the file side's portable core, under the sanitizers: sizes and dates as
// shown, the wire records, the queue's slots, where received files land, saved lists, and
// the transfer's counters.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "proto/bytes.h"
#include "talk/filecore.h"
#include "talk/filelist.h"
#include "talk/filequeue.h"

namespace {

using talk::FileEntry;
using talk::FileQueue;

// The two forms switch at different points. Detailed stays in KB up to and including 1048576 bytes
// and turns to MB one byte later. The column rounds 1536 / 1024 = 1.5 up to 2KB and 1535 down to
// 1KB, but shows at least 1KB for a file that is not empty, although 1 byte would round to 0.
TEST(FileTexts, SizeForms) {
  struct Case {
    uint32_t size;
    const char* detailed;
    const char* column;
  } cases[] = {
      {0, "0 bytes", "0KB"},
      {1, "1 bytes", "1KB"},
      {511, "511 bytes", "1KB"},
      {1023, "1023 bytes", "1KB"},
      {1024, "1.00KB", "1KB"},
      {1536, "1.50KB", "2KB"},  // half rounds up
      {1535, "1.50KB", "1KB"},
      {1048576, "1024.00KB", "1,024KB"},
      {1048577, "1.00MB", "1,024KB"},
      {10485760, "10.00MB", "10,240KB"},
      {4294967295u, "4096.00MB", "4,194,304KB"},
  };
  for (const auto& c : cases) {
    // Names the table row in a failure message, as the checks below are the same for each row.
    SCOPED_TRACE(c.size);
    EXPECT_EQ(talk::FormatSize(c.size), c.detailed);
    EXPECT_EQ(talk::FormatSizeColumn(c.size), c.column);
  }
}

// The rows sit on the edges of the 12-hour clock: hour 0 is 12 AM, 11 is still AM, 12 is 12 PM and
// 15 becomes 3 PM. Minutes and seconds keep two digits, while month, day and hour have no leading
// zero.
TEST(FileTexts, FileDate) {
  struct Case {
    talk::CivilTime t;
    const char* text;
  } cases[] = {
      {{1998, 6, 11, 15, 5, 9}, "6/11/1998 3:05:09 PM"},
      {{2001, 12, 31, 0, 0, 0}, "12/31/2001 12:00:00 AM"},
      {{2001, 1, 2, 1, 9, 59}, "1/2/2001 1:09:59 AM"},
      {{2001, 1, 2, 11, 59, 59}, "1/2/2001 11:59:59 AM"},
      {{2001, 1, 2, 12, 0, 0}, "1/2/2001 12:00:00 PM"},
      {{2001, 1, 2, 23, 30, 1}, "1/2/2001 11:30:01 PM"},
  };
  for (const auto& c : cases) EXPECT_EQ(talk::FormatFileDate(c.t), c.text);
  // FILETIME of 1998-06-11 15:05:09 UTC and of 2000-02-29 (a leap day of a century year).
  EXPECT_EQ(talk::FormatFileDate(talk::CivilOfFileTime(125420511090000000ull)), "6/11/1998 3:05:09 PM");
  // A FILETIME counts steps of 100 ns from the start of 1601, 864000000000 to a day. This value is
  // exactly 145790 days, hence midnight.
  EXPECT_EQ(talk::FormatFileDate(talk::CivilOfFileTime(125962560000000000ull)), "2/29/2000 12:00:00 AM");
  // Zero is the epoch itself, not a missing date.
  EXPECT_EQ(talk::FormatFileDate(talk::CivilOfFileTime(0)), "1/1/1601 12:00:00 AM");
}

// Only the last extension counts, in upper case for the type text. The list check also takes a
// full path, as SaveList and LoadList pass one, and needs the dot: a file named just "kfl" is no
// list.
TEST(FileTexts, TypeAndListName) {
  EXPECT_EQ(talk::TypeFromName("notes.txt"), "TXT File");
  EXPECT_EQ(talk::TypeFromName("a.tar.Gz"), "GZ File");
  EXPECT_EQ(talk::TypeFromName("README"), "File");
  EXPECT_TRUE(talk::IsListFileName("files.kfl"));
  EXPECT_TRUE(talk::IsListFileName("C:\\x\\LIST.KFL"));
  EXPECT_FALSE(talk::IsListFileName("files.txt"));
  EXPECT_FALSE(talk::IsListFileName("kfl"));
  EXPECT_FALSE(talk::IsListFileName("x.kfl.txt"));
}

// ---- Wire records ----

std::vector<uint8_t> FindBytes(const char* name, uint32_t sizeLow, uint32_t sizeHigh = 0) {
  // Built by hand at fixed offsets rather than with WriteFindRecord, so that a mistake made alike
  // in reading and writing cannot hide. The name field runs from 44 to 304 (260 bytes) and the
  // short name from 304 to 318; the zero fill supplies their NULs and the last two bytes.
  std::vector<uint8_t> b(talk::kFindRecordSize, 0);
  proto::PutLE(&b[0], 0x20, 4);
  // Eight different byte values, so a swapped byte order or a shifted offset shows up in the
  // comparison.
  proto::PutLE(&b[20], 0x0102030405060708ull, 8);
  proto::PutLE(&b[28], sizeHigh, 4);
  proto::PutLE(&b[32], sizeLow, 4);
  memcpy(&b[44], name, strlen(name));
  memcpy(&b[304], "SHORT~1.TXT", 11);
  return b;
}

TEST(FindRecord, LayoutBothWays) {
  const auto bytes = FindBytes("report.txt", 2041);
  talk::FindRecord f;
  ASSERT_TRUE(talk::ReadFindRecord(bytes.data(), bytes.size(), &f));
  EXPECT_EQ(f.attributes, 0x20u);
  EXPECT_EQ(f.written, 0x0102030405060708ull);
  EXPECT_EQ(f.sizeLow, 2041u);
  EXPECT_STREQ(f.name, "report.txt");
  EXPECT_STREQ(f.shortName, "SHORT~1.TXT");
  std::vector<uint8_t> back(talk::kFindRecordSize);
  ASSERT_TRUE(talk::WriteFindRecord(f, back.data(), back.size()));
  // Compares all 320 bytes, including the times and the tail that were left at zero.
  EXPECT_EQ(back, bytes);
  // One byte short is refused rather than written in part.
  EXPECT_FALSE(talk::WriteFindRecord(f, back.data(), back.size() - 1));
}

TEST(FindRecord, HostileInput) {
  // Cut short: refused. A name filling its whole field without a NUL comes out terminated.
  auto bytes = FindBytes("x", 1);
  talk::FindRecord f;
  EXPECT_FALSE(talk::ReadFindRecord(bytes.data(), 319, &f));
  // Fills both name fields to the brim with no NUL. The last character has to give way to the
  // terminator, so 260 becomes 259 and 14 becomes 13.
  memset(&bytes[44], 'A', 260);
  memset(&bytes[304], 'B', 14);
  ASSERT_TRUE(talk::ReadFindRecord(bytes.data(), bytes.size(), &f));
  EXPECT_EQ(strlen(f.name), 259u);
  EXPECT_EQ(strlen(f.shortName), 13u);
  // A size of 4 GiB or more is visible as such.
  bytes = FindBytes("big.iso", 0, 1);
  // High part 1 and low part 0 is exactly 4 GiB. Reading succeeds; looking at sizeLow alone would
  // make it an empty file, so callers have to ask SizeFits.
  ASSERT_TRUE(talk::ReadFindRecord(bytes.data(), bytes.size(), &f));
  EXPECT_FALSE(talk::SizeFits(f));
}

TEST(Offer, PayloadBothWays) {
  const auto p = talk::OfferPayload(5000, 3, "holiday pictures");
  // 29 bytes: two 4-byte counts, 16 characters, the NUL and 4 filler bytes.
  ASSERT_EQ(p.size(), 8 + 16 + 1 + 4u);
  EXPECT_EQ(proto::Reader(p.data(), 4).u32(), 5000u);
  talk::Offer o;
  ASSERT_TRUE(talk::ParseOffer(p.data(), p.size(), &o));
  EXPECT_EQ(o.totalBytes, 5000u);
  EXPECT_EQ(o.fileCount, 3u);
  EXPECT_EQ(o.description, "holiday pictures");
  // A description over the limit is cut on the way out.
  const auto longer = talk::OfferPayload(1, 1, std::string(2000, 'd'));
  // 2000 characters shrink to 1498, which makes 1511 bytes in all.
  EXPECT_EQ(longer.size(), 8 + talk::kMaxDescription + 1 + 4);
}

TEST(Offer, ParseTable) {
  struct Case {
    const char* name;
    // Held as strings with an explicit length, because the zero bytes of the counts would
    // otherwise end the literal early. Each row starts with total 1 and count 2, little-endian.
    std::string bytes;
    bool ok;
    std::string description;
  } cases[] = {
      {"no description at all", std::string("\1\0\0\0\2\0\0\0", 8), true, ""},
      {"counts cut off", std::string("\1\0\0\0\2\0\0", 7), false, ""},
      {"no NUL: runs to the end", std::string("\1\0\0\0\2\0\0\0abc", 11), true, "abc"},
      {"control characters made plain", std::string("\1\0\0\0\2\0\0\0a\x01" "b\0", 12), true, "a b"},
      {"over-long description cut", std::string("\1\0\0\0\2\0\0\0", 8) + std::string(1700, 'x'), true,
       std::string(talk::kMaxDescription, 'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A buffer of exactly the payload's length, so that the sanitizer reports a read even one byte
    // past the end.
    std::vector<uint8_t> exact(c.bytes.begin(), c.bytes.end());
    talk::Offer o;
    EXPECT_EQ(talk::ParseOffer(exact.data(), exact.size(), &o), c.ok);
    // After a refusal the description is not looked at: callers may use the offer only when
    // ParseOffer returned true.
    if (c.ok) EXPECT_EQ(o.description, c.description);
  }
}

TEST(Offer, RecordLengthIsNeverTrusted) {
  const auto p = talk::OfferPayload(7, 1, "d");
  // The queue's event header is 2 + 2 + 4 + 8 = 16 bytes: type, length, sender and time. The
  // payload here is 8 + 1 + 1 + 4 = 14 bytes, so the record ends at 30.
  std::vector<uint8_t> record(16 + p.size());
  proto::Writer w(record.data(), record.size());
  w.u16(1120);
  w.u16(60000);  // claims far more than is there
  w.u32(42);
  w.u64(99);
  w.bytes(p.data(), p.size());
  talk::Offer o;
  uint32_t sender = 0;
  uint64_t time = 0;
  // The claimed 60000 bytes have to be bounded by the 30 that are given, and the offer still reads
  // correctly.
  ASSERT_TRUE(talk::ReadOfferRecord(record.data(), record.size(), &o, &sender, &time));
  EXPECT_EQ(sender, 42u);
  EXPECT_EQ(time, 99u);
  EXPECT_EQ(o.description, "d");
  // One byte less than the event header: refused.
  EXPECT_FALSE(talk::ReadOfferRecord(record.data(), 15, &o, nullptr, nullptr));
}

TEST(Start, PayloadBothWays) {
  talk::FindRecord f;
  snprintf(f.name, sizeof f.name, "first.bin");
  f.sizeLow = 4080;
  const auto p = talk::StartPayload(9000, 4, f);
  // 8 bytes of counts and the 320-byte record of the first file. The parse of 327 bytes below
  // shows that a record cut by a single byte is refused.
  ASSERT_EQ(p.size(), 328u);
  talk::Start s;
  ASSERT_TRUE(talk::ParseStart(p.data(), p.size(), &s));
  EXPECT_EQ(s.totalBytes, 9000u);
  EXPECT_EQ(s.fileCount, 4u);
  EXPECT_STREQ(s.first.name, "first.bin");
  EXPECT_EQ(s.first.sizeLow, 4080u);
  EXPECT_FALSE(talk::ParseStart(p.data(), 327, &s));
}

// ---- The queue ----

std::unique_ptr<FileEntry> Entry(const char* folder, const char* name, uint32_t size, uint32_t high = 0) {
  // Makes an entry as the queue expects it. The folder has to end with "\", since Path() joins
  // folder and name with nothing between them.
  auto e = std::make_unique<FileEntry>();
  e->folder = folder;
  snprintf(e->find.name, sizeof e->find.name, "%s", name);
  e->find.sizeLow = size;
  e->find.sizeHigh = high;
  return e;
}

std::vector<std::string> InOrder(const FileQueue& q) {
  // The same walk as in SaveList: start at the first filled slot, go on from s + 1, and stop when
  // NextFilled returns Slots().
  std::vector<std::string> names;
  for (size_t s = q.NextFilled(0); s < q.Slots(); s = q.NextFilled(s + 1)) names.push_back(q.At(s)->find.name);
  return names;
}

TEST(FileQueue, SlotsAreNeverReused) {
  FileQueue q;
  // 99 is no slot this test can reach, so an output left unset would be noticed.
  size_t a = 99, b = 99, c = 99, d = 99;
  ASSERT_EQ(q.Add(Entry("c:\\x\\", "a", 1), &a), FileQueue::Added::kAdded);
  ASSERT_EQ(q.Add(Entry("c:\\x\\", "b", 2), &b), FileQueue::Added::kAdded);
  ASSERT_EQ(q.Add(Entry("c:\\x\\", "c", 3), &c), FileQueue::Added::kAdded);
  EXPECT_EQ(a, 0u);
  EXPECT_EQ(c, 2u);
  EXPECT_TRUE(q.Remove(b));
  EXPECT_FALSE(q.Remove(b));
  ASSERT_EQ(q.Add(Entry("c:\\x\\", "d", 4), &d), FileQueue::Added::kAdded);
  EXPECT_EQ(d, 3u);  // after all others, not in the freed slot
  EXPECT_EQ(q.At(b), nullptr);
  EXPECT_EQ(InOrder(q), (std::vector<std::string>{"a", "c", "d"}));
  // 1 + 3 + 4: the removed 2-byte file no longer counts.
  EXPECT_EQ(q.Sum().bytes, 8u);
  EXPECT_EQ(q.Sum().count, 3u);
  auto taken = q.Take(a);
  ASSERT_TRUE(taken);
  // Slot 0 has just been taken and slot 1 was removed earlier, so the search passes both and stops
  // at 2.
  EXPECT_EQ(q.NextFilled(0), c);
  q.RemoveAll();
  // All four slots are still there but empty, so the search runs to the end.
  EXPECT_EQ(q.NextFilled(0), q.Slots());
  EXPECT_EQ(q.Sum().count, 0u);
}

// Each row offers a second file to a queue that already holds c:\data\a.txt with 10 bytes. In the
// last row 4294967286 + 10 = 4294967296, one more than 32 bits can carry; the size alone would
// have fitted.
TEST(FileQueue, AddRefusals) {
  struct Case {
    const char* name;
    const char* folder;
    const char* file;
    uint32_t size, high;
    FileQueue::Added result;
  } cases[] = {
      {"same path, other case", "C:\\DATA\\", "A.TXT", 5, 0, FileQueue::Added::kPresent},
      {"same name, other folder", "c:\\other\\", "a.txt", 5, 0, FileQueue::Added::kAdded},
      {"4 GiB file", "c:\\", "big.iso", 0, 1, FileQueue::Added::kTooLarge},
      {"total would reach 4 GiB", "c:\\", "huge.bin", 0xFFFFFFFFu - 9, 0, FileQueue::Added::kTotalTooLarge},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh queue per row, so that a file accepted in one row does not affect the next.
    FileQueue q;
    ASSERT_EQ(q.AddIfAbsent(Entry("c:\\data\\", "a.txt", 10)), FileQueue::Added::kAdded);
    EXPECT_EQ(q.AddIfAbsent(Entry(c.folder, c.file, c.size, c.high)), c.result);
    // A refusal must leave the queue as it was.
    EXPECT_EQ(q.Sum().count, c.result == FileQueue::Added::kAdded ? 2u : 1u);
  }
}

TEST(FileQueue, BoundedAgainstAFlood) {
  FileQueue q;
  // Uses Add because AddIfAbsent would refuse the repeated path from the second round on. Size 0
  // keeps the byte total out of play, so the slot limit is the only thing that can stop it.
  for (size_t i = 0; i < FileQueue::kMaxSlots; ++i) ASSERT_EQ(q.Add(Entry("c:\\", "f", 0)), FileQueue::Added::kAdded);
  EXPECT_EQ(q.Add(Entry("c:\\", "f", 0)), FileQueue::Added::kFull);
  // Deleting frees memory but not slots: the bound holds for add-delete cycles too.
  q.RemoveAll();
  EXPECT_EQ(q.Add(Entry("c:\\", "f", 0)), FileQueue::Added::kFull);
}

// A path without "\" ends up whole in the folder with an empty name, so folder + name gives back
// the input in both cases.
TEST(FileQueue, SplitPath) {
  std::string folder, name;
  talk::SplitPath("c:\\a\\b.txt", &folder, &name);
  EXPECT_EQ(folder, "c:\\a\\");
  EXPECT_EQ(name, "b.txt");
  talk::SplitPath("b.txt", &folder, &name);
  EXPECT_EQ(folder, "b.txt");
  EXPECT_EQ(name, "");
}

// The letter cases differ on purpose: compared as raw bytes, "Beta.txt" would sort before
// "alpha.txt". The type names are equal without regard to case, so that comparison falls through
// to the names.
TEST(FileQueue, SortKeysAndDirections) {
  auto big = Entry("c:\\z\\", "alpha.txt", 900);
  auto small = Entry("C:\\A\\", "Beta.txt", 10);
  big->typeName = "Text";
  small->typeName = "text";
  big->find.written = 5;
  small->find.written = 7;
  EXPECT_LT(talk::CompareEntries(*big, *small, talk::SortKey::kName), 0);
  EXPECT_GT(talk::CompareEntries(*big, *small, talk::SortKey::kFolder), 0);
  EXPECT_GT(talk::CompareEntries(*big, *small, talk::SortKey::kSize), 0);
  EXPECT_LT(talk::CompareEntries(*big, *small, talk::SortKey::kType), 0);  // same type: by name
  EXPECT_LT(talk::CompareEntries(*big, *small, talk::SortKey::kModified), 0);
  // First click descending (largest first), second ascending; each key on its own.
  talk::SortDirections d;
  EXPECT_FALSE(d.Next(talk::SortKey::kSize));
  EXPECT_TRUE(d.Next(talk::SortKey::kSize));
  EXPECT_FALSE(d.Next(talk::SortKey::kName));
  // Descending again, because two sorts by size have flipped its flag twice; the sort by name in
  // between changed only its own flag.
  EXPECT_FALSE(d.Next(talk::SortKey::kSize));
}

// ---- Where received files land ----

TEST(ReceivedNames, LastComponentOrRefused) {
  // Both kinds of separator cut the name down to its last part, and that part is then accepted as
  // it stands or refused, not repaired. Device names count with any extension and in any letter
  // case, even with a space before the dot ("aux .c"), but only as the whole stem: COM10 and
  // CONSOLE.txt pass.
  struct Case {
    const char* received;
    const char* safe;  // "" refused
  } cases[] = {
      {"report.txt", "report.txt"},
      {"..\\..\\evil.txt", "evil.txt"},
      {"../../evil.txt", "evil.txt"},
      {"C:\\Windows\\system.ini", "system.ini"},
      {"\\\\server\\share\\x.doc", "x.doc"},
      {"C:evil.txt", ""},  // drive-relative: a colon stays in the name
      {"a:b", ""},         // alternate data stream
      {"file.txt:stream", ""},
      {"", ""},
      {".", ""},
      {"..", ""},
      {"dir\\", ""},
      {"dir\\..", ""},
      {"CON", ""},
      {"nul.txt", ""},
      {"Com1", ""},
      {"LPT9.doc", ""},
      {"aux .c", ""},
      {"COM10", "COM10"},
      {"CONSOLE.txt", "CONSOLE.txt"},
      {"trailing.", ""},
      {"trailing ", ""},
      {"a?b", ""},
      {"a*b", ""},
      {"a|b", ""},
      {"tab\there", ""},
      {".hidden", ".hidden"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.received);
    EXPECT_EQ(talk::SafeReceivedName(c.received), c.safe);
  }
  // 255 characters is the longest name accepted. One more is refused, not shortened.
  EXPECT_EQ(talk::SafeReceivedName(std::string(256, 'n')), "");
  EXPECT_EQ(talk::SafeReceivedName(std::string(255, 'n')), std::string(255, 'n'));
}

// Unlike a received file name, a nickname is repaired. "..\..\Windows" first becomes
// ".._.._Windows" and then loses its leading dots, giving "_.._Windows". A nickname made only of
// dots leaves nothing, so the fallback is used.
TEST(ReceivedNames, NicknameFolderStaysInside) {
  struct Case {
    const char* nick;
    const char* folder;
  } cases[] = {
      {"Fragger", "Fragger"},
      {"..", "member 7"},
      {"..\\..\\Windows", "_.._Windows"},
      {"../etc", "_etc"},
      {"C:\\x", "C__x"},
      {"a:b", "a_b"},
      {" spaced. ", "spaced"},
      {"nul", "_nul"},
      {"COM3.x", "_COM3.x"},
      {"", "member 7"},
      {"...", "member 7"},
      {"who?*", "who__"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nick);
    const std::string folder = talk::SafeFolderName(c.nick, "member 7");
    EXPECT_EQ(folder, c.folder);
    // Checked for each row besides the exact text, so a row added later with a wrong expectation
    // still cannot let a separator through.
    EXPECT_EQ(folder.find_first_of("\\/:"), std::string::npos);
    EXPECT_NE(folder, "..");
  }
}

TEST(ReceivedNames, ExistingFilesAreKept) {
  std::set<std::string> there = {"a.txt", "a (2).txt", "noext", "archive.tar.gz"};
  auto taken = [&](const std::string& n) { return there.count(n) != 0; };
  EXPECT_EQ(talk::FreeName("new.txt", taken), "new.txt");
  // The plain name and number 2 are both taken, so the count goes on to 3. The number goes before
  // the last dot only, as the archive.tar.gz case shows, and at the end when there is no dot.
  EXPECT_EQ(talk::FreeName("a.txt", taken), "a (3).txt");
  EXPECT_EQ(talk::FreeName("noext", taken), "noext (2)");
  EXPECT_EQ(talk::FreeName("archive.tar.gz", taken), "archive.tar (2).gz");
  // With every name taken the search must stop at the limit and return an empty name, which the
  // caller has to treat as a failure.
  EXPECT_EQ(talk::FreeName("x", [](const std::string&) { return true; }, 5), "");
  // The two must differ, or an unfinished file would already carry its final name.
  EXPECT_NE(talk::PartName("a.txt"), "a.txt");
}

// ---- Saved lists ----

TEST(ListFile, RoundTrips) {
  const std::vector<std::string> paths = {"c:\\a\\one.txt", "c:\\b\\two.bin"};
  const auto kfl = talk::ListFileBytes(true, "my files", paths);
  // The fixed header and two lines of 12 characters plus CR LF each, 1536 bytes together.
  ASSERT_EQ(kfl.size(), 1508 + 14 + 14u);
  // 257 is 0x0101, which is stored little-endian as 1, 1, 0, 0.
  EXPECT_EQ(std::string(kfl.begin(), kfl.begin() + 4), std::string("\1\1\0\0", 4));
  auto back = talk::ReadListFile(kfl.data(), kfl.size(), true);
  EXPECT_TRUE(back.header);
  EXPECT_FALSE(back.badMagic);
  EXPECT_EQ(back.description, "my files");
  EXPECT_EQ(back.paths, paths);

  const auto txt = talk::ListFileBytes(false, "ignored", paths);
  // The text form has no place for the description, so it is not written.
  EXPECT_EQ(std::string(txt.begin(), txt.end()), "c:\\a\\one.txt\r\nc:\\b\\two.bin\r\n");
  back = talk::ReadListFile(txt.data(), txt.size(), false);
  EXPECT_FALSE(back.header);
  EXPECT_EQ(back.paths, paths);
}

TEST(ListFile, ReadTable) {
  // 4 + 4 + 1500 = 1508 bytes, exactly one full header.
  const std::string header = std::string("\1\1\0\0", 4) + "desc" + std::string(1500, '\0');
  // A failed header check restarts nothing: the text is read from byte 0, so the first path of the
  // bad-magic row survives whole. In the cut-header row the magic's own bytes lie below 0x20,
  // which makes its only line no path, and the result is empty.
  struct Case {
    const char* name;
    std::string bytes;
    bool expectHeader, header, badMagic;
    std::vector<std::string> paths;
  } cases[] = {
      {"LF only", "a\nb\n", false, false, false, {"a", "b"}},
      {"no final line end", "a\r\nb", false, false, false, {"a", "b"}},
      {"blank lines dropped", "\r\n\r\na\r\n\n\n", false, false, false, {"a"}},
      {"CR only", "a\rb\r", false, false, false, {"a", "b"}},
      {"over-long line dropped whole", std::string(300, 'x') + "\r\nok\r\n", false, false, false, {"ok"}},
      {"longest line kept", std::string(299, 'y') + "\r\n", false, false, false, {std::string(299, 'y')}},
      {"control character: not a path", std::string("a\0b\r\nok\r\n", 8), false, false, false, {"ok"}},
      {"bad magic read as text", "c:\\x.txt\r\n", true, false, true, {"c:\\x.txt"}},
      {"magic but cut header read as text", std::string("\1\1\0\0abc", 7), true, false, true, {}},
      {"header only", header, true, true, false, {}},
      {"header then lines", header + "p\r\n", true, true, false, {"p"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Sized exactly, so that looking for the LF after a final CR cannot pass the end unnoticed.
    std::vector<uint8_t> exact(c.bytes.begin(), c.bytes.end());
    const auto list = talk::ReadListFile(exact.data(), exact.size(), c.expectHeader);
    EXPECT_EQ(list.header, c.header);
    EXPECT_EQ(list.badMagic, c.badMagic);
    EXPECT_EQ(list.paths, c.paths);
  }
}

TEST(ListFile, DescriptionFillingItsField) {
  // Fills the 1504 bytes after the magic without any NUL. The description is cut to 1498
  // characters, yet the lines must still start at byte 1508 and not where the cut fell.
  std::string bytes = std::string("\1\1\0\0", 4) + std::string(1504, 'D') + "p\r\n";
  std::vector<uint8_t> exact(bytes.begin(), bytes.end());
  const auto list = talk::ReadListFile(exact.data(), exact.size(), true);
  EXPECT_EQ(list.description.size(), talk::kMaxDescription);
  EXPECT_EQ(list.paths, std::vector<std::string>{"p"});
}

// ---- Counters ----

TEST(Counters, SkipTakesTheFileOutOfTheTotals) {
  talk::Counters c;
  c.totalBytes = 10000;
  c.fileCount = 3;
  c.fileIndex = 2;
  c.allDone = 3000;  // the first file
  c.NextFile(5000);
  ASSERT_TRUE(c.Take(2040));
  // Before this, allDone is 3000 + 2040 = 5040. Skipping takes 5000 off the total and the 2040 off
  // what is done, and the file count drops from 3 to 2.
  c.Skip();
  EXPECT_EQ(c.totalBytes, 5000u);
  EXPECT_EQ(c.allDone, 3000u);
  EXPECT_EQ(c.fileCount, 2u);
  const auto d = talk::Display(c, 0);
  EXPECT_EQ(d.filesLeft, "0 Files");
  // 5000 - 3000 = 2000 bytes remain, and 2000 / 1024 = 1.95.
  EXPECT_EQ(d.bytesLeft, "1.95KB");
}

TEST(Counters, NeverPastTheAnnouncedSize) {
  talk::Counters c;
  // Two full blocks of 2040 and a single byte.
  c.totalBytes = 4081;
  c.NextFile(4081);
  EXPECT_TRUE(c.Take(2040));
  EXPECT_TRUE(c.Take(2040));
  // Refused whole, with nothing counted, which is why the one byte that does fit is still accepted
  // afterwards.
  EXPECT_FALSE(c.Take(2));
  EXPECT_EQ(c.fileDone, 4080u);
  EXPECT_TRUE(c.Take(1));
  EXPECT_FALSE(c.Take(1));
  EXPECT_EQ(c.allDone, 4081u);
}

TEST(Counters, DisplayTexts) {
  // The rate is bytes done per second: 5120 bytes in 2 s are 2560, shown as 2.50KB. In the last
  // row the percentage must be worked out in more than 32 bits, because 4294967295 * 100 does not
  // fit.
  struct Case {
    uint32_t total, fileSize, done, elapsedMs;
    const char* rate;
    int filePercent, allPercent;
  } cases[] = {
      {10240, 10240, 5120, 999, "0.00KB/sec", 50, 50},   // nothing in the first second
      {10240, 10240, 5120, 2000, "2.50KB/sec", 50, 50},
      {0, 0, 0, 5000, "0.00KB/sec", 0, 0},               // an empty transfer
      {50, 50, 25, 1000, "0.02KB/sec", 50, 50},          // under 100 bytes: no division by 0
      {4294967295u, 4294967295u, 4294967295u, 1000, "4194304.00KB/sec", 100, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.elapsedMs);
    talk::Counters n;
    n.totalBytes = c.total;
    n.fileCount = 4;
    n.fileIndex = 1;
    n.NextFile(c.fileSize);
    // The empty transfer takes 0 bytes of a 0-byte file, which has to be accepted.
    ASSERT_TRUE(n.Take(c.done));
    const auto d = talk::Display(n, c.elapsedMs);
    EXPECT_EQ(d.rate, c.rate);
    EXPECT_EQ(d.filePercent, c.filePercent);
    EXPECT_EQ(d.allPercent, c.allPercent);
    EXPECT_EQ(d.fileIndex, "1/4");
    EXPECT_EQ(d.filesLeft, "3 Files");
  }
}

TEST(Pacing, ThrottleShowsBoundariesAlways) {
  talk::DisplayThrottle t(100);
  EXPECT_TRUE(t.Due(1000, false));  // the first figure
  EXPECT_FALSE(t.Due(1050, false));
  EXPECT_TRUE(t.Due(1060, true));   // end of a file
  // The boundary at 1060 restarted the period: 1159 is 99 ms later and too early, 1160 is the full
  // 100.
  EXPECT_FALSE(t.Due(1159, false));
  EXPECT_TRUE(t.Due(1160, false));
  // As an unsigned 32-bit difference 5 - 1160 is 4294966141, far more than the period, so a wrap
  // leads to a repaint and not to a frozen display.
  EXPECT_TRUE(t.Due(5, false));     // the tick count wrapped
}

TEST(Pacing, SendWindow) {
  talk::SendWindow w(3);
  EXPECT_FALSE(w.Acked());  // nothing outstanding: a peer out of step
  w.Sent(false);
  w.Sent(false);
  EXPECT_TRUE(w.MaySend());
  w.Sent(false);
  EXPECT_FALSE(w.MaySend());
  EXPECT_TRUE(w.Acked());
  EXPECT_TRUE(w.MaySend());
  // Two blocks were still in flight, so this one makes three.
  w.Sent(true);
  EXPECT_FALSE(w.MaySend());  // nothing after the last block
  EXPECT_EQ(w.InFlight(), 3u);
  // Clears both the count and the mark of the last block; without that no block of the next file
  // could go out.
  w.NewFile();
  EXPECT_TRUE(w.MaySend());
  // One block at a time still works: the window only bounds from above.
  talk::SendWindow one(1);
  one.Sent(false);
  EXPECT_FALSE(one.MaySend());
  EXPECT_TRUE(one.Acked());
  EXPECT_TRUE(one.MaySend());
}

}  // namespace
