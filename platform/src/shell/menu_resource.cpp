// Menus and menu bars from the entries of a resource library: a menu entry becomes a menu
// object; a menubar entry gives its buttons, whose popups are the top-level popups of the
// bar's menu entry.
#include "qnzplat/kernel.h"
#include "qnzplat/shell.h"
#include "resource/res_modules.h"
#include "shell/menu_internal.h"
#include "shell/shell_internal.h"

namespace {

std::u16string Text(const ResText& t) { return t.units ? std::u16string(t.units, t.length) : std::u16string(); }

void Convert(const std::vector<ResMenuItem>& in, std::vector<MenuItemView>* out) {
  for (const ResMenuItem& r : in) {
    MenuItemView v;
    v.id = r.id;
    v.flags = r.flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_POPUP | MF_SEPARATOR);
    v.text = Text(r.text);
    if (r.flags & kResMenuPopup) Convert(r.children, &v.items);
    out->push_back(std::move(v));
  }
}

HMENU Build(const ResMenu& m, bool popup) {
  std::vector<MenuItemView> items;
  Convert(m.items, &items);
  HMENU h = MenuBuild(items, popup);
  if (!h) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return h;
}

}  // namespace

HMENU LoadMenuW(HINSTANCE instance, LPCWSTR name) {
  ResMenu m;
  if (ResModuleMenu(instance, name, &m)) return Build(m, false);
  // A menubar entry answers with the menu its buttons open.
  ResMenuBar bar;
  if (!ResModuleMenuBar(instance, name, &bar)) return nullptr;
  if (!bar.menuId || !ResModuleMenu(instance, MAKEINTRESOURCEW(bar.menuId), &m)) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  return Build(m, false);
}

bool ShellLoadMenuBarResource(HINSTANCE instance, UINT id, HMENU* menu, std::vector<ShellBarButton>* buttons) {
  *menu = nullptr;
  buttons->clear();
  ResMenuBar bar;
  if (!ResModuleMenuBar(instance, MAKEINTRESOURCEW(id), &bar)) return false;
  if (bar.menuId) {
    ResMenu m;
    if (!ResModuleMenu(instance, MAKEINTRESOURCEW(bar.menuId), &m)) {
      SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
      return false;
    }
    *menu = Build(m, false);
    if (!*menu) return false;
  }
  for (const ResMenuBarButton& b : bar.buttons) {
    ShellBarButton s;
    s.id = (int)b.command;
    s.text = Text(b.text);
    s.state = (BYTE)b.state;
    s.style = (BYTE)b.style;
    if (b.popup >= 0) {
      // The button opens the popup at that position of the bar's menu.
      s.popup = *menu ? GetSubMenu(*menu, b.popup) : nullptr;
      if (!s.popup) {
        if (*menu) DestroyMenu(*menu);
        *menu = nullptr;
        buttons->clear();
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return false;
      }
    }
    buttons->push_back(s);
  }
  return true;
}
