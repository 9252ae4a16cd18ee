#include "client/menus.h"

#include <cstring>

#include "common/textnum.h"

namespace kav {

namespace {

MenuItem Item(int id, uintptr_t data = ITEM_PLAIN) {
  MenuItem m;
  m.id = id;
  m.data = data;
  return m;
}

MenuItem Checked(int id, bool checked) { return Item(id, checked ? ITEM_CHECKED : ITEM_PLAIN); }

MenuItem Submenu(int id, Menu items) {
  MenuItem m = Item(id, ITEM_SUBMENU);
  m.submenu = std::move(items);
  return m;
}

}  // namespace

Menu StatusMenu() { return {Item(9), Item(11), Item(12), Item(10)}; }

Menu MainMenu(int dock, int onTop, const std::vector<std::string>& skins) {
  Menu dockMenu = {Checked(21, dock < 10), Checked(19, dock == 10), Checked(20, dock == 20)};
  // Shown last-listed first; each keeps the command of its place in the list.
  Menu skinMenu;
  for (size_t i = skins.size(); i-- > 0;) {
    MenuItem m = Item(kFirstSkinCommand + static_cast<int>(i));
    m.skin = skins[i];
    skinMenu.push_back(m);
  }
  Menu window = {Submenu(18, dockMenu), Submenu(17, skinMenu), Checked(15, onTop == 1)};
  return {Item(16), Submenu(14, window), Item(13), Item(7)};
}

Menu PreferencesMenu(int view) {
  return {Submenu(50, {Checked(51, view == 1), Checked(52, view == 2), Checked(53, view <= 0)})};
}

Menu ContactMenu(bool temporary, uint16_t status) {
  if (temporary) return {Item(25), Item(23)};
  Menu m = {Item(22)};
  if (status >= 300) {
    m.push_back(Item(57));
    m.push_back(Item(26));
  }
  for (int id : {61, 56, 62, 24, 23}) m.push_back(Item(id));
  if (status == 600) m.push_back(Item(49));
  if (status == 615) m.push_back(Item(55));
  return m;
}

ItemIcon MenuItemIcon(int id, uintptr_t data, bool skinItem, bool currentSkin) {
  struct ById {
    int id;
    const char* name;
  };
  static const ById kIcons[] = {
      {9, "On"},        {13, "On"},       {10, "Off"},      {11, "Away"},     {12, "Na"},       {22, "Msg"},
      {23, "Del"},      {36, "Del"},      {25, "Add"},      {35, "Add"},      {26, "Chat"},     {29, "Unreal"},
      {30, "Quake"},    {31, "Quake2"},   {49, "Quake2"},   {32, "Subspace"}, {55, "Subspace"}, {33, "Tanarus"},
      {34, "Prefs"},    {40, "Prefs"},    {42, "Prefs"},    {44, "Prefs"},    {46, "Prefs"},    {48, "Prefs"},
      {59, "Prefs"},    {37, "Spy"},      {38, "Search"},   {39, "Launch"},   {41, "Launch"},   {43, "Launch"},
      {45, "Launch"},   {47, "Launch"},   {58, "Launch"},   {56, "email"},    {57, "file"},     {60, "Fireteam"},
      {62, "Log"},
  };
  ItemIcon icon;
  if (id == 61) {
    icon.systemInformation = true;
    return icon;
  }
  for (const ById& b : kIcons) {
    if (b.id == id) {
      icon.name = b.name;
      return icon;
    }
  }
  if (data == ITEM_CHECKED || (skinItem && currentSkin)) icon.name = "Check";
  return icon;
}

void AddSkinName(std::vector<std::string>* list, const char* fileName) {
  const char* dash = std::strchr(fileName, '-');
  if (dash == nullptr) return;
  size_t n = static_cast<size_t>(dash - fileName);
  if (n > kSkinNameMax) n = kSkinNameMax;
  std::string name(fileName, n);
  for (const std::string& s : *list) {
    if (EqualsNoCase(s.c_str(), name.c_str())) return;
  }
  list->push_back(name);
}

}  // namespace kav
