/*
 * Picks the numbered ad the banner shows and converts ad information records to and from bytes.
 * Rotate calls Load with the number due; Load fetches the bitmap and then the record through
 * source_, and ReadAdInfo turns the bytes into info_, which serves the balloon text and the link.
 * BuildAdInfo writes the same layout that ReadAdInfo reads, so the field offsets have to change in
 * both together.
 */
#include "client/adrotation.h"

#include <cstdio>
#include <cstring>

namespace kav {

const AdEntry kBuiltInAdEntries[kBuiltInAds] = {
    {"https://kav.example.net/", "[KAV Network]\r\nFind your friends, join their games."},
    {"https://kav.example.net/news/", "[KAV News]\r\nWhat is new on the network this week."},
    {"https://ladder.example.org/", "[Frag Ladder]\r\nClimb the weekly Quake II ladder."},
    {"https://maps.example.org/", "[Map Vault]\r\nThousands of maps for every game, free."},
    {"https://clans.example.com/", "[Clan Hall]\r\nStart a clan page in five minutes."},
    {"https://lan.example.com/", "[LAN Party Finder]\r\nMeet your team in the real world."},
};

std::string AdPath(const std::string& folder, int number) {
  char name[32];
  snprintf(name, sizeof name, "\\ads\\ad%.3d.ad", number);
  return folder + name;
}

namespace {

void PutField(std::vector<uint8_t>& out, size_t at, size_t width, const char* text) {
  if (text == nullptr) return;
  // Stops one byte short of the field, so the zero already in the buffer stays as terminator: a
  // 400-character link keeps 259 in its 260 bytes.
  size_t n = strnlen(text, width - 1);
  std::memcpy(out.data() + at, text, n);
}

std::string Field(const uint8_t* data, size_t size, size_t at, size_t width) {
  if (data == nullptr || size <= at) return std::string();
  size_t avail = size - at;
  // Unlike on writing, the full width may be text: a field without terminator gives all 260 bytes.
  // A 265-byte file leaves 5 for the text.
  if (avail > width) avail = width;
  const char* p = reinterpret_cast<const char*>(data + at);
  return std::string(p, strnlen(p, avail));
}

}  // namespace

std::vector<uint8_t> BuildAdInfo(const char* link, const char* text) {
  std::vector<uint8_t> out(kAdInfoSize, 0);
  PutField(out, 0, kAdLinkSize, link);
  PutField(out, kAdLinkSize, kAdTextSize, text);
  return out;
}

AdInfo ReadAdInfo(const uint8_t* data, size_t size) {
  AdInfo info;
  info.link = Field(data, size, 0, kAdLinkSize);
  info.text = Field(data, size, kAdLinkSize, kAdTextSize);
  return info;
}

std::string AdBalloonText(const AdInfo& info) {
  return info.text + "\n\n(" + info.link + ")\n\nClick Now To Jump Here";
}

bool AdLinkOpens(const std::string& link) {
  auto startsNoCase = [&](const char* prefix) {
    const size_t n = strlen(prefix);
    if (link.size() <= n) return false;
    for (size_t i = 0; i < n; ++i) {
      char c = link[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != prefix[i]) return false;
    }
    return true;
  };
  if (!startsNoCase("http://") && !startsNoCase("https://")) return false;
  // Taken as unsigned, since bytes from 0x80 up would compare below 0x21 where char is signed.
  for (unsigned char c : link)
    if (c < 0x21 || c == 0x7F || c == '"') return false;
  return true;
}

bool AdRotation::Load(int number) {
  if (!source_->LoadBitmap(number)) return false;
  std::vector<uint8_t> bytes;
  if (source_->ReadInfo(number, &bytes)) info_ = ReadAdInfo(bytes.data(), bytes.size());
  return !info_.link.empty();
}

bool AdRotation::Rotate() {
  // With ads 0 to 2, next_ is 3 after the third; Load(3) fails, ad 0 is shown in the same call and
  // next_ ends at 1.
  if (!Load(next_)) {
    if (next_ == 0) return false;
    next_ = 0;
    if (!Load(0)) return false;
  }
  ++next_;
  return true;
}

}  // namespace kav
