// Away-text files (what the editor shows from any file, what it writes) and the news text
// read in chunks from a file of any size or content.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "roster/awaytext.h"

namespace {

// Copies by length, so zero bytes inside the string are carried over.
std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

TEST(AwayFile, KindsNameTheirFileAndCaption) {
  EXPECT_STREQ(rollo::AwayFileOf(400), ".\\data\\away.msg");
  EXPECT_STREQ(rollo::AwayFileOf(500), ".\\data\\na.msg");
  EXPECT_STREQ(rollo::AwayCaptionOf(400), "KAV - Set Away Message");
  EXPECT_STREQ(rollo::AwayCaptionOf(500), "KAV - Set N/A Message");
  // Only exact kinds match: 401 is not taken for 400.
  for (uint16_t kind : {0, 100, 300, 401, 600}) {
    EXPECT_EQ(rollo::AwayFileOf(kind), nullptr) << kind;
    EXPECT_EQ(rollo::AwayCaptionOf(kind), nullptr) << kind;
  }
}

TEST(AwayFile, TextShownFromAnyFile) {
  struct Case {
    const char* what;
    std::string file;
    std::string shown;
  } cases[] = {
      {"empty", "", ""},
      {"short, as written", std::string("back soon") + std::string(241, '\0'), "back soon"},
      {"truncated, no padding", "gone", "gone"},
      {"full 250 without an end", std::string(250, 'x'), std::string(250, 'x')},
      {"oversized: first 250 only", std::string(300, 'y'), std::string(250, 'y')},
      {"binary: up to the first zero", std::string("a\x01\xff\0zzz", 7), "a\x01\xff"},
      {"zero beyond 250 is not looked for", std::string(260, 'q') + std::string(1, '\0'), std::string(250, 'q')},
  };
  for (const auto& c : cases) {
    // For the empty case data() may be null; the null check and a zero-length search both give an
    // empty text.
    const auto bytes = Bytes(c.file);
    EXPECT_EQ(rollo::AwayTextOf(bytes.data(), bytes.size()), c.shown) << c.what;
  }
  // Null is checked before the size is used, so the claimed 10 bytes are never read.
  EXPECT_EQ(rollo::AwayTextOf(nullptr, 10), "");
}

TEST(AwayFile, WrittenAsExactly250Bytes) {
  struct Case {
    std::string text;
    // How many leading characters survive: up to the first zero, 249 at most. "ab\0cd" is 5 long
    // and keeps 2.
    size_t kept;
  } cases[] = {{"hello", 5}, {"", 0}, {std::string(249, 'z'), 249}, {std::string(250, 'z'), 249},
               {std::string(4000, 'z'), 249}, {std::string("ab\0cd", 5), 2}};
  for (const auto& c : cases) {
    const auto file = rollo::AwayFileBytes(c.text);
    ASSERT_EQ(file.size(), 250u) << c.text.size();
    EXPECT_EQ(std::string(file.begin(), file.begin() + c.kept), c.text.substr(0, c.kept));
    for (size_t i = c.kept; i < file.size(); ++i) ASSERT_EQ(file[i], 0) << c.text.size() << " at " << i;
    // Read back, the text is what was kept.
    EXPECT_EQ(rollo::AwayTextOf(file.data(), file.size()), c.text.substr(0, c.kept));
  }
}

// A file served to ReadNews in reads of at most the size asked.
struct FakeNews {
  std::string bytes;
  // Never passes bytes.size(), so the subtraction in Read cannot wrap; at the end it gives 0,
  // which stops ReadNews.
  size_t at = 0;
  std::vector<size_t> reads;
  size_t Read(uint8_t* buf, size_t max) {
    size_t n = bytes.size() - at;
    if (n > max) n = max;
    memcpy(buf, bytes.data() + at, n);
    at += n;
    reads.push_back(n);
    return n;
  }
};

// Captured by reference, so the caller can check `at` and `reads` afterwards.
std::string ReadAll(FakeNews& f) {
  return rollo::ReadNews([&f](uint8_t* buf, size_t max) { return f.Read(buf, max); });
}

TEST(News, ReadInChunksOf1000UntilNothingComes) {
  FakeNews f;
  // 1000 is not a multiple of 26, so a repeated or swapped full chunk would break the pattern and
  // be noticed.
  for (int i = 0; i < 2500; ++i) f.bytes.push_back(static_cast<char>('a' + i % 26));
  EXPECT_EQ(ReadAll(f), f.bytes);
  // The short read of 500 does not end the loop; only the read of 0 does.
  EXPECT_EQ(f.reads, (std::vector<size_t>{1000, 1000, 500, 0}));
}

TEST(News, LineBreaksAndEmptyFileShownAsTheyAre) {
  FakeNews f;
  f.bytes = "Line one\r\nLine two\r\n";
  EXPECT_EQ(ReadAll(f), f.bytes);
  FakeNews empty;
  EXPECT_EQ(ReadAll(empty), "");
}

TEST(News, ZeroBytesEndOnlyTheirChunk) {
  FakeNews f;
  // 10 + 1 + 989 bytes fill the first chunk exactly, so "tail" opens the second. The 989 after the
  // zero are dropped.
  f.bytes = std::string(10, 'a') + std::string(1, '\0') + std::string(989, 'b') + "tail";
  EXPECT_EQ(ReadAll(f), std::string(10, 'a') + "tail");
}

TEST(News, HugeFileIsCutAtTheBound) {
  FakeNews f;
  f.bytes = std::string(rollo::kNewsMaxBytes * 3, 'n');
  EXPECT_EQ(ReadAll(f).size(), rollo::kNewsMaxBytes);
  // The last request shrinks to what is left, 536 bytes after 65 chunks of 1000, so the reader
  // stops exactly at the bound.
  EXPECT_EQ(f.at, rollo::kNewsMaxBytes);
}

TEST(News, AReaderThatOverstatesIsNotBelieved) {
  // A read reporting more than it was asked for never reaches past the chunk.
  size_t calls = 0;
  const std::string text = rollo::ReadNews([&calls](uint8_t* buf, size_t max) -> size_t {
    if (calls++ > 0) return 0;
    memset(buf, 'o', max);
    // Claims 1500 for a chunk of 1000. ReadNews clamps this to what it asked for; otherwise its
    // search and append would run past the buffer.
    return max + 500;
  });
  EXPECT_EQ(text, std::string(1000, 'o'));
}

}  // namespace
