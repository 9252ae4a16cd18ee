// The communication log window's lists without the window: which entries each tab shows and
// in what order, and what Delete and Clear leave in the rewritten file.
#include <gtest/gtest.h>

#include <string>

#include "roster/logview.h"

namespace {

using rollo::LogView;

// A log file from (direction, text, time) triples, oldest first; texts written with their NUL.
struct Msg {
  bool outgoing;
  // Held without its NUL; File counts one in when it builds the record.
  std::string text;
  uint64_t time;
};
// Joins the records in the order given, as a log grows. size() + 1 takes in the NUL that c_str()
// supplies, so "in1" is stored with length 4.
std::vector<uint8_t> File(const std::vector<Msg>& msgs) {
  std::vector<uint8_t> out;
  for (const Msg& m : msgs) {
    const auto r = rollo::BuildLogRecord(m.text.c_str(), static_cast<long>(m.text.size() + 1), m.outgoing, m.time);
    out.insert(out.end(), r.begin(), r.end());
  }
  return out;
}

// Follows the path the window takes: rows give keys, keys give entries. The keys come straight
// from Rows, so Entry is dereferenced without a check. c_str() stops at the stored NUL, which lets
// the result be compared with plain literals.
std::vector<std::string> Texts(const LogView& v, rollo::LogTab tab) {
  std::vector<std::string> out;
  for (int key : v.Rows(tab)) out.push_back(v.Entry(key)->text.c_str());
  return out;
}

// Texts in file order, oldest first, which is the reverse of what Texts returns for the dialog
// tab.
std::vector<std::string> FileTexts(const std::vector<uint8_t>& bytes) {
  std::vector<std::string> out;
  for (const auto& e : rollo::ParseLogFile(bytes.data(), bytes.size())) out.push_back(e.text.c_str());
  return out;
}

// Loading puts these in slots 0 to 3 in this order. The dialog tab then shows them as row 0 out2,
// row 1 in2, row 2 out1, row 3 in1; the row numbers in the tests below count that way.
const std::vector<Msg> kTalk = {{false, "in1", 100}, {true, "out1", 200}, {false, "in2", 300}, {true, "out2", 400}};

TEST(LogView, TabsShowTheirDirectionNewestFirst) {
  LogView v;
  const auto bytes = File(kTalk);
  v.Load(bytes.data(), bytes.size());
  EXPECT_EQ(Texts(v, rollo::kTabIncoming), (std::vector<std::string>{"in2", "in1"}));
  EXPECT_EQ(Texts(v, rollo::kTabOutgoing), (std::vector<std::string>{"out2", "out1"}));
  EXPECT_EQ(Texts(v, rollo::kTabDialog), (std::vector<std::string>{"out2", "in2", "out1", "in1"}));
  LogView empty;
  // A null pointer with length 0 has to be accepted: the data() of an empty vector may be null,
  // and that is what a contact without a log hands over.
  empty.Load(nullptr, 0);
  for (int t = 0; t < rollo::kLogTabs; ++t) EXPECT_TRUE(empty.Rows(static_cast<rollo::LogTab>(t)).empty());
}

TEST(LogView, DeleteAndClearRewriteOnlyWhatIsLeft) {
  struct Case {
    const char* what;
    rollo::LogTab tab;
    std::vector<size_t> rows;  // empty: Clear
    // Texts expected in the rewritten file, oldest first.
    std::vector<std::string> file;
  } cases[] = {
      {"clear outgoing keeps incoming", rollo::kTabOutgoing, {}, {"in1", "in2"}},
      {"clear incoming keeps outgoing", rollo::kTabIncoming, {}, {"out1", "out2"}},
      {"clear dialog empties the log", rollo::kTabDialog, {}, {}},
      {"delete the newest incoming", rollo::kTabIncoming, {0}, {"in1", "out1", "out2"}},
      {"delete two rows of the dialog", rollo::kTabDialog, {1, 3}, {"out1", "out2"}},
      {"rows beyond the list are ignored", rollo::kTabOutgoing, {1, 7}, {"in1", "in2", "out2"}},
  };
  // The row numbers all refer to the list as it stood before the call. Rows 1 and 3 of the dialog
  // are in2 and in1, which leaves out1 and out2. If row 1 went first and the rows were then
  // counted anew, row 3 would no longer exist and in1 would stay.
  for (const Case& c : cases) {
    LogView v;
    const auto bytes = File(kTalk);
    v.Load(bytes.data(), bytes.size());
    if (c.rows.empty())
      v.Clear(c.tab);
    else
      v.DeleteRows(c.tab, c.rows);
    EXPECT_EQ(FileTexts(v.FileBytes()), c.file) << c.what;
    // Every list agrees with the file.
    EXPECT_EQ(v.Rows(rollo::kTabDialog).size(), c.file.size()) << c.what;
  }
}

TEST(LogView, RewriteKeepsTimesAndDirectionsExactly) {
  LogView v;
  // The first time has bits set in both 32-bit halves, so losing or swapping a half would show.
  // The second text is empty and its record holds just the NUL.
  const auto bytes = File({{false, "x", 0x01D9ABCDEF012345ull}, {true, "", 7}, {false, "gone", 8}});
  v.Load(bytes.data(), bytes.size());
  // Row 0 of the incoming tab is the newest incoming entry, "gone", although it stands last in the
  // file.
  v.DeleteRows(rollo::kTabIncoming, {0});
  const auto back = rollo::ParseLogFile(v.FileBytes().data(), v.FileBytes().size());
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].time, 0x01D9ABCDEF012345ull);
  EXPECT_FALSE(back[0].outgoing);
  EXPECT_EQ(back[0].text, std::string("x", 2));  // length 2: the character and its NUL
  EXPECT_EQ(back[1].time, 7u);
  EXPECT_TRUE(back[1].outgoing);
}

TEST(LogView, DamagedFileShowsWhatCameBeforeTheDamage) {
  auto bytes = File(kTalk);
  auto tooLong = rollo::BuildLogRecord("x", 1, false, 0);
  // The length is stored low byte first: 0xF9 + 0x07 * 256 = 249 + 1792.
  tooLong[0] = 0xF9, tooLong[1] = 0x07;  // 2041
  // The size of the first two records is also the offset at which the third begins, so the bad
  // record lands between out1 and in2.
  const size_t firstTwo = File({kTalk[0], kTalk[1]}).size();
  bytes.insert(bytes.begin() + static_cast<long>(firstTwo), tooLong.begin(), tooLong.end());
  LogView v;
  v.Load(bytes.data(), bytes.size());
  // in2 and out2 are intact but lie behind the bad length. Reading stops there and does not look
  // for a later record to go on from.
  EXPECT_EQ(Texts(v, rollo::kTabDialog), (std::vector<std::string>{"out1", "in1"}));
  v.Clear(rollo::kTabIncoming);
  // FileBytes is built from the entries the view holds, so what lay behind the damage is not in
  // it. RemoveFromLog, tested below, works on the file's bytes instead and keeps them.
  EXPECT_EQ(FileTexts(v.FileBytes()), (std::vector<std::string>{"out1"}));
}

TEST(LogView, DescriptionIsCutToTheColumnAndTheBuffer) {
  LogView v;
  const auto bytes = File({{false, std::string(400, 'd'), 1}, {false, "short", 2}});
  v.Load(bytes.data(), bytes.size());
  // Newest first, so "short" is row 0 and the long text row 1.
  const int longKey = v.KeyAt(rollo::kTabIncoming, 1);
  // The size passed in counts the NUL: 50 gives 49 characters. However large the buffer, the text
  // ends at 299.
  EXPECT_EQ(v.Description(longKey, 1024).size(), 299u);
  EXPECT_EQ(v.Description(longKey, 50).size(), 49u);
  EXPECT_EQ(v.Description(v.KeyAt(rollo::kTabIncoming, 0), 1024), "short");
  // -1 is no entry's key, and a buffer of size 0 has no room even for the NUL; both give an empty
  // text.
  EXPECT_EQ(v.Description(-1, 100), "");
  EXPECT_EQ(v.Description(longKey, 0), "");
}

// Messages logged while the window is open arrive as the file's new bytes: they join as the
// newest, and a record still being written waits for the next look.
TEST(LogView, AppendedBytesJoinAsTheNewest) {
  const std::vector<uint8_t> first = File({kTalk[0], kTalk[1]});
  std::vector<uint8_t> more = File({kTalk[2], kTalk[3]});
  LogView v;
  // Load returns how many bytes it took. The window keeps that number as the offset of its next
  // read.
  ASSERT_EQ(first.size(), v.Load(first.data(), first.size()));
  const size_t whole = more.size();
  // Without its last 3 bytes the out2 record is incomplete. Append takes in2 alone and returns the
  // size of that record, so the caller knows where to read again.
  EXPECT_EQ(whole - File({kTalk[3]}).size(), v.Append(more.data(), whole - 3)) << "only the whole record";
  EXPECT_EQ((std::vector<std::string>{"in2", "out1", "in1"}), Texts(v, rollo::kTabDialog));
  const size_t rest = File({kTalk[3]}).size();
  // The unfinished record is handed over again from its first byte, not from where the bytes broke
  // off.
  EXPECT_EQ(rest, v.Append(more.data() + whole - rest, rest));
  EXPECT_EQ((std::vector<std::string>{"out2", "in2", "out1", "in1"}), Texts(v, rollo::kTabDialog));
  EXPECT_EQ(0u, v.Append(nullptr, 0));
}

TEST(LogView, SearchShowsOnlyMatchingEntriesOnEveryTab) {
  const std::vector<uint8_t> bytes = File({{false, "Meet at Q2DM1", 1}, {true, "ok, dm1 it is", 2}, {false, "bye", 3}});
  LogView v;
  v.Load(bytes.data(), bytes.size());
  // Letter case does not count: "dM1" is found in "Q2DM1" and in "dm1".
  v.SetSearch("dM1");
  EXPECT_EQ((std::vector<std::string>{"ok, dm1 it is", "Meet at Q2DM1"}), Texts(v, rollo::kTabDialog));
  EXPECT_EQ((std::vector<std::string>{"Meet at Q2DM1"}), Texts(v, rollo::kTabIncoming));
  v.SetSearch("nothing");
  EXPECT_TRUE(v.Rows(rollo::kTabDialog).empty());
  // An empty search text lifts the filter; the entries it hid were still held.
  v.SetSearch("");
  EXPECT_EQ(3u, v.Rows(rollo::kTabDialog).size());
}

TEST(LogView, NewEntriesFillTheFirstEmptySlot) {
  LogView v;
  const auto bytes = File(kTalk);
  v.Load(bytes.data(), bytes.size());
  v.DeleteRows(rollo::kTabDialog, {3});  // in1, slot 0
  // A LogEntry is written as direction, time, text, while Msg above has the text before the time.
  // Add returns the slot used: first the hole at 0, then, with slots 0 to 3 taken, a new one at 4.
  EXPECT_EQ(v.Add({true, 500, "new"}), 0);
  EXPECT_EQ(v.Add({true, 600, "newer"}), 4);
}

// A rewrite starts from the file as it is now, so that what another window deleted stays
// deleted and what was logged since stays logged.
TEST(LogView, RemovalAppliesToTheFileAsItIsNow) {
  struct Case {
    const char* what;
    std::vector<Msg> disk;
    std::vector<Msg> removed;
    // What RemoveFromLog returns: whether it took anything out, and so whether the file needs
    // writing.
    bool written;
    std::vector<std::string> file;
  } cases[] = {
      {"another window already deleted in2", {kTalk[0], kTalk[1], kTalk[3]}, {kTalk[1]}, true, {"in1", "out2"}},
      {"a message logged since is kept", {kTalk[0], kTalk[1], {false, "late", 500}}, {kTalk[0]}, true, {"out1", "late"}},
      {"one of two equal entries goes", {kTalk[0], kTalk[0]}, {kTalk[0]}, true, {"in1"}},
      {"same text at another time stays", {{false, "in1", 101}}, {kTalk[0]}, false, {"in1"}},
      {"all removed were gone already", {kTalk[2]}, {kTalk[0], kTalk[1]}, false, {"in2"}},
      {"nothing removed: a view that read nothing", kTalk, {}, false, {"in1", "out1", "in2", "out2"}},
  };
  // An entry matches by its time as well as its text, so in1 at 101 survives the removal of in1 at
  // 100. One removed entry takes out one record, even where two are equal.
  for (const Case& c : cases) {
    const auto disk = File(c.disk);
    std::vector<rollo::LogEntry> removed;
    // The NUL is counted in, since the text parsed from the file includes it and would not compare
    // equal without it.
    for (const Msg& m : c.removed) removed.push_back({m.outgoing, m.time, std::string(m.text.c_str(), m.text.size() + 1)});
    // Starts as a copy of the disk, so the cases that return false have a file to compare even if
    // out is left alone.
    std::vector<uint8_t> out = disk;
    EXPECT_EQ(rollo::RemoveFromLog(disk.data(), disk.size(), removed, &out), c.written) << c.what;
    EXPECT_EQ(FileTexts(out), c.file) << c.what;
  }
}

TEST(LogView, RemovalKeepsRecordsAndDamageByteForByte) {
  // A record whose text runs past its NUL and a damaged tail: both stay as they were.
  auto odd = rollo::BuildLogRecord("ab\0cd", 5, true, 9);
  auto bytes = File({kTalk[0]});
  bytes.insert(bytes.end(), odd.begin(), odd.end());
  const size_t whole = bytes.size();
  // The "g" after \x07 is no hex digit and so ends the escape; a letter from a to f there would
  // become part of the byte.
  const std::string tail = "\xF9\x07garbage past a bad length";
  bytes.insert(bytes.end(), tail.begin(), tail.end());
  LogView v;
  v.Load(bytes.data(), bytes.size());
  std::vector<rollo::LogEntry> removed;
  // The removed entries are what links the view to the file: DeleteRows fills them in and
  // RemoveFromLog looks them up in the bytes.
  ASSERT_EQ(v.DeleteRows(rollo::kTabIncoming, {0}, &removed), 1u);
  std::vector<uint8_t> out;
  ASSERT_TRUE(rollo::RemoveFromLog(bytes.data(), bytes.size(), removed, &out));
  const size_t first = File({kTalk[0]}).size();
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.end()),
            std::vector<uint8_t>(bytes.begin() + static_cast<long>(first), bytes.end()));
  EXPECT_EQ(whole - first, odd.size());
}

}  // namespace
