// iconry loaded as callers load it: what the library holds (names, image sizes and
// colour depths, masks), the case-blind lookup of DR_Icon, the sizes DR_Image gives,
// and null for every name that is not one of ours.
#include "icons/iconry.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace {

struct Image {
  int size;  // square
  int bits;  // 4: 16 colours, 8: 256 colours
};

struct Icon {
  const char* name;
  std::vector<Image> images;
};

const Icon kIcons[] = {
    {"ADD", {{16, 8}}},
    {"AWAY", {{16, 8}}},
    {"BLANK", {{32, 4}}},
    {"CHAT", {{16, 8}}},
    {"CHECK", {{16, 8}}},
    {"DEL", {{16, 8}}},
    {"EMAIL", {{16, 4}}},
    {"FILE", {{16, 4}}},
    {"FIRETEAM", {{16, 8}}},
    {"LAUNCH", {{16, 8}}},
    {"LOG", {{16, 8}}},
    {"MSG", {{16, 4}}},
    {"MSGIN", {{16, 4}}},
    {"MSGOUT", {{16, 4}}},
    {"NA", {{16, 8}}},
    {"OFF", {{16, 8}}},
    {"ON", {{16, 8}}},
    {"PREFS", {{16, 4}, {32, 4}, {48, 4}, {16, 8}, {32, 8}, {48, 8}}},
    {"QUAKE", {{16, 8}}},
    {"QUAKE2", {{16, 8}}},
    {"SEARCH", {{16, 8}}},
    {"SPY", {{32, 4}}},
    {"SUBSPACE", {{32, 4}, {32, 8}}},
    {"SYSTEM", {{16, 8}}},
    {"TANARUS", {{16, 8}}},
    {"TOOLS", {{16, 8}}},
    {"TRAYOFF", {{16, 8}}},
    {"TRAYON", {{16, 8}}},
    {"UNREAL", {{16, 8}}},
};

HMODULE Library() { return GetModuleHandleA("iconry.dll"); }

SIZE IconSize(void* icon) {
  SIZE size = {};
  ICONINFO info = {};
  if (!GetIconInfo(static_cast<HICON>(icon), &info)) return size;
  BITMAP bm = {};
  if (info.hbmColor && GetObjectA(info.hbmColor, sizeof bm, &bm)) size = {bm.bmWidth, bm.bmHeight};
  if (info.hbmColor) DeleteObject(info.hbmColor);
  if (info.hbmMask) DeleteObject(info.hbmMask);
  return size;
}

std::string Bytes(const char* name, LPCSTR type) {
  HRSRC found = FindResourceA(Library(), name, type);
  if (!found) return {};
  HGLOBAL loaded = LoadResource(Library(), found);
  const char* data = loaded ? static_cast<const char*>(LockResource(loaded)) : nullptr;
  return data ? std::string(data, SizeofResource(Library(), found)) : std::string();
}

template <typename T>
T Read(const std::string& bytes, size_t at) {
  T value{};
  if (at + sizeof(T) <= bytes.size()) std::memcpy(&value, bytes.data() + at, sizeof(T));
  return value;
}

int Stride(int pixels, int bits) { return (pixels * bits + 31) / 32 * 4; }

std::string Spelled(const char* name, int how) {
  std::string s = name;
  for (size_t i = 0; i < s.size(); ++i) {
    bool lower = how == 0 || (how == 1 && i > 0) || (how == 2 && i % 2 == 0);
    if (lower && s[i] >= 'A' && s[i] <= 'Z') s[i] = static_cast<char>(s[i] - 'A' + 'a');
  }
  return s;
}

BOOL CALLBACK CollectName(HMODULE, LPCSTR, LPSTR name, LONG_PTR names) {
  reinterpret_cast<std::set<std::string>*>(names)->insert(
      IS_INTRESOURCE(name) ? "#" + std::to_string(reinterpret_cast<ULONG_PTR>(name)) : std::string(name));
  return TRUE;
}

TEST(IconLibrary, HoldsExactlyTheNamedIcons) {
  ASSERT_NE(Library(), nullptr);
  std::set<std::string> held, expected;
  EnumResourceNamesA(Library(), RT_GROUP_ICON, CollectName, reinterpret_cast<LONG_PTR>(&held));
  for (const Icon& icon : kIcons) expected.insert(icon.name);
  EXPECT_EQ(held, expected);
}

// The directory of each icon lists its images, and every image really has the size,
// depth and length its entry claims, a mask that hides something only where the
// icon is meant to be empty, and black under the mask so nothing shows through.
TEST(IconLibrary, EachIconHasItsImagesWithMasks) {
  for (const Icon& icon : kIcons) {
    SCOPED_TRACE(icon.name);
    std::string dir = Bytes(icon.name, RT_GROUP_ICON);
    ASSERT_GE(dir.size(), 6u);
    ASSERT_EQ(Read<WORD>(dir, 2), 1) << "not an icon directory";
    const size_t count = Read<WORD>(dir, 4);
    ASSERT_EQ(dir.size(), 6 + 14 * count);

    std::multiset<std::tuple<int, int, int>> have, want;
    for (const Image& image : icon.images) want.insert({image.size, image.size, image.bits});
    for (size_t k = 0; k < count; ++k) {
      const size_t e = 6 + 14 * k;
      const int w = Read<BYTE>(dir, e), h = Read<BYTE>(dir, e + 1), colours = Read<BYTE>(dir, e + 2);
      const int bits = Read<WORD>(dir, e + 6);
      const DWORD length = Read<DWORD>(dir, e + 8);
      const WORD id = Read<WORD>(dir, e + 12);
      have.insert({w, h, bits});
      EXPECT_EQ(colours, bits == 4 ? 16 : 0);
      EXPECT_EQ(Read<WORD>(dir, e + 4), 1) << "planes";

      std::string dib = Bytes(MAKEINTRESOURCEA(id), RT_ICON);
      ASSERT_EQ(dib.size(), length);
      ASSERT_GE(dib.size(), sizeof(BITMAPINFOHEADER));
      const auto header = Read<BITMAPINFOHEADER>(dib, 0);
      EXPECT_EQ(header.biWidth, w);
      EXPECT_EQ(header.biHeight, 2 * h);
      EXPECT_EQ(header.biBitCount, bits);
      EXPECT_EQ(header.biCompression, static_cast<DWORD>(BI_RGB));
      const size_t palette = 40, pixels = palette + 4 * (size_t{1} << bits);
      const size_t mask = pixels + size_t(Stride(w, bits)) * h;
      ASSERT_EQ(dib.size(), mask + size_t(Stride(w, 1)) * h);

      int opaque = 0, showing_through = 0;
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          const bool hidden = (Read<BYTE>(dib, mask + y * Stride(w, 1) + x / 8) >> (7 - x % 8)) & 1;
          int index = Read<BYTE>(dib, pixels + y * Stride(w, bits) + x * bits / 8);
          if (bits == 4) index = (x % 2 == 0) ? index >> 4 : index & 15;
          const DWORD colour = Read<DWORD>(dib, palette + 4 * index) & 0xFFFFFF;
          opaque += !hidden;
          showing_through += hidden && colour != 0;
        }
      }
      EXPECT_EQ(showing_through, 0) << w << "x" << h << " " << bits << " bits";
      if (std::string(icon.name) == "BLANK") {
        EXPECT_EQ(opaque, 0);
      } else {
        EXPECT_GT(opaque, 0) << w << "x" << h << " " << bits << " bits";
        EXPECT_LT(opaque, w * h) << w << "x" << h << " " << bits << " bits";
      }
    }
    EXPECT_EQ(have, want);
  }
}

TEST(DrIcon, GivesTheSameIconForAnySpelling) {
  const SIZE standard = {GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON)};
  for (const Icon& icon : kIcons) {
    SCOPED_TRACE(icon.name);
    void* upper = DR_Icon(icon.name);
    ASSERT_NE(upper, nullptr);
    const SIZE size = IconSize(upper);
    EXPECT_EQ(size.cx, standard.cx);
    EXPECT_EQ(size.cy, standard.cy);
    for (int how = 0; how < 3; ++how) EXPECT_EQ(DR_Icon(Spelled(icon.name, how).c_str()), upper) << how;
    EXPECT_EQ(DR_Icon(icon.name), upper) << "a second call must not load a new icon";
  }
  EXPECT_EQ(DR_Icon("quake2"), DR_Icon("QUAKE2"));
  EXPECT_EQ(DR_Icon("Quake2"), DR_Icon("QUAKE2"));
}

TEST(DrIconAndDrImage, GiveNullForNamesThatAreNotOurs) {
  const std::string names[] = {
      "",
      "QUAKE3",
      " QUAKE2",
      "QUAKE2 ",
      "MSGINX",
      "MS",
      "#1",  // an integer id in text form: the library has only named icons
      "PREFS" + std::string(100, 'S'),
      std::string(5000, 'A'),
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(name.substr(0, 40));
    EXPECT_EQ(DR_Icon(name.c_str()), nullptr);
    EXPECT_EQ(DR_Image(name.c_str(), IMAGE_ICON, 16, 16, 0), nullptr);
  }
  char* none = nullptr;
  EXPECT_EQ(DR_Icon(none), nullptr);
  EXPECT_EQ(DR_Image(none, IMAGE_ICON, 16, 16, 0), nullptr);
  EXPECT_EQ(DR_Image("PREFS", IMAGE_BITMAP, 0, 0, 0), nullptr);
  EXPECT_EQ(DR_Image("PREFS", IMAGE_CURSOR, 16, 16, 0), nullptr);
}

// A name that ends at the very end of readable memory, and a run of letters longer
// than any name that has no end before unreadable memory: DR_Icon must stop at the
// terminator or at its bound.
TEST(DrIcon, ReadsNoFurtherThanTheNameOrItsBound) {
  SYSTEM_INFO si = {};
  GetSystemInfo(&si);
  const size_t page = si.dwPageSize;
  char* base = static_cast<char*>(VirtualAlloc(nullptr, 2 * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  ASSERT_NE(base, nullptr);
  DWORD old = 0;
  ASSERT_TRUE(VirtualProtect(base + page, page, PAGE_NOACCESS, &old));

  char* name = base + page - 6;
  std::memcpy(name, "Prefs", 6);
  EXPECT_EQ(DR_Icon(name), DR_Icon("PREFS"));
  EXPECT_NE(DR_Icon(name), nullptr);

  std::memset(base, 'A', page);
  EXPECT_EQ(DR_Icon(base + page - 64), nullptr);
  VirtualFree(base, 0, MEM_RELEASE);
}

// DR_Image hands the caller its own icon at the size asked for, picked from the
// images the icon has or scaled from the nearest; the caller releases it.
TEST(DrImage, LoadsTheSizeAskedForAndTheCallerOwnsIt) {
  const struct {
    const char* name;
    int size;
  } cases[] = {
      {"PREFS", 16}, {"PREFS", 32}, {"PREFS", 48}, {"prefs", 16},  // one image per size
      {"Subspace", 16}, {"Msg", 32}, {"Blank", 16},               // scaled
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.size));
    void* icon = DR_Image(c.name, IMAGE_ICON, c.size, c.size, 0);
    ASSERT_NE(icon, nullptr);
    const SIZE size = IconSize(icon);
    EXPECT_EQ(size.cx, c.size);
    EXPECT_EQ(size.cy, c.size);
    EXPECT_NE(icon, DR_Icon(c.name)) << "must not be the shared icon";
    EXPECT_TRUE(DestroyIcon(static_cast<HICON>(icon)));
  }
}

}  // namespace
