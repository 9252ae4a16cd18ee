/*
 * Wraps a Win32 popup menu whose items are drawn by the window that shows it. BuildMenu walks a
 * description backwards and recurses for submenus, because each insertion goes to position 0 and
 * pushes earlier items down. The root object owns the whole tree: submenu wrappers and skin names
 * live in its lists until it is destroyed. Track blocks until the menu closes.
 */
#include "client/popupmenu_win.h"

#include "client/kav_win.h"
#include "client/layout.h"

CPopupMenu::CPopupMenu() : menu_(CreatePopupMenu()) {}

CPopupMenu::~CPopupMenu() {
  // Destroying a menu destroys its submenus with it.
  for (auto& sub : submenus_) sub->menu_ = nullptr;
  // The wrappers in submenus_ are destroyed after this body and find a null handle, so each
  // submenu is destroyed once, through its parent.
  if (menu_ != nullptr) DestroyMenu(menu_);
}

void CPopupMenu::Add(UINT id, ULONG_PTR data) {
  MENUITEMINFOA item = {};
  item.cbSize = sizeof(item);
  item.fMask = MIIM_ID | MIIM_FTYPE | MIIM_DATA;
  item.fType = MFT_OWNERDRAW;
  item.wID = id;
  item.dwItemData = data;
  InsertMenuItemA(menu_, 0, TRUE, &item);
}

void CPopupMenu::AddSkin(UINT id, const std::string& name) {
  // The item stores only the text's address. A list never moves its elements, so earlier addresses
  // stay valid as names are added.
  names_.push_back(name);
  Add(id, reinterpret_cast<ULONG_PTR>(names_.back().c_str()));
}

void CPopupMenu::AddSubmenu(UINT id, std::unique_ptr<CPopupMenu> submenu) {
  MENUITEMINFOA item = {};
  item.cbSize = sizeof(item);
  item.fMask = MIIM_ID | MIIM_FTYPE | MIIM_DATA | MIIM_SUBMENU;
  item.fType = MFT_OWNERDRAW;
  item.wID = id;
  item.dwItemData = kav::ITEM_SUBMENU;
  // Read before the move below, which leaves `submenu` empty.
  item.hSubMenu = submenu->menu_;
  InsertMenuItemA(menu_, 0, TRUE, &item);
  submenus_.push_back(std::move(submenu));
}

void CPopupMenu::Track(HWND window, int x, int y, UINT flags) {
  POINT at = {x, y};
  if (x != 0 && y != 0) {
    ClientToScreen(window, &at);
  } else {
    GetCursorPos(&at);
  }
  const kav::MenuSpot spot = kav::PlaceMenu(at.x, at.y, GetSystemMetrics(SM_CXSCREEN));
  const UINT align = spot.rightAligned ? TPM_RIGHTALIGN : TPM_LEFTALIGN;
  SetForegroundWindow(window);
  // Set around the blocking call, during which the window still receives messages.
  g_tracking = true;
  TrackPopupMenu(menu_, align | TPM_VERTICAL | TPM_RIGHTBUTTON | flags, spot.x, spot.y, 0, window, nullptr);
  g_tracking = false;
  SetForegroundWindow(window);
  // A menu opened from the notification area closes properly only after the window has
  // seen one more message.
  PostMessageA(window, WM_NULL, 0, 0);
}

std::unique_ptr<CPopupMenu> BuildMenu(const kav::Menu& items) {
  auto menu = std::make_unique<CPopupMenu>();
  // Items go in at the top: the last one first.
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    if (it->data == kav::ITEM_SUBMENU) {
      menu->AddSubmenu(static_cast<UINT>(it->id), BuildMenu(it->submenu));
    } else if (it->IsSkin()) {
      menu->AddSkin(static_cast<UINT>(it->id), it->skin);
    } else {
      menu->Add(static_cast<UINT>(it->id), it->data);
    }
  }
  return menu;
}
