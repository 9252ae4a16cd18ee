// A popup menu of owner-drawn items, built by inserting at the top and shown with the
// client's placement rule; the menus of the main window are built from descriptions.
#pragma once
#include <windows.h>

#include <list>
#include <memory>
#include <string>

#include "client/menus.h"

class CPopupMenu {
 public:
  CPopupMenu();
  CPopupMenu(const CPopupMenu&) = delete;
  CPopupMenu& operator=(const CPopupMenu&) = delete;
  virtual ~CPopupMenu();

  // Inserts an owner-drawn item at the top; `data` is 0, 1 (checked) or a skin name's address.
  void Add(UINT id, ULONG_PTR data);
  // Inserts a skin item at the top; the menu keeps the name for as long as it lives.
  void AddSkin(UINT id, const std::string& name);
  // Inserts at the top an item with data 10 that opens `submenu`, which goes with this menu.
  void AddSubmenu(UINT id, std::unique_ptr<CPopupMenu> submenu);
  // Shows the menu at (x, y) of `window`'s client area, or at the cursor when either is 0,
  // and returns when it closes. `flags`: 0, or TPM_BOTTOMALIGN.
  void Track(HWND window, int x, int y, UINT flags);

  HMENU handle() const { return menu_; }

 private:
  HMENU menu_;
  std::list<std::string> names_;
  std::list<std::unique_ptr<CPopupMenu>> submenus_;
};

// The platform menu for a description given top to bottom.
std::unique_ptr<CPopupMenu> BuildMenu(const kav::Menu& items);
