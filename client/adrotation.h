// The ad banner's rotation without the platform: the information files, the order in which
// numbered ads are shown, the balloon text and which links may be opened. The main window
// supplies the bitmaps and the files through AdSource.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kav {

constexpr size_t kAdLinkSize = 260;
constexpr size_t kAdTextSize = 3000;
constexpr size_t kAdInfoSize = kAdLinkSize + kAdTextSize;  // ads\adNNN.adi
constexpr int kBuiltInAds = 6;
// Game statuses (600 and up) hold the banner still.
constexpr uint16_t kFirstGameStatus = 600;

struct AdEntry {
  const char* link;
  const char* text;
};
// The entries whose information files the client writes at every start, numbers 0 to 5.
extern const AdEntry kBuiltInAdEntries[kBuiltInAds];

// "ads\adNNN.ad" below `folder`; the information file is the same path followed by "i".
std::string AdPath(const std::string& folder, int number);

// An information record: link at 0, text at 260, each cut to fit its field with its
// terminator, every other byte zero.
std::vector<uint8_t> BuildAdInfo(const char* link, const char* text);

struct AdInfo {
  std::string link, text;
};
// A record read from a file: each field up to its terminator or the end of its field; bytes
// missing from a short file count as zero.
AdInfo ReadAdInfo(const uint8_t* data, size_t size);

// "%s\n\n(%s)\n\nClick Now To Jump Here" with text and link.
std::string AdBalloonText(const AdInfo& info);

// Only web addresses are opened: "http:" or "https:" in any letter case, and nothing in them
// that the shell could take for a second argument or a command line (controls, quotes).
bool AdLinkOpens(const std::string& link);

class AdSource {
 public:
  virtual ~AdSource() = default;
  // Replaces the shown bitmap by ad `number`'s; false when it cannot be loaded (the banner
  // then has none).
  virtual bool LoadBitmap(int number) = 0;
  // The ad's information file, whole; false when it cannot be opened.
  virtual bool ReadInfo(int number, std::vector<uint8_t>* bytes) = 0;
};

class AdRotation {
 public:
  explicit AdRotation(AdSource* source) : source_(source) {}

  // Shows the next ad that can be loaded: the ads go 0, 1, 2 … up to the first that cannot
  // be loaded, then from 0 again. False when none can (nothing changed, nothing to repaint).
  bool Rotate();
  // The ad a timer tick should show: a game in play holds the banner.
  static bool TickRotates(uint16_t status) { return status < kFirstGameStatus; }

  int next() const { return next_; }
  const AdInfo& current() const { return info_; }

 private:
  // A bitmap without an information file keeps the previous ad's link and text; an ad with
  // an empty link counts as not loadable.
  bool Load(int number);

  AdSource* source_;
  int next_ = 0;
  AdInfo info_;
};

}  // namespace kav
