// The ad banner's rotation: the order of the ads, where a round ends, what a missing
// information file or an empty link does, and which links may be opened.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "client/adrotation.h"

namespace {

// Ads in a folder: the numbers whose bitmap loads and the information files present.
struct Folder : kav::AdSource {
  std::set<int> bitmaps;
  std::map<int, std::vector<uint8_t>> infos;
  std::vector<int> loads;  // every bitmap load tried, in order
  int shown = -1;          // the bitmap the banner holds, -1 none

  bool LoadBitmap(int n) override {
    loads.push_back(n);
    shown = bitmaps.count(n) ? n : -1;
    return shown >= 0;
  }
  bool ReadInfo(int n, std::vector<uint8_t>* bytes) override {
    auto it = infos.find(n);
    if (it == infos.end()) return false;
    *bytes = it->second;
    return true;
  }
  void Add(int n, const char* link = "http://example.org/") {
    bitmaps.insert(n);
    infos[n] = kav::BuildAdInfo(link, ("[Ad " + std::to_string(n) + "]").c_str());
  }
};

std::vector<int> Steps(kav::AdRotation& r, Folder& f, int count) {
  std::vector<int> out;
  for (int i = 0; i < count; ++i) out.push_back(r.Rotate() ? f.shown : -1);
  return out;
}

TEST(AdRotation, ShowsInOrderAndAGapEndsTheRound) {
  struct Case {
    const char* what;
    std::set<int> present;
    std::vector<int> want;
  } cases[] = {
      {"three ads", {0, 1, 2}, {0, 1, 2, 0, 1, 2, 0}},
      {"one ad", {0}, {0, 0, 0}},
      {"gap after 1: ad 3 is never shown", {0, 1, 3}, {0, 1, 0, 1, 0}},
      {"no ads: nothing changes", {}, {-1, -1, -1}},
      {"no ad 0: nothing ever shows", {1, 2}, {-1, -1, -1}},
  };
  for (const Case& c : cases) {
    Folder f;
    for (int n : c.present) f.Add(n);
    kav::AdRotation r(&f);
    EXPECT_EQ(Steps(r, f, static_cast<int>(c.want.size())), c.want) << c.what;
  }
}

TEST(AdRotation, NothingLoadableRetriesAdZeroEachTick) {
  Folder f;
  kav::AdRotation r(&f);
  EXPECT_FALSE(r.Rotate());
  EXPECT_FALSE(r.Rotate());
  EXPECT_EQ(f.loads, (std::vector<int>{0, 0}));
  EXPECT_EQ(r.next(), 0);
}

TEST(AdRotation, RemovedAdEndsTheRoundAtOnce) {
  Folder f;
  f.Add(0), f.Add(1), f.Add(2);
  kav::AdRotation r(&f);
  ASSERT_TRUE(r.Rotate());  // ad 0 shown
  f.bitmaps.erase(1);
  EXPECT_EQ(Steps(r, f, 2), (std::vector<int>{0, 0}));
}

TEST(AdRotation, InformationFileDecidesLinkAndText) {
  Folder f;
  f.Add(0, "http://zero.example/");
  f.bitmaps.insert(1);  // a bitmap without information: keeps ad 0's link and text
  f.Add(2, "");         // an empty link: not loadable, so the round ends
  kav::AdRotation r(&f);
  ASSERT_TRUE(r.Rotate());
  ASSERT_TRUE(r.Rotate());
  EXPECT_EQ(f.shown, 1);
  EXPECT_EQ(r.current().link, "http://zero.example/");
  EXPECT_EQ(r.current().text, "[Ad 0]");
  ASSERT_TRUE(r.Rotate());
  EXPECT_EQ(f.shown, 0);
}

TEST(AdRotation, GameStatusHoldsTheBanner) {
  struct Case {
    uint16_t status;
    bool rotates;
  } cases[] = {{100, true}, {300, true}, {400, true}, {500, true}, {599, true},
               {600, false}, {605, false}, {630, false}};
  for (const Case& c : cases) EXPECT_EQ(kav::AdRotation::TickRotates(c.status), c.rotates) << c.status;
}

TEST(AdInfo, RecordLayoutAndUntrustedFiles) {
  const auto rec = kav::BuildAdInfo("http://a/", "[T]\r\nline");
  ASSERT_EQ(rec.size(), 3260u);
  EXPECT_STREQ(reinterpret_cast<const char*>(rec.data()), "http://a/");
  EXPECT_STREQ(reinterpret_cast<const char*>(rec.data() + 260), "[T]\r\nline");
  // Over-long fields are cut within their widths on write and on read.
  const std::string longLink(400, 'l');
  const auto cut = kav::BuildAdInfo(longLink.c_str(), nullptr);
  EXPECT_EQ(kav::ReadAdInfo(cut.data(), cut.size()).link.size(), 259u);
  std::vector<uint8_t> noTerminators(3260, 'x');
  const auto info = kav::ReadAdInfo(noTerminators.data(), noTerminators.size());
  EXPECT_EQ(info.link.size(), 260u);
  EXPECT_EQ(info.text.size(), 3000u);
  // A short file: what is there.
  const auto part = kav::ReadAdInfo(rec.data(), 265);
  EXPECT_EQ(part.link, "http://a/");
  EXPECT_EQ(part.text, "[T]\r\n");
  EXPECT_EQ(kav::AdBalloonText({"http://a/", "[T]"}), "[T]\n\n(http://a/)\n\nClick Now To Jump Here");
  EXPECT_EQ(kav::AdPath("C:\\kav", 7), "C:\\kav\\ads\\ad007.ad");
}

TEST(AdInfo, OnlyWebLinksOpen) {
  struct Case {
    const char* link;
    bool opens;
  } cases[] = {
      {"http://example.org/", true},
      {"HTTPS://example.org/x?y=1", true},
      {"http://", false},
      {"file:///C:/Windows/system32/calc.exe", false},
      {"C:\\Windows\\system32\\cmd.exe", false},
      {"calc.exe", false},
      {"javascript:alert(1)", false},
      {"mailto:a@b", false},
      {"http://a\" /c calc", false},
      {"http://a b", false},
      {"http://a\r\nb", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(kav::AdLinkOpens(c.link), c.opens) << c.link;
}

TEST(AdInfo, BuiltInEntriesAreWellFormed) {
  for (const kav::AdEntry& e : kav::kBuiltInAdEntries) {
    EXPECT_TRUE(kav::AdLinkOpens(e.link)) << e.link;
    EXPECT_EQ(e.text[0], '[') << e.text;
  }
}

}  // namespace
