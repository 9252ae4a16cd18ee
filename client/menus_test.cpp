// Native tests of the menus' contents, the owner-drawn items' icons and the skin list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/menus.h"
#include "proto/mainmsg.h"

namespace {

using kav::Menu;

// Collects one level; the items of a submenu need a call of their own.
std::vector<int> Ids(const Menu& m) {
  std::vector<int> ids;
  for (const auto& i : m) ids.push_back(i.id);
  return ids;
}

// Submenu entries carry ITEM_SUBMENU in the same field, so they do not count as checked.
std::vector<int> CheckedIds(const Menu& m) {
  std::vector<int> ids;
  for (const auto& i : m) {
    if (i.data == kav::ITEM_CHECKED) ids.push_back(i.id);
  }
  return ids;
}

// The ids are written as numbers so that a changed command value fails here as well as a changed
// order. In the online row 22 is message, 57 file, 26 chat, 61 info, 56 e-mail, 62 log, 24 ping,
// 63 ignore and 23 delete.
TEST(Menus, ContactMenuTable) {
  struct Case {
    const char* name;
    bool temporary;
    uint16_t status;
    bool ignored;
    std::vector<int> ids;
  };
  const Case cases[] = {
      {"not on the list", true, STATUS_ONLINE, false, {25, 63, 23}},
      {"not on the list, playing", true, STATUS_QUAKE2, false, {25, 63, 23}},
      {"offline", false, STATUS_OFFLINE, false, {22, 61, 56, 62, 24, 63, 23}},
      {"online", false, STATUS_ONLINE, false, {22, 57, 26, 61, 56, 62, 24, 63, 23}},
      {"away", false, STATUS_AWAY, false, {22, 57, 26, 61, 56, 62, 24, 63, 23}},
      {"Quake II", false, STATUS_QUAKE2, false, {22, 57, 26, 61, 56, 62, 24, 63, 23, 49}},
      {"SubSpace", false, STATUS_SUBSPACE, false, {22, 57, 26, 61, 56, 62, 24, 63, 23, 55}},
      {"Quake", false, STATUS_QUAKE, false, {22, 57, 26, 61, 56, 62, 24, 63, 23}},
      {"ignored", false, STATUS_ONLINE, true, {22, 57, 26, 61, 56, 62, 24, 63, 23}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Menu m = kav::ContactMenu(c.temporary, c.status, c.ignored);
    EXPECT_EQ(Ids(m), c.ids);
    // Ignore is checked exactly when the contact is ignored.
    EXPECT_EQ(CheckedIds(m), c.ignored ? std::vector<int>{CMD_CONTACT_IGNORE} : std::vector<int>{});
  }
  // The temporary rows above are not ignored, so the check mark in the short menu is tested apart.
  EXPECT_EQ(CheckedIds(kav::ContactMenu(true, STATUS_ONLINE, true)), std::vector<int>{CMD_CONTACT_IGNORE});
}

TEST(Menus, StatusMenuOrderWithNothingChecked) {
  Menu m = kav::StatusMenu();
  // In order: online, away, N/A, offline. Offline comes last although its id, 10, is lower than
  // the two before it.
  EXPECT_EQ(Ids(m), (std::vector<int>{9, 11, 12, 10}));
  EXPECT_TRUE(CheckedIds(m).empty());
}

TEST(Menus, MainMenuStructure) {
  Menu m = kav::MainMenu(-1, -1, {"HiDef", "LoDef", "Blue"});
  // A wrong count must stop the test here, because m[1] is read next.
  ASSERT_EQ(Ids(m), (std::vector<int>{16, 14, 66, 13, 7}));
  // These references point into m, which must stay alive and unchanged while they are used.
  const Menu& window = m[1].submenu;
  EXPECT_EQ(m[1].data, kav::ITEM_SUBMENU);
  ASSERT_EQ(Ids(window), (std::vector<int>{18, 17, 15}));
  EXPECT_EQ(window[0].data, kav::ITEM_SUBMENU);
  EXPECT_EQ(window[1].data, kav::ITEM_SUBMENU);
  EXPECT_EQ(Ids(window[0].submenu), (std::vector<int>{21, 19, 20}));
  // Skins: last-listed first, each with the command of its place in the list.
  const Menu& skins = window[1].submenu;
  // "Blue" is at place 2 of the list, so it gets 5000 + 2 and comes first in the menu.
  ASSERT_EQ(Ids(skins), (std::vector<int>{5002, 5001, 5000}));
  EXPECT_EQ(skins[0].skin, "Blue");
  EXPECT_EQ(skins[2].skin, "HiDef");
  EXPECT_TRUE(skins[2].IsSkin());
  // The entry that opens the skin menu must not pass for a skin: its id, 17, is below the skin
  // commands and its data is ITEM_SUBMENU.
  EXPECT_FALSE(window[1].IsSkin());
}

TEST(Menus, MainMenuChecksFollowTheSettings) {
  struct Case {
    int dock, onTop;
    std::vector<int> dockChecked;
    bool onTopChecked;
  };
  // The rows take both sides of the undocked limit: 5 still checks undock (21), while 10 moves the
  // check to left (19). The value 15 lies between the two docked values and checks nothing. For
  // onTop, 1 alone checks the item, so 2 leaves it clear.
  const Case cases[] = {
      {-1, -1, {21}, false}, {0, 0, {21}, false}, {5, 1, {21}, true},
      {10, 2, {19}, false},  {20, 1, {20}, true},  {15, 0, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "dock " << c.dock << " onTop " << c.onTop);
    Menu m = kav::MainMenu(c.dock, c.onTop, {});
    const Menu& window = m[1].submenu;
    EXPECT_EQ(CheckedIds(window[0].submenu), c.dockChecked);
    EXPECT_EQ(window[2].data == kav::ITEM_CHECKED, c.onTopChecked);
    // Without skins the entry stays in the window menu with nothing under it, so window[2] is
    // still the on-top item.
    EXPECT_TRUE(window[1].submenu.empty());
  }
}

TEST(Menus, PreferencesMenuView) {
  struct Case {
    int view;
    std::vector<int> checked;
  };
  // Both -1 and 0 select the full view (53), and 3 is beyond the known views, so no item is
  // checked.
  const Case cases[] = {{-1, {53}}, {0, {53}}, {1, {51}}, {2, {52}}, {3, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.view);
    Menu m = kav::PreferencesMenu(c.view, false, false);
    ASSERT_EQ(Ids(m), (std::vector<int>{50, CMD_CONTACTS_ONLY, CMD_SHARE_EMAIL}));
    EXPECT_EQ(Ids(m[0].submenu), (std::vector<int>{51, 52, 53}));
    EXPECT_EQ(CheckedIds(m[0].submenu), c.checked);
    // The view's check mark must stay inside the submenu; the two switches beside it are off in
    // this loop.
    EXPECT_TRUE(CheckedIds(m).empty());
  }
  // One switch is turned on at a time, which would show the two arguments being swapped.
  EXPECT_EQ(CheckedIds(kav::PreferencesMenu(0, true, false)), std::vector<int>{CMD_CONTACTS_ONLY});
  EXPECT_EQ(CheckedIds(kav::PreferencesMenu(0, false, true)), std::vector<int>{CMD_SHARE_EMAIL});
}

TEST(MenuItems, IconTable) {
  struct Case {
    const char* name;
    int id;
    uintptr_t data;
    bool skin, current;
    const char* icon;
    bool info;
  };
  // The skin rows carry a large number as data, the way an address would look. MenuItemIcon
  // compares it but never reads through it, so it need not point anywhere.
  const Case cases[] = {
      {"available", 9, 0, false, false, "On", false},
      {"about", 13, 0, false, false, "On", false},
      {"n/a", 12, 0, false, false, "Na", false},
      {"e-mail", 56, 0, false, false, "email", false},
      {"info", 61, 0, false, false, nullptr, true},
      {"checked plain item", 15, kav::ITEM_CHECKED, false, false, "Check", false},
      {"unchecked plain item", 15, 0, false, false, nullptr, false},
      {"submenu", 14, kav::ITEM_SUBMENU, false, false, nullptr, false},
      {"checked view item", 51, kav::ITEM_CHECKED, false, false, "Check", false},
      {"id icon wins over the check", 10, kav::ITEM_CHECKED, false, false, "Off", false},
      {"skin in use", 5001, 0x12345678, true, true, "Check", false},
      {"other skin", 5000, 0x12345678, true, false, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kav::ItemIcon i = kav::MenuItemIcon(c.id, c.data, c.skin, c.current);
    if (c.icon == nullptr) {
      EXPECT_EQ(i.name, nullptr);
    } else {
      // A failed ASSERT leaves the whole test, so the cases after it do not run.
      ASSERT_NE(i.name, nullptr);
      // The text is compared, not the pointers, since equal literals in two source files may have
      // different addresses.
      EXPECT_STREQ(i.name, c.icon);
    }
    EXPECT_EQ(i.systemInformation, c.info);
  }
}

TEST(SkinList, ScanRule) {
  struct Case {
    const char* name;
    // Borrowed pointers: the strings behind them must outlive the cases.
    std::vector<const char*> files;
    std::vector<std::string> list;
  };
  const std::string longName(150, 'x');
  // Named rather than temporary because a case below keeps its c_str(). The 150 characters before
  // the dash are cut to 99.
  const std::string longFile = longName + "-T.bmp";
  const Case cases[] = {
      {"three parts in mixed case", {"Blue-T.bmp", "blue-M.bmp", "Blue-B.bmp"}, {"Blue"}},
      {"first spelling wins", {"blue-M.bmp", "Blue-T.bmp"}, {"blue"}},
      {"no dash", {"Plain.bmp"}, {}},
      {"two skins in listing order", {"LoDef-T.bmp", "HiDef-T.bmp", "hidef-B.bmp", "LoDef-B.bmp"},
       {"LoDef", "HiDef"}},
      {"cut at the first dash", {"Dark-Neon-T.bmp", "Dark-B.bmp"}, {"Dark"}},
      {"a part alone makes a skin", {"Half-T.bmp"}, {"Half"}},
      {"over-long name", {longFile.c_str()}, {std::string(99, 'x')}},
      {"dash first", {"-T.bmp"}, {""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> list;
    // Each case starts with an empty list and feeds its files in order, since the first spelling
    // met is the one that is kept.
    for (const char* f : c.files) kav::AddSkinName(&list, f);
    EXPECT_EQ(list, c.list);
  }
}

}  // namespace
