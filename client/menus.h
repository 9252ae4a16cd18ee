// What the main window's popup menus hold, the icon each owner-drawn item carries, and the
// rule that turns the skins folder's file names into the skin list. Portable: the Win32 side
// turns these descriptions into menus and draws them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "proto/mainmsg.h"

namespace kav {

// An item's data value in the platform menu: checked, opening a submenu, a skin name (the
// address of the name), or nothing.
enum : uintptr_t { ITEM_PLAIN = 0, ITEM_CHECKED = 1, ITEM_SUBMENU = 10 };

constexpr int kFirstSkinCommand = CMD_FIRST_SKIN;

struct MenuItem {
  int id = 0;
  uintptr_t data = ITEM_PLAIN;  // ITEM_* (a skin item keeps its name in `skin`)
  std::string skin;             // skin items only
  std::vector<MenuItem> submenu;
  bool IsSkin() const { return id >= kFirstSkinCommand && data != ITEM_SUBMENU; }
};
// Items from top to bottom.
using Menu = std::vector<MenuItem>;

// Status menu: online, away, N/A, offline, nothing checked.
Menu StatusMenu();

// Main menu from the settings (absent values as -1) and the listed skins (in listing order).
Menu MainMenu(int dock, int onTop, const std::vector<std::string>& skins);

// Preferences menu from KAV/View (absent as -1) and whether only contacts are heard.
Menu PreferencesMenu(int view, bool contactsOnly, bool shareEmail);

// Contact menu for the command target: `temporary` when it is not on the member's list,
// `ignored` when it is on the ignore list.
Menu ContactMenu(bool temporary, uint16_t status, bool ignored);

// The icon of an owner-drawn item: a name for the icon library, the platform's standard
// information icon, or none. `currentSkin` marks a skin item naming the skin in use.
struct ItemIcon {
  const char* name = nullptr;
  bool systemInformation = false;
};
ItemIcon MenuItemIcon(int id, uintptr_t data, bool skinItem, bool currentSkin);

// The skin list: a file name A-anything.bmp adds A unless it has no "-" or A is listed
// already in any letter case. Names are kept to 99 characters.
constexpr size_t kSkinNameMax = 99;
void AddSkinName(std::vector<std::string>* list, const char* fileName);

}  // namespace kav
