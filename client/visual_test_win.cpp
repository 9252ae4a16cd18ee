// The skinned window's pieces in-process: skins loaded and listed from a temporary client
// folder, the background painted on a memory surface, the painter's skin choices, owner-drawn
// menu items, the status area and the tray icon.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/adrotator_win.h"
#include "client/menus.h"
#include "client/painter_win.h"
#include "client/popupmenu_win.h"
#include "client/skin_win.h"
#include "client/status_win.h"
#include "client/testhost_win.h"
#include "client/title_win.h"
#include "client/tray_win.h"
#include "common/ini.h"
#include "proto/mainmsg.h"
#include "testing/win/boxwatch_win.h"
#include "testing/win/folder_win.h"
#include "testing/win/surface_win.h"

namespace {

// Each skin part is written in one pure colour and the surfaces start white, so comparing a single
// pixel exactly tells which part reached a row, or that none did.
constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kGreen = RGB(0, 255, 0);
constexpr COLORREF kBlue = RGB(0, 0, 255);
constexpr COLORREF kWhite = RGB(255, 255, 255);

using testwin::ProgramFolder;

// A solid 24-bit bitmap file.
void WriteBmp(const std::string& path, int width, int height, COLORREF colour) {
  // Bitmap rows are padded to a multiple of four bytes. A width of 199 gives 597 bytes of colour
  // and a stride of 600; a width of 10 gives 30 and 32.
  const int stride = (width * 3 + 3) & ~3;
  std::vector<uint8_t> pixels(static_cast<size_t>(stride) * height, 0);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* p = &pixels[static_cast<size_t>(y) * stride + x * 3];
      // A 24-bit bitmap stores its bytes as blue, green, red, the reverse of the order in RGB().
      p[0] = GetBValue(colour);
      p[1] = GetGValue(colour);
      p[2] = GetRValue(colour);
    }
  }
  BITMAPFILEHEADER file = {};
  BITMAPINFOHEADER info = {};
  info.biSize = sizeof(info);
  info.biWidth = width;
  info.biHeight = height;
  info.biPlanes = 1;
  info.biBitCount = 24;
  info.biSizeImage = static_cast<DWORD>(pixels.size());
  file.bfType = 0x4D42;
  // A 24-bit bitmap needs no palette, so the pixels follow the two headers directly, at 14 + 40 =
  // 54 bytes.
  file.bfOffBits = sizeof(file) + sizeof(info);
  file.bfSize = static_cast<DWORD>(file.bfOffBits + pixels.size());
  // In text mode every byte of value 10 would be written as two and shift the pixels behind it.
  // The stream closes on return, so a skin can be loaded straight after this call.
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(&file), sizeof(file));
  out.write(reinterpret_cast<const char*>(&info), sizeof(info));
  out.write(reinterpret_cast<const char*>(pixels.data()), static_cast<std::streamsize>(pixels.size()));
}

// A client folder of its own, made the current directory for the test's duration.
class ClientFolder : public testing::Test {
 protected:
  // The skins folder has to exist before the first WriteBmp: an ofstream creates files but not
  // directories, and WriteBmp reports no failure.
  void SetUp() override {
    scratch_.reset(new testwin::TempDir(true));
    folder_ = scratch_->path();
    CreateDirectoryA((folder_ + "\\skins").c_str(), nullptr);
    ReopenSettings();
  }
  void TearDown() override {
    // The order matters. The settings are reopened once the test's folder has been left, and the
    // folder object goes last, because Windows does not remove a directory that is still a
    // process's current one.
    scratch_->Leave();
    ReopenSettings();
    scratch_.reset();
  }
  // A skin of three solid parts: top red, middle green, bottom blue, each `height` high
  // unless given.
  void MakeSkin(const std::string& name, int top = 10, int middle = 8, int bottom = 10) {
    // The suffixes -T, -M and -B are what make three files one skin. Tests that need a damaged
    // skin call this first and then delete or overwrite one of the three.
    WriteBmp(Skins() + name + "-T.bmp", 199, top, kRed);
    WriteBmp(Skins() + name + "-M.bmp", 199, middle, kGreen);
    WriteBmp(Skins() + name + "-B.bmp", 199, bottom, kBlue);
  }
  std::string Skins() const { return folder_ + "\\skins\\"; }
  void Write(const std::string& name, const std::string& bytes) { scratch_->Write(name, bytes); }

  std::unique_ptr<testwin::TempDir> scratch_;
  std::string folder_;
};

// A memory surface, white to begin with.
struct Surface : testwin::Surface {
  Surface(int width, int height) : testwin::Surface(width, height, kWhite) {}
};

// The four colour tests exclude one another: the first three each need one channel above 180 and
// another below 90, while grey needs all three equal. A pixel therefore counts for one colour at
// most, and soft text edges that miss the limits count for none.
bool Yellowish(COLORREF c) { return GetRValue(c) > 180 && GetGValue(c) > 180 && GetBValue(c) < 90; }
bool Reddish(COLORREF c) { return GetRValue(c) > 180 && GetGValue(c) < 90 && GetBValue(c) < 90; }
bool Greenish(COLORREF c) { return GetGValue(c) > 180 && GetRValue(c) < 90 && GetBValue(c) < 90; }
// Equal channels from 61 to 199, so neither a black background nor untouched white surface passes
// as grey text.
bool Greyish(COLORREF c) {
  return GetRValue(c) > 60 && GetRValue(c) == GetGValue(c) && GetGValue(c) == GetBValue(c) && GetRValue(c) < 200;
}

// --- Skins ---

using SkinFiles = ClientFolder;

TEST_F(SkinFiles, ScanListsEachSkinOnceAndSkipsNamesWithoutDash) {
  MakeSkin("Blue");
  WriteBmp(Skins() + "blue-M.bmp", 199, 4, kGreen);  // same skin in another spelling
  WriteBmp(Skins() + "Plain.bmp", 10, 10, kRed);
  WriteBmp(Skins() + "Neon-T.bmp", 199, 4, kRed);  // one part alone still names a skin
  // A directory whose name fits the pattern of a skin's top part. The count of two below holds
  // only if Scan leaves it out, along with the dashless bitmap and the text file.
  CreateDirectoryA((Skins() + "Dir-T.bmp").c_str(), nullptr);
  Write("skins\\Text-T.txt", "not a bitmap name");
  CSkin skin;
  skin.Scan();
  std::vector<std::string> names = skin.list();
  ASSERT_EQ(names.size(), 2u) << testing::PrintToString(names);
  // These are counters rather than flags, so a skin listed twice shows up as 2. Blue is compared
  // without regard to case because the test does not fix which spelling gets listed.
  int blue = 0, neon = 0;
  for (const auto& n : names) {
    blue += _stricmp(n.c_str(), "blue") == 0;
    neon += n == "Neon";
  }
  EXPECT_EQ(blue, 1);
  EXPECT_EQ(neon, 1);
  // A second scan starts from an empty list.
  skin.Scan();
  EXPECT_EQ(skin.list().size(), 2u);
}

TEST_F(SkinFiles, LoadNeedsAllThreePartsAndTakesTheirSizes) {
  MakeSkin("Full", 30, 7, 12);
  MakeSkin("Broken");
  DeleteFileA((Skins() + "Broken-M.bmp").c_str());
  CSkin full;
  ASSERT_TRUE(full.Load("Full"));
  EXPECT_STREQ(full.name(), "Full");
  EXPECT_EQ(full.top().height(), 30);
  EXPECT_EQ(full.middle().height(), 7);
  EXPECT_EQ(full.bottom().height(), 12);
  EXPECT_EQ(full.top().width(), 199);
  // A failed Load leaves the object half filled: the top is set, while the bottom stays null
  // although its file is there. The parts load in order and the first failure ends the work, so a
  // caller that wants to keep a working skin must not load over it.
  CSkin broken;
  EXPECT_FALSE(broken.Load("Broken"));
  EXPECT_NE(broken.top().handle(), nullptr) << "the top part loaded before the middle failed";
  EXPECT_EQ(broken.bottom().handle(), nullptr);
  CSkin missing;
  EXPECT_FALSE(missing.Load("Nothing"));
  // A file that is no bitmap at all fails like a missing one.
  MakeSkin("Junk");
  // Replaces the valid bottom part that MakeSkin has just written, so the file is present and only
  // its contents are bad.
  Write("skins\\Junk-B.bmp", "BM this is not a bitmap");
  CSkin junk;
  EXPECT_FALSE(junk.Load("Junk"));
}

TEST_F(SkinFiles, BackgroundTilesTheMiddleAndDrawsTheBottomLast) {
  MakeSkin("Bands");  // top 10 red, middle 8 green, bottom 10 blue
  CSkin skin;
  ASSERT_TRUE(skin.Load("Bands"));
  struct Band {
    int from, to;  // rows from..to-1
    COLORREF colour;
  };
  struct Case {
    const char* name;
    int clientHeight;
    std::vector<Band> bands;
  };
  // Rows worked out for parts 10, 8 and 10 high. At 40 the bottom starts at row 30, over the
  // middle copy in rows 26 to 33. At 15 it starts at row 5 and hides half the top, and the middle
  // copy in rows 10 to 17 shows from 15 on. At 2 it starts at row -8, so just its last two rows
  // show, above what is left of the top.
  const Case cases[] = {
      {"tall: three middles, bottom over the last", 40, {{0, 10, kRed}, {10, 30, kGreen}, {30, 40, kBlue}, {40, 48, kWhite}}},
      // Shorter than top + bottom: one middle copy still goes down and the bottom covers
      // what of it lies inside the client.
      {"short: one middle under the bottom", 15, {{0, 5, kRed}, {5, 15, kBlue}, {15, 18, kGreen}, {18, 48, kWhite}}},
      {"very short: no middle", 2, {{0, 2, kBlue}, {2, 10, kRed}, {10, 48, kWhite}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The surface is taller than every client height in the table, so whatever is painted below
    // the client area is checked too.
    Surface s(199, 48);
    skin.PaintBackground(s.dc(), c.clientHeight);
    for (const Band& b : c.bands) {
      for (int y = b.from; y < b.to; ++y) {
        // The first and last columns together show that the part spans the full 199 pixels.
        ASSERT_EQ(s.At(0, y), b.colour) << "row " << y;
        ASSERT_EQ(s.At(198, y), b.colour) << "row " << y;
      }
    }
  }
}

TEST_F(SkinFiles, ShippedSkinsFitTheLayout) {
  // The skins beside the program, as the build copies them.
  const std::string shipped = ProgramFolder() + "\\skins\\";
  // The shipped files are copied because Load looks in the skins folder of the current directory,
  // which here is the test's own.
  for (const char* part : {"-T.bmp", "-M.bmp", "-B.bmp"}) {
    for (const char* name : {"HiDef", "LoDef"}) {
      ASSERT_TRUE(CopyFileA((shipped + name + part).c_str(), (Skins() + name + part).c_str(), FALSE))
          << name << part;
    }
  }
  for (const char* name : {"HiDef", "LoDef"}) {
    SCOPED_TRACE(name);
    CSkin skin;
    ASSERT_TRUE(skin.Load(name));
    for (CBitmap* b : {&skin.top(), &skin.middle(), &skin.bottom()}) EXPECT_EQ(b->width(), 199);
    // The list well reaches past the scroll-up button at the top and ends 43 pixels above
    // the foot, right under the scroll-down button at the top of the bottom part.
    EXPECT_GT(skin.top().height(), 141);
    EXPECT_EQ(skin.bottom().height(), 58);
    // The depth is taken from the loaded bitmap, not from the file. A bitmap converted for the
    // display would report the display's depth, so 8 for LoDef and 24 for HiDef also show that
    // Load keeps the file's own format.
    DIBSECTION dib = {};
    ASSERT_NE(GetObjectA(skin.top().handle(), sizeof(dib), &dib), 0);
    EXPECT_EQ(dib.dsBm.bmBitsPixel, std::string(name) == "LoDef" ? 8 : 24);
  }
}

// --- The painter's skin choices ---

using PainterSkins = ClientFolder;

TEST_F(PainterSkins, InitialSkinFollowsTheSettingAndItsFallbacks) {
  MakeSkin("HiDef");
  MakeSkin("LoDef");
  MakeSkin("Blue");
  struct Case {
    const char* name;
    const char* ini;
    const char* expected;
  };
  // The two fallbacks differ: no setting gives HiDef, but a named skin that fails to load gives
  // LoDef even though HiDef is there. The name kept is the one asked for, so "blue" stays in lower
  // case while its files are spelled "Blue".
  const Case cases[] = {
      {"no setting", "", "HiDef"},
      {"a skin that loads", "[Window]\r\nSkinM=Blue\r\n", "Blue"},
      {"letter case of the setting", "[Window]\r\nSkinM=blue\r\n", "blue"},
      {"a skin that is gone", "[Window]\r\nSkinM=Gone\r\n", "LoDef"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write("KAV.ini", c.ini);
    CPainter painter;
    // A fixed depth makes the result independent of the machine's display. At 8 bits, choosing
    // HiDef would open a message box and switch to LoDef.
    painter.SetDepth(24);
    painter.LoadInitialSkin();
    EXPECT_STREQ(painter.skin().name(), c.expected);
  }
}

TEST_F(PainterSkins, WithoutAnySkinThePainterKeepsItsEmptySkin) {
  Write("KAV.ini", "[Window]\r\nSkinM=Gone\r\n");
  CPainter painter;
  // The skins folder exists but is empty, so the named skin and the LoDef fallback both fail.
  painter.LoadInitialSkin();
  EXPECT_STREQ(painter.skin().name(), "");
  EXPECT_EQ(painter.skin().top().handle(), nullptr);
  // Painting with it draws nothing and breaks nothing.
  Surface s(199, 50);
  painter.skin().PaintBackground(s.dc(), 50);
  EXPECT_EQ(s.At(100, 25), kWhite);
}

TEST_F(PainterSkins, FailedChangeKeepsTheCurrentSkin) {
  MakeSkin("HiDef");
  MakeSkin("Broken");
  DeleteFileA((Skins() + "Broken-M.bmp").c_str());
  CPainter painter;
  painter.SetDepth(24);
  ASSERT_TRUE(painter.LoadSkin("HiDef"));
  EXPECT_FALSE(painter.LoadSkin("Broken"));
  EXPECT_STREQ(painter.skin().name(), "HiDef");
  // The middle is the part Broken lacks, so a change made in place, without a complete load first,
  // would show here even if the name were still right.
  EXPECT_NE(painter.skin().middle().handle(), nullptr);
}

TEST_F(PainterSkins, LowColourDisplaysTakeTheLoDefSkinAfterSayingWhy) {
  MakeSkin("HiDef");
  MakeSkin("LoDef");
  MakeSkin("Blue");
  {
    CPainter painter;
    painter.SetDepth(8);
    // The watcher has to be running before LoadSkin, which does not return until its message box
    // is answered.
    boxwatch::BoxWatcher watch("KAV");
    ASSERT_TRUE(painter.LoadSkin("HiDef"));
    boxwatch::Box box = watch.Wait();
    ASSERT_TRUE(box.found);
    EXPECT_EQ(box.text, "Display Mode (8 BPP). Automatically changing to LoColor skin.");
    EXPECT_STREQ(painter.skin().name(), "LoDef");
  }
  struct Case {
    const char* name;
    int depth;
    const char* skin;
    const char* expected;
  };
  // No box: a name without "Hi" (the test is case-sensitive), or a deep enough display.
  const Case quiet[] = {
      {"other skin on 8 bits", 8, "Blue", "Blue"},
      {"lower-case hi on 8 bits", 8, "hidef", "hidef"},
      {"16 bits", 16, "HiDef", "HiDef"},
      {"15 bits", 15, "HiDef", "HiDef"},
  };
  for (const Case& c : quiet) {
    SCOPED_TRACE(c.name);
    CPainter painter;
    painter.SetDepth(c.depth);
    // Showing that no box appears takes the whole wait, so it is cut to 300 ms. The four cases
    // together cost a little over a second.
    boxwatch::BoxWatcher none("KAV", "OK", std::chrono::milliseconds(300));
    ASSERT_TRUE(painter.LoadSkin(c.skin));
    EXPECT_FALSE(none.Wait().found);
    EXPECT_STREQ(painter.skin().name(), c.expected);
  }
}

TEST_F(PainterSkins, SelectSkinTakesThePlaceInAFreshScan) {
  MakeSkin("Only");
  CPainter painter;
  painter.SetDepth(24);
  ASSERT_TRUE(painter.LoadSkin("Only"));
  MakeSkin("Later");  // appears after the painter was made: the scan finds it
  painter.skin().Scan();
  // A copy, because SelectSkin changes the very skin object this list comes from. The order of the
  // two skins is left open, since it depends on how the folder is listed.
  const std::vector<std::string> listed = painter.skin().list();
  ASSERT_EQ(listed.size(), 2u);
  for (size_t i = 0; i < listed.size(); ++i) {
    painter.SelectSkin(static_cast<unsigned>(kav::kFirstSkinCommand + i));
    EXPECT_EQ(painter.skin().name(), listed[i]);
  }
  // With two skins the valid commands are the first one plus 0 and plus 1, so this is the first
  // past the end. The skin chosen last in the loop has to stay.
  painter.SelectSkin(kav::kFirstSkinCommand + 2);  // beyond the list: nothing changes
  EXPECT_EQ(painter.skin().name(), listed[1]);
}

// --- Owner-drawn menu items ---

class MenuItems : public testing::Test {
 protected:
  // Builds by hand what Windows passes with WM_DRAWITEM. The item covers the whole surface, and
  // the device context is borrowed from it, so the surface must outlive the drawing call.
  DRAWITEMSTRUCT Item(const Surface& s, UINT id, ULONG_PTR data, bool selected) {
    DRAWITEMSTRUCT d = {};
    d.CtlType = ODT_MENU;
    d.itemID = id;
    d.itemData = data;
    d.itemState = selected ? ODS_SELECTED : 0;
    d.hDC = s.dc();
    d.rcItem = {0, 0, s.width(), s.height()};
    return d;
  }
  CPainter painter;
};

TEST_F(MenuItems, DrawnInTheClientColours) {
  // The icon lies in columns 5 to 20 and the text starts at 30, so the pixels of one are not
  // counted for the other.
  const RECT text = {30, 0, 150, 20};
  const RECT icon = {5, 2, 21, 18};
  {
    Surface s(150, 20);
    DRAWITEMSTRUCT d = Item(s, 10, kav::ITEM_PLAIN, false);  // "Offline/Disconnect", icon "Off"
    painter.DrawMenuItem(&d);
    EXPECT_EQ(s.At(148, 1), RGB(0, 0, 0)) << "black item";
    EXPECT_GT(s.Count(text, Yellowish), 10) << "yellow text";
    EXPECT_GT(s.Count(icon, [](COLORREF c) { return c != RGB(0, 0, 0); }), 20) << "an icon";
  }
  {
    Surface s(150, 20);
    DRAWITEMSTRUCT d = Item(s, 10, kav::ITEM_PLAIN, true);
    painter.DrawMenuItem(&d);
    EXPECT_EQ(s.At(100, 10), kBlue) << "highlight";
    EXPECT_NE(s.At(0, 0), kBlue) << "rounded corner";
    // Same item as above with just the selected flag changed: the yellow has to be gone
    // completely, not merely joined by white.
    EXPECT_EQ(s.Count(text, Yellowish), 0);
    EXPECT_GT(s.Count(text, [](COLORREF c) { return GetRValue(c) > 200 && GetBValue(c) > 200; }), 10) << "white text";
  }
  {
    Surface s(150, 20);
    DRAWITEMSTRUCT d = Item(s, 14, kav::ITEM_SUBMENU, false);  // "Window"
    painter.DrawMenuItem(&d);
    EXPECT_GT(s.Count(text, Greenish), 10) << "green submenu text";
    EXPECT_EQ(s.Count(icon, [](COLORREF c) { return c != RGB(0, 0, 0); }), 0) << "no icon";
  }
  {
    Surface s(150, 20);
    DRAWITEMSTRUCT d = Item(s, 15, kav::ITEM_CHECKED, false);  // "Always On Top", checked
    painter.DrawMenuItem(&d);
    EXPECT_GT(s.Count(icon, [](COLORREF c) { return c != RGB(0, 0, 0); }), 20) << "check mark";
  }
}

TEST_F(MenuItems, MeasuredFromTheirText) {
  // The fields are, in order, control type, control id, item id, width, height and data. Width and
  // height start at zero and are filled in by MeasureMenuItem.
  MEASUREITEMSTRUCT plain = {ODT_MENU, 0, 14, 0, 0, kav::ITEM_PLAIN};
  MEASUREITEMSTRUCT sub = {ODT_MENU, 0, 14, 0, 0, kav::ITEM_SUBMENU};
  const std::string window = "Window";  // the text of 14, as a skin's name
  // For a skin command the item data is a pointer to the skin's name instead of one of the kind
  // values. The string must therefore stay alive during the call. Having the same text as item 14,
  // it must come out equally wide.
  MEASUREITEMSTRUCT skin = {ODT_MENU, 0, 5003, 0, 0, reinterpret_cast<ULONG_PTR>(window.c_str())};
  MEASUREITEMSTRUCT longer = {ODT_MENU, 0, 12, 0, 0, kav::ITEM_PLAIN};  // "N/A (Extended Away)"
  for (MEASUREITEMSTRUCT* m : {&plain, &sub, &skin, &longer}) painter.MeasureMenuItem(m);
  EXPECT_EQ(plain.itemHeight, 20u);
  EXPECT_GT(plain.itemWidth, 20u);
  EXPECT_EQ(sub.itemWidth, plain.itemWidth + 10);
  EXPECT_EQ(skin.itemWidth, plain.itemWidth);
  EXPECT_GT(longer.itemWidth, plain.itemWidth);
}

TEST(PopupMenus, BuiltTopToBottomWithTheirData) {
  // The 10 is the dock value the window tests see written by command 19, which is why 19 is the
  // checked dock item below.
  kav::Menu items = kav::MainMenu(10, 1, {"HiDef", "LoDef"});
  // Kept to the end of the test, because the handle used for every lookup below belongs to this
  // object.
  auto menu = BuildMenu(items);
  HMENU h = menu->handle();
  ASSERT_EQ(GetMenuItemCount(h), 5);
  auto info = [](HMENU m, int place) {
    MENUITEMINFOA i = {};
    i.cbSize = sizeof(i);
    // TRUE below makes the lookup go by row instead of command id. cbSize must be set or Windows
    // rejects the call, and the zeroed structure would then come back as id 0.
    i.fMask = MIIM_ID | MIIM_DATA | MIIM_SUBMENU | MIIM_FTYPE;
    GetMenuItemInfoA(m, static_cast<UINT>(place), TRUE, &i);
    return i;
  };
  const UINT top[] = {16, 14, 66, 13, 7};
  for (int i = 0; i < 5; ++i) {
    MENUITEMINFOA it = info(h, i);
    EXPECT_EQ(it.wID, top[i]);
    // Without the owner-draw flag Windows would draw the item itself and not ask the program to
    // measure or paint it.
    EXPECT_NE(it.fType & MFT_OWNERDRAW, 0u);
  }
  MENUITEMINFOA window = info(h, 1);
  EXPECT_EQ(window.dwItemData, kav::ITEM_SUBMENU);
  ASSERT_NE(window.hSubMenu, nullptr);
  MENUITEMINFOA dock = info(window.hSubMenu, 0);
  EXPECT_EQ(dock.wID, 18u);
  EXPECT_EQ(info(dock.hSubMenu, 1).wID, 19u);
  EXPECT_EQ(info(dock.hSubMenu, 1).dwItemData, kav::ITEM_CHECKED);
  EXPECT_EQ(info(dock.hSubMenu, 0).dwItemData, kav::ITEM_PLAIN);
  MENUITEMINFOA skins = info(window.hSubMenu, 1);
  EXPECT_EQ(skins.wID, 17u);
  MENUITEMINFOA first = info(skins.hSubMenu, 0);
  // The submenu lists the skins from the last to the first, while the command follows the place in
  // the list given: LoDef has index 1, hence 5001, yet stands in the top row.
  EXPECT_EQ(first.wID, 5001u);
  EXPECT_STREQ(reinterpret_cast<const char*>(first.dwItemData), "LoDef");
  EXPECT_EQ(info(window.hSubMenu, 2).dwItemData, kav::ITEM_CHECKED) << "always on top";
}

// --- Status area, member number and tray ---

TEST(StatusArea, ColourFollowsStatusAndFocus) {
  CPainter painter;
  const RECT area = {0, 0, 117, 19};
  const RECT text = {30, 0, 117, 19};
  struct Case {
    const char* name;
    uint16_t status;
    bool active;
    std::function<bool(COLORREF)> colour;
  };
  const Case cases[] = {
      {"offline, focused", STATUS_OFFLINE, true, Reddish},
      {"online, focused", STATUS_ONLINE, true, Greenish},
      {"away, focused", STATUS_AWAY, true, Yellowish},
      {"online, unfocused", STATUS_ONLINE, false, Greyish},
      {"offline, unfocused", STATUS_OFFLINE, false, Greyish},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Surface s(117, 19);
    FillRect(s.dc(), &area, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    // The painter is given the new surface in every round, as the one from the round before has
    // been destroyed. The same call sets the focus that decides between status colour and grey.
    painter.UseSurface(s.dc(), c.active);
    PaintStatus(painter, c.status, area);
    EXPECT_GT(s.Count(text, c.colour), 10);
  }
  // Left white this time, without the black fill, so that any drawn pixel, even a black one,
  // stands out.
  Surface s(117, 19);
  painter.UseSurface(s.dc(), true);
  PaintStatus(painter, 301, area);
  EXPECT_EQ(s.Count(area, [](COLORREF c) { return c != kWhite; }), 0) << "an unknown code draws nothing";
}

TEST(MemberNumber, YellowWhenFocusedGreyOtherwise) {
  CPainter painter;
  const RECT area = {0, 0, 90, 14};
  for (bool active : {true, false}) {
    for (int32_t number : {-1, 0, 1234}) {
      SCOPED_TRACE(testing::Message() << number << (active ? " focused" : " unfocused"));
      Surface s(90, 14);
      FillRect(s.dc(), &area, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
      painter.UseSurface(s.dc(), active);
      painter.PaintMemberNumber(number, area);
      // Only the colour of the current focus state may appear: more than 10 pixels of it and none
      // of the other. The numbers -1 and 0 have to draw text as well.
      EXPECT_GT(s.Count(area, active ? Yellowish : Greyish), 10);
      EXPECT_EQ(s.Count(area, active ? Greyish : Yellowish), 0);
    }
  }
}

TEST(Tray, StatusSetsImageAndTip) {
  // The icon needs a window to report to. This one is created without WS_VISIBLE and stays hidden.
  HWND w = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(w, nullptr);
  {
    // The inner block ends the icon's life before DestroyWindow takes away the window it was
    // given.
    CTrayIcon tray(w, 10, "Off", "KAV");
    EXPECT_STREQ(tray.iconName(), "Off");
    EXPECT_STREQ(tray.tip(), "KAV");
    ShowStatusTray(tray, STATUS_ONLINE, 1234);
    EXPECT_STREQ(tray.iconName(), "On");
    EXPECT_STREQ(tray.tip(), "KAV (Online) [1234]");
    // The same number is passed as before, but the tip shows it when online and leaves it out
    // while connecting.
    ShowStatusTray(tray, STATUS_CONNECTING, 1234);
    EXPECT_STREQ(tray.iconName(), "Off");
    EXPECT_STREQ(tray.tip(), "KAV (Connecting)");
    ShowStatusTray(tray, 999, 1234);  // not in the table: unchanged
    EXPECT_STREQ(tray.tip(), "KAV (Connecting)");
    // Tips are cut to 63 characters.
    tray.Set("Blank", "KAV %s", std::string(200, 'x').c_str());
    EXPECT_EQ(std::strlen(tray.tip()), 63u);
  }
  DestroyWindow(w);
}

// --- Ad banner -------------------------------------------------------------------------------

class AdBanner : public ClientFolder {
 protected:
  void SetUp() override {
    // The base has to run first, because it sets folder_ and enters the folder.
    ClientFolder::SetUp();
    CreateDirectoryA((folder_ + "\\ads").c_str(), nullptr);
  }
  // The default size exactly fills the banner these tests use: the rectangle from 11,29 to 188,78
  // without its one-pixel frame is columns 12 to 187 and rows 30 to 77, which is 176 by 48. The
  // number is padded to three digits, so ad 1 is ad001.ad, a plain bitmap under another extension.
  void Ad(int n, COLORREF colour, int width = 176, int height = 48) {
    char name[32];
    snprintf(name, sizeof name, "\\ads\\ad%.3d.ad", n);
    WriteBmp(folder_ + name, width, height, colour);
  }
};

TEST_F(AdBanner, BuiltInEntriesAreWrittenAtEveryStart) {
  // Put there before the rotator is made, so the size check below also shows that its constructor
  // replaces an existing file.
  Write("ads\\ad000.adi", "stale");
  CAdRotator ads(nullptr, RECT{11, 29, 188, 78});
  for (int n = 0; n < 6; ++n) {
    char name[32];
    snprintf(name, sizeof name, "ads\\ad%.3d.adi", n);
    const std::string bytes = testwin::FileText(folder_ + "\\" + name);
    ASSERT_EQ(bytes.size(), 3260u) << name;
    const kav::AdInfo info = kav::ReadAdInfo(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    EXPECT_TRUE(kav::AdLinkOpens(info.link)) << name;
  }
}

TEST_F(AdBanner, RotatesThroughThePresentAdsAndPaintsInsideTheBanner) {
  Ad(0, kRed);
  Ad(1, kGreen, 400, 200);  // oversized: cut at the banner's edge
  Ad(3, kBlue);             // after a gap: never shown
  CAdRotator ads(nullptr, RECT{11, 29, 188, 78});
  // The search stops at the missing ad 2 and goes back to 0. Five turns pass that point twice: 0,
  // 1, 0, 1, 0.
  const COLORREF want[] = {kRed, kGreen, kRed, kGreen, kRed};
  for (COLORREF colour : want) {
    ads.Rotate();
    Surface s(199, 100);
    ads.Paint(s.dc());
    EXPECT_EQ(s.At(12, 30), colour);
    EXPECT_EQ(s.At(187, 77), colour);
    EXPECT_EQ(s.At(11, 29), kWhite) << "the banner's frame is left to the skin";
    EXPECT_EQ(s.At(188, 78), kWhite) << "nothing outside the banner";
    EXPECT_EQ(s.At(100, 90), kWhite);
  }
  EXPECT_NE(ads.BalloonText().find("Click Now To Jump Here"), std::string::npos);
}

TEST_F(AdBanner, NoBitmapsLeaveTheBannerEmptyAndLocalLinksClosed) {
  CAdRotator ads(nullptr, RECT{11, 29, 188, 78});
  ads.Rotate();
  Surface s(199, 100);
  ads.Paint(s.dc());
  EXPECT_EQ(s.At(12, 30), kWhite);
  EXPECT_EQ(ads.next(), 0);
  EXPECT_FALSE(ads.OpenLink()) << "no ad, no link";
  // An information file pointing at a program: shown, never started.
  Ad(0, kRed);
  // The bitmap was added after the rotator was made, so Rotate has to look in the folder again
  // instead of relying on what it found at the start.
  ads.Rotate();
  const std::vector<uint8_t> local = kav::BuildAdInfo("C:\\windows\\system32\\calc.exe", "[Local]");
  // Must be written after the rotator is constructed, because the constructor rewrites ad000.adi
  // to ad005.adi and would replace this entry.
  Write("ads\\ad001.adi", std::string(local.begin(), local.end()));
  Ad(1, kGreen);
  ads.Rotate();
  EXPECT_NE(ads.BalloonText().find("calc.exe"), std::string::npos);
  EXPECT_FALSE(ads.OpenLink());
}

TEST(GameTitle, AWindowThatAnswersTakesTheMark) {
  // The window belongs to the test's own thread, so a message sent to it reaches its procedure
  // directly and no message loop is needed.
  HWND game = CreateWindowExA(0, "STATIC", "Subspace", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(nullptr, game);
  EXPECT_TRUE(SetForeignTitle(game, "Subspace [KAV]"));
  char title[64] = {};
  GetWindowTextA(game, title, sizeof title);
  EXPECT_STREQ("Subspace [KAV]", title);
  DestroyWindow(game);
}

TEST(GameTitle, AHungGamesWindowDoesNotHangTheClient) {
  // The game: a window on a thread that stops reading its messages until released.
  HANDLE made = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::atomic<HWND> game{nullptr};
  // Only the thread that created a window handles its messages. This one blocks in a plain wait,
  // which delivers none, and so plays the hung game.
  std::thread owner([&] {
    game = CreateWindowExA(0, "STATIC", "Subspace", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    SetEvent(made);
    WaitForSingleObject(release, 30000);
    // Peeking also delivers messages sent from other threads, so a title change still pending can
    // arrive here, after the caller has given up on it.
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
    DestroyWindow(game);
  });
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(made, 5000));
  // Static: a message the hung window has not taken yet may still point at it.
  static const char kMarked[] = "Subspace [KAV]";
  std::atomic<bool> returned{false};
  // Starts as true, so the check below passes only if the call really came back and reported
  // failure.
  std::atomic<bool> set{true};
  // The call runs on a thread of its own so that a hang can be reported. The test polls 500 times
  // for 10 ms, about 5 seconds, against the limit of 100 passed to the call.
  std::thread client([&] {
    set = SetForeignTitle(game, kMarked, 100);
    returned = true;
  });
  for (int i = 0; i < 500 && !returned; ++i) Sleep(10);
  EXPECT_TRUE(returned) << "the client hung with the game";
  EXPECT_FALSE(set) << "a title the window did not take";
  // Released before the joins: the owner waits for this event, and a client still stuck on the
  // window can finish only once the owner reads its messages again. The handles are closed after
  // both threads have ended.
  SetEvent(release);
  client.join();
  owner.join();
  CloseHandle(made);
  CloseHandle(release);
}

}  // namespace
