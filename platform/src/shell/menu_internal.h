// Menus inside the platform: building one from parsed items, a copy for popups and the
// dump, and the text the dump shows.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "qnzplat/shell.h"

struct MenuItemView {
  UINT id = 0;
  UINT flags = 0;  // MF_GRAYED, MF_DISABLED, MF_CHECKED, MF_SEPARATOR, MF_POPUP
  std::u16string text;
  HMENU sub = nullptr;
  std::vector<MenuItemView> items;  // of the submenu
};

// A copy of a live menu's items, submenus included; false for a dead handle.
bool MenuSnapshot(HMENU menu, std::vector<MenuItemView>* out);
// Lines of a menu for the dump, each indented by indent spaces.
std::string MenuDescribe(const std::vector<MenuItemView>& items, int indent);
// Whether the command is an enabled item of the menu or its submenus.
bool MenuHasEnabledCommand(const std::vector<MenuItemView>& items, UINT id);
// Finds an enabled command by its text ("&" ignored); 0 when there is none.
UINT MenuCommandByText(const std::vector<MenuItemView>& items, const std::u16string& text);
// Builds a menu (popup or bar) from items; submenus are built from their items. Null when
// the table is full or the items nest too deep.
HMENU MenuBuild(const std::vector<MenuItemView>& items, bool popup);
