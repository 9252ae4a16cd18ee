// Reading "q2serv.txt": entries, skipped lines and the line count.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scanner/q2list.h"

namespace scout {
namespace {

ByteSource Bytes(const std::string& text) {
  // The position is shared, so copies of the returned function continue from the same place
  // instead of each starting over.
  auto at = std::make_shared<size_t>(0);
  // The cast keeps a byte of FF at 255. As a signed char it would be -1, which means the end of
  // the input.
  return [text, at]() { return *at < text.size() ? static_cast<unsigned char>(text[(*at)++]) : -1; };
}

// Renders each entry as host#port, so a whole list compares as plain strings; "a:1" becomes "a#1"
// and a missing port shows as 0.
std::vector<std::string> Entries(const std::string& text) {
  ServerListReader reader(Bytes(text));
  std::vector<std::string> out;
  ListEntry e;
  while (reader.Next(&e)) out.push_back(e.host + "#" + std::to_string(e.port));
  return out;
}

TEST(ServerList, Table) {
  using V = std::vector<std::string>;
  // The two sides of the host length limit: 99 characters are accepted, 100 are not.
  const std::string host99(99, 'h'), host100(100, 'h');
  struct Case {
    const char* why;
    std::string text;
    V expected;
  } cases[] = {
      {"host and port, CR LF", "q2.example.net:27911\r\n", V{"q2.example.net#27911"}},
      {"no port", "10.1.2.3\r\n", V{"10.1.2.3#0"}},
      {"port 0 and negative mean the default", "a:0\r\nb:-3\r\n", V{"a#0", "b#0"}},
      {"empty port", "a:\r\n", V{"a#0"}},
      {"last line without an end is not read", "a:1\r\nb:2", V{"a#1"}},
      {"lone LF and lone CR end lines too", "a:1\nb:2\rc:3\r\n", V{"a#1", "b#2", "c#3"}},
      {"empty lines are passed over", "\r\n\r\na\r\n", V{"a#0"}},
      {"port out of range is skipped", "a:65536\r\nb:65535\r\n", V{"b#65535"}},
      {"huge port does not overflow", "a:99999999999999999999\r\nb\r\n", V{"b#0"}},
      {"junk after the port", "a:12x\r\na:1:2\r\nb:7 \r\n", V{"b#7"}},
      {"not a host", "a b\r\n/etc/passwd\r\n\"x\"\r\nok-host_1.net\r\n", V{"ok-host_1.net#0"}},
      {"99 characters fit, 100 do not", host100 + "\r\n" + host99 + "\r\n", V{host99 + "#0"}},
      {"a very long line is skipped whole", std::string(5000, 'x') + ":1\r\nb\r\n", V{"b#0"}},
      {"sign without digits", "a:-\r\nb:+5\r\n", V{"b#5"}},
      {"empty file", "", V{}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.expected, Entries(c.text)) << c.why;
}

// A scan asks exactly the surveyed entries (the bar's 100 %), and every line it passes over
// but an empty one is named, so a member can mend the file.
TEST(ServerList, SurveyCountsEntriesAndNamesWhatItSkips) {
  // Seven lines: 1 and 6 are entries, 2 is empty, and 3, 4, 5 and 7 are skipped.
  const ListSurvey s = SurveyList(Bytes("a:1\r\n\r\nnot a host\r\n" + std::string(600, 'x') + "\r\nb\tc\r\nd:2\r\nlast:3"));
  EXPECT_EQ(2u, s.entries);
  ASSERT_EQ(4u, s.skippedCount);
  // Asserted rather than expected, since the checks below index into the vector.
  ASSERT_EQ(4u, s.skipped.size());
  EXPECT_EQ(3u, s.skipped[0].number);
  EXPECT_EQ("not a host", s.skipped[0].text);
  EXPECT_EQ(SkippedLine::kTooLong, s.skipped[1].why);
  EXPECT_EQ("b?c", s.skipped[2].text) << "control characters are not shown as they are";
  EXPECT_EQ(7u, s.skipped[3].number);
  // "last:3" is well formed and is skipped only because nothing ends its line.
  EXPECT_EQ(SkippedLine::kNoLineEnd, s.skipped[3].why);
  const std::string text = DescribeSkipped(s);
  EXPECT_NE(std::string::npos, text.find("4 lines of q2serv.txt were skipped")) << text;
  EXPECT_NE(std::string::npos, text.find("Line 3: \"not a host\" is not a server")) << text;
  EXPECT_NE(std::string::npos, text.find("Line 7: \"last:3\" has no line end")) << text;
  // An empty line alone is no reason for a message, so the description stays empty.
  EXPECT_EQ("", DescribeSkipped(SurveyList(Bytes("a\r\n\r\n"))));
}

TEST(ServerList, SurveyReportsTheFirstLinesAndCountsTheRest) {
  std::string text;
  for (int i = 0; i < 25; ++i) text += "bad line\r\n";
  const ListSurvey s = SurveyList(Bytes(text));
  EXPECT_EQ(25u, s.skippedCount);
  // The count covers all 25 lines while the stored ones stop at the limit. The message gives the
  // difference: 25 less 10 stored leaves 15 more.
  EXPECT_EQ(ListSurvey::kReportedMax, s.skipped.size());
  EXPECT_NE(std::string::npos, DescribeSkipped(s).find("... and 15 more.")) << DescribeSkipped(s);
}

}  // namespace
}  // namespace scout
