/*
 * Builds the popup menus as nested descriptions from the values passed in, picks the icon for an
 * item about to be drawn, and grows the skin list one file name at a time. The functions share no
 * mutable state, so they can be called in any order. What ties them together is numbering: a
 * skin's place in the list that AddSkinName fills becomes its command in MainMenu, so the list
 * must keep its order until a chosen command is turned back into a name.
 */
#include "client/menus.h"

#include <cstring>

#include "proto/mainmsg.h"
#include "proto/text.h"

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

Menu StatusMenu() {
  return {Item(CMD_STATUS_ONLINE), Item(CMD_STATUS_AWAY), Item(CMD_STATUS_NA), Item(CMD_STATUS_OFFLINE)};
}

Menu MainMenu(int dock, int onTop, const std::vector<std::string>& skins) {
  // An absent setting (-1) and 0 both fall below 10 and count as undocked. A value such as 15
  // matches none of the three, so no item is checked.
  Menu dockMenu = {Checked(CMD_UNDOCK, dock < 10), Checked(CMD_DOCK_LEFT, dock == 10),
                   Checked(CMD_DOCK_RIGHT, dock == 20)};
  // Shown last-listed first; each keeps the command of its place in the list.
  Menu skinMenu;
  // The index is tested, then decremented, before the body runs, so three skins give 2, 1, 0 and
  // an empty list gives no pass at all.
  for (size_t i = skins.size(); i-- > 0;) {
    MenuItem m = Item(kFirstSkinCommand + static_cast<int>(i));
    m.skin = skins[i];
    skinMenu.push_back(m);
  }
  Menu window = {Submenu(CMD_DOCK_MENU, dockMenu), Submenu(CMD_SKINS_MENU, skinMenu),
                 Checked(CMD_ON_TOP, onTop == 1)};
  return {Item(CMD_ADD_USERS), Submenu(CMD_WINDOW_MENU, window), Item(CMD_SERVER_CHOICE), Item(CMD_ABOUT),
          Item(CMD_EXIT)};
}

Menu PreferencesMenu(int view, bool contactsOnly, bool shareEmail) {
  // Zero and the absent -1 both mean the full view; 3 or more checks nothing.
  return {Submenu(CMD_VIEW_MENU, {Checked(CMD_VIEW_ONLINE, view == 1), Checked(CMD_VIEW_OFFLINE, view == 2),
                                  Checked(CMD_VIEW_ALL, view <= 0)}),
          Checked(CMD_CONTACTS_ONLY, contactsOnly), Checked(CMD_SHARE_EMAIL, shareEmail)};
}

Menu ContactMenu(bool temporary, uint16_t status, bool ignored) {
  // The status plays no part here: file and chat are not offered even when the contact is online.
  if (temporary) return {Item(CMD_CONTACT_ADD), Checked(CMD_CONTACT_IGNORE, ignored), Item(CMD_CONTACT_DELETE)};
  Menu m = {Item(CMD_CONTACT_MESSAGE)};
  // This relies on the numeric order of the status codes: away and the game statuses lie above
  // online and get these items too.
  if (status >= STATUS_ONLINE) {
    m.push_back(Item(CMD_CONTACT_FILE));
    m.push_back(Item(CMD_CONTACT_CHAT));
  }
  for (int id : {CMD_CONTACT_INFO, CMD_CONTACT_EMAIL, CMD_CONTACT_LOG, CMD_CONTACT_PING}) {
    m.push_back(Item(id));
  }
  m.push_back(Checked(CMD_CONTACT_IGNORE, ignored));
  m.push_back(Item(CMD_CONTACT_DELETE));
  if (status == STATUS_QUAKE2) m.push_back(Item(CMD_CONTACT_QUAKE2_INFO));
  if (status == STATUS_SUBSPACE) m.push_back(Item(CMD_CONTACT_SUBSPACE_INFO));
  return m;
}

// The first rule that applies wins: the information icon, then the table, then the check mark. A
// checked item with an icon of its own therefore shows that icon.
ItemIcon MenuItemIcon(int id, uintptr_t data, bool skinItem, bool currentSkin) {
  struct ById {
    int id;
    const char* name;
  };
  static const ById kIcons[] = {
      {CMD_STATUS_ONLINE, "On"}, {CMD_ABOUT, "On"}, {CMD_STATUS_OFFLINE, "Off"}, {CMD_STATUS_AWAY, "Away"},
      {CMD_STATUS_NA, "Na"}, {CMD_CONTACT_MESSAGE, "Msg"}, {CMD_CONTACT_DELETE, "Del"}, {CMD_SERVER_DELETE, "Del"},
      {CMD_CONTACT_ADD, "Add"}, {CMD_SERVER_ADD, "Add"}, {CMD_CONTACT_CHAT, "Chat"}, {CMD_UNREAL_MENU, "Unreal"},
      {CMD_QUAKE_MENU, "Quake"}, {CMD_QUAKE2_MENU, "Quake2"}, {CMD_CONTACT_QUAKE2_INFO, "Quake2"},
      {CMD_SUBSPACE_MENU, "Subspace"}, {CMD_CONTACT_SUBSPACE_INFO, "Subspace"}, {CMD_TANARUS_MENU, "Tanarus"},
      {CMD_GAME_PREFERENCES, "Prefs"}, {CMD_QUAKE_LOCATION, "Prefs"}, {CMD_SUBSPACE_LOCATION, "Prefs"},
      {CMD_UNREAL_LOCATION, "Prefs"}, {CMD_TANARUS_LOCATION, "Prefs"}, {CMD_QUAKE2_LOCATION, "Prefs"},
      {CMD_FIRETEAM_LOCATION, "Prefs"}, {CMD_SCAN, "Spy"}, {CMD_AUTO_SEARCH, "Search"}, {CMD_QUAKE_LAUNCH, "Launch"},
      {CMD_SUBSPACE_LAUNCH, "Launch"}, {CMD_UNREAL_LAUNCH, "Launch"}, {CMD_TANARUS_LAUNCH, "Launch"},
      {CMD_QUAKE2_LAUNCH, "Launch"}, {CMD_FIRETEAM_LAUNCH, "Launch"}, {CMD_CONTACT_EMAIL, "email"},
      {CMD_CONTACT_FILE, "file"}, {CMD_FIRETEAM_MENU, "Fireteam"}, {CMD_CONTACT_LOG, "Log"},
  };
  ItemIcon icon;
  if (id == CMD_CONTACT_INFO) {
    icon.systemInformation = true;
    return icon;
  }
  for (const ById& b : kIcons) {
    if (b.id == id) {
      icon.name = b.name;
      return icon;
    }
  }
  // A skin item's data may be the address of its name, so it cannot also say "checked";
  // currentSkin says it instead.
  if (data == ITEM_CHECKED || (skinItem && currentSkin)) icon.name = "Check";
  return icon;
}

void AddSkinName(std::vector<std::string>* list, const char* fileName) {
  // The first dash ends the name: "Dark-Neon-T.bmp" gives "Dark". A leading dash gives an empty
  // name, which is listed like any other.
  const char* dash = std::strchr(fileName, '-');
  if (dash == nullptr) return;
  size_t n = static_cast<size_t>(dash - fileName);
  // Cutting comes before the comparison, so long names that agree in their first 99 characters
  // count as one skin.
  if (n > kSkinNameMax) n = kSkinNameMax;
  std::string name(fileName, n);
  for (const std::string& s : *list) {
    if (EqualsNoCase(s.c_str(), name.c_str())) return;
  }
  list->push_back(name);
}

}  // namespace kav
