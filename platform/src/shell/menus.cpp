// Menu objects of a process: creation, items, submenus, enabling, destruction, and the
// copies popups and the dump read.
#include <map>
#include <mutex>

#include "qnzplat/kernel.h"
#include "qnzplat/shell.h"
#include "qnzplat/wstr.h"
#include "shell/menu_internal.h"
#include "shell/shell_limits.h"

// Keeps a process's menus in one table keyed by handle number, where a popup item names its
// submenu by number instead of by pointer. The public calls take g_lock, resolve the handle in
// g_menus and then read or change the record. Snapshots copy a whole menu tree into MenuItemView
// lists, so describing a menu or searching it for a command works on the copy without the lock.
// Building runs the other way, from such lists to live menus. Recursion over live menus is bounded
// by kShellMaxMenuDepth.
#define ERROR_MENU_ITEM_NOT_FOUND 1456

namespace {

struct Item {
  UINT id;
  UINT flags;
  std::u16string text;
  uint32_t sub;  // owned submenu, 0 when none
};

struct Menu {
  bool popup;
  std::vector<Item> items;
};

// Guards g_menus and g_next. The helpers in this namespace do not lock, so whoever calls them must
// already hold it.
std::recursive_mutex g_lock;
std::map<uint32_t, Menu> g_menus;
uint32_t g_next = 0;

uint32_t Key(HMENU m) { return (uint32_t)(uintptr_t)m; }
HMENU Handle(uint32_t k) { return (HMENU)(uintptr_t)k; }

Menu* Find(HMENU m) {
  auto it = g_menus.find(Key(m));
  return it == g_menus.end() ? nullptr : &it->second;
}

// Sets the last error for an unknown handle, so callers only have to return their own failure
// value.
Menu* FindOrFail(HMENU m) {
  Menu* menu = Find(m);
  if (!menu) SetLastError(ERROR_INVALID_MENU_HANDLE);
  return menu;
}

// Returns 0 when the table is full; 0 is never a valid key because the handle base is above it.
uint32_t NewMenu(bool popup) {
  if (g_menus.size() >= kShellMaxMenus) return 0;
  // Values are handed out in turn and skip live ones, so a stale handle rarely names a
  // new menu soon.
  for (uint32_t tries = 0; tries < kShellMaxMenus * 2; ++tries) {
    // The slot cycles through 0 to 16383 and the handle is base + 4 x slot, so the first menu gets
    // slot 1 and 0x00C00004. The loop tries up to 8192 different slots while fewer than 4096 are
    // taken, so it finds a free one.
    g_next = (g_next + 1) % (uint32_t)(kShellMaxMenus * 4);
    uint32_t k = kShellMenuHandleBase + g_next * 4;
    if (!g_menus.count(k)) {
      g_menus[k] = Menu{popup, {}};
      return k;
    }
  }
  return 0;
}

void DestroyTree(uint32_t k, int depth) {
  auto it = g_menus.find(k);
  if (it == g_menus.end()) return;
  // The submenu numbers are copied out first because erasing the menu destroys its item list.
  // Erasing before descending also means that a menu reached a second time is simply not found.
  std::vector<uint32_t> subs;
  for (const Item& i : it->second.items)
    if (i.sub) subs.push_back(i.sub);
  g_menus.erase(it);
  if (depth < kShellMaxMenuDepth)
    for (uint32_t s : subs) DestroyTree(s, depth + 1);
}

// The item at a position, or the item with the command in the menu or its submenus.
Item* Locate(Menu* m, UINT item, bool byPosition, int depth = 0) {
  // A position counts only within this menu. The returned pointer points into the items vector, so
  // it must not be kept once the lock is released or items are added.
  if (byPosition) return item < m->items.size() ? &m->items[item] : nullptr;
  // This menu's own items are checked before any submenu, so with a duplicate id the outer item
  // wins. Popups and separators never match by id.
  for (Item& i : m->items) {
    if (!(i.flags & (MF_POPUP | MF_SEPARATOR)) && i.id == item) return &i;
  }
  if (depth >= kShellMaxMenuDepth) return nullptr;
  for (Item& i : m->items) {
    if (!i.sub) continue;
    Menu* sub = Find(Handle(i.sub));
    if (!sub) continue;
    if (Item* hit = Locate(sub, item, false, depth + 1)) return hit;
  }
  return nullptr;
}

bool Snapshot(uint32_t k, std::vector<MenuItemView>* out, int depth) {
  Menu* m = Find(Handle(k));
  if (!m) return false;
  // Reached only for a live menu; for an unknown one the caller's list stays as it was.
  out->clear();
  for (const Item& i : m->items) {
    MenuItemView v;
    v.id = i.id;
    v.flags = i.flags;
    v.text = i.text;
    v.sub = i.sub ? Handle(i.sub) : nullptr;
    // The result is ignored on purpose of the copy: a submenu that cannot be found leaves the
    // nested list empty and the rest of the snapshot still succeeds.
    if (i.sub && depth < kShellMaxMenuDepth) Snapshot(i.sub, &v.items, depth + 1);
    out->push_back(std::move(v));
  }
  return true;
}

// Creates the menu first and then fills it, building each submenu before its item is added.
// Returns 0 if the depth, the item count or the menu table is exceeded at any level.
uint32_t Build(const std::vector<MenuItemView>& items, bool popup, int depth) {
  if (depth > kShellMaxMenuDepth || items.size() > kShellMaxMenuItems) return 0;
  uint32_t k = NewMenu(popup);
  if (!k) return 0;
  for (const MenuItemView& v : items) {
    Item i{v.id, v.flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_SEPARATOR | MF_POPUP), v.text, 0};
    if (i.text.size() > kShellMaxItemUnits) i.text.resize(kShellMaxItemUnits);
    if (v.flags & MF_POPUP) {
      i.sub = Build(v.items, true, depth + 1);
      if (!i.sub) {
        // Undoes the partial work: submenus already attached go with this menu, and the failed one
        // has cleaned up after itself.
        DestroyTree(k, 0);
        return 0;
      }
      i.id = 0;
    }
    g_menus[k].items.push_back(std::move(i));
  }
  return k;
}

// Drops every ampersand, so "E&xit" and "Exit" compare equal.
std::u16string Plain(const std::u16string& s) {
  std::u16string out;
  for (char16_t c : s)
    if (c != u'&') out += c;
  return out;
}

}  // namespace

bool MenuSnapshot(HMENU menu, std::vector<MenuItemView>* out) {
  std::lock_guard<std::recursive_mutex> g(g_lock);
  return Snapshot(Key(menu), out, 0);
}

HMENU MenuBuild(const std::vector<MenuItemView>& items, bool popup) {
  std::lock_guard<std::recursive_mutex> g(g_lock);
  return Handle(Build(items, popup, 0));
}

// Writes one line per item and indents each nested level by two more spaces. With indent 4, a
// checked item 5 named "Open" becomes "    5 Open [checked]".
std::string MenuDescribe(const std::vector<MenuItemView>& items, int indent) {
  std::string out, pad((size_t)indent, ' ');
  for (const MenuItemView& i : items) {
    if (i.flags & MF_SEPARATOR) {
      out += pad + "----\n";
      continue;
    }
    std::string line = pad;
    line += (i.flags & MF_POPUP) ? "popup" : std::to_string(i.id);
    line += " " + PlatWideToUtf8(i.text.c_str());
    if (i.flags & (MF_GRAYED | MF_DISABLED)) line += " [grayed]";
    if (i.flags & MF_CHECKED) line += " [checked]";
    out += line + "\n";
    if (i.flags & MF_POPUP) out += MenuDescribe(i.items, indent + 2);
  }
  return out;
}

bool MenuHasEnabledCommand(const std::vector<MenuItemView>& items, UINT id) {
  for (const MenuItemView& i : items) {
    if (i.flags & MF_POPUP) {
      // A grayed popup cannot be opened, so the commands below it count as unavailable even if
      // they are enabled themselves.
      if (!(i.flags & (MF_GRAYED | MF_DISABLED)) && MenuHasEnabledCommand(i.items, id)) return true;
    } else if (!(i.flags & (MF_SEPARATOR | MF_GRAYED | MF_DISABLED)) && i.id == id) {
      return true;
    }
  }
  return false;
}

// Searches depth first in item order and returns the first match. Disabled items are skipped, a
// disabled popup together with its contents, and a popup's own text is never matched.
UINT MenuCommandByText(const std::vector<MenuItemView>& items, const std::u16string& text) {
  std::u16string want = Plain(text);
  for (const MenuItemView& i : items) {
    if (i.flags & (MF_GRAYED | MF_DISABLED | MF_SEPARATOR)) continue;
    if (i.flags & MF_POPUP) {
      // 0 means no match in this submenu, so the search goes on with the next item.
      if (UINT id = MenuCommandByText(i.items, text)) return id;
    } else if (!WStrICmp(Plain(i.text).c_str(), want.c_str())) {
      return i.id;
    }
  }
  return 0;
}

HMENU CreateMenu(void) {
  std::lock_guard<std::recursive_mutex> g(g_lock);
  uint32_t k = NewMenu(false);
  if (!k) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return Handle(k);
}

HMENU CreatePopupMenu(void) {
  std::lock_guard<std::recursive_mutex> g(g_lock);
  uint32_t k = NewMenu(true);
  if (!k) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return Handle(k);
}

BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR idOrSubmenu, LPCWSTR text) {
  std::lock_guard<std::recursive_mutex> g(g_lock);
  Menu* m = FindOrFail(menu);
  if (!m) return FALSE;
  if (m->items.size() >= kShellMaxMenuItems) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  // Only the state and kind bits are stored; other bits in flags are dropped.
  Item i{0, flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_SEPARATOR | MF_POPUP), u"", 0};
  if (flags & MF_POPUP) {
    uint32_t sub = (uint32_t)idOrSubmenu;
    if (!Find(Handle(sub)) || sub == Key(menu)) {
      SetLastError(ERROR_INVALID_MENU_HANDLE);
      return FALSE;
    }
    // The item now owns the submenu, so destroying this menu destroys that one too.
    i.sub = sub;
  } else if (!(flags & MF_SEPARATOR)) {
    i.id = (UINT)idOrSubmenu;
  }
  // Separators keep no text, and longer texts are cut to kShellMaxItemUnits (256) units.
  if (text && !(flags & MF_SEPARATOR)) {
    size_t n = WStrLen(text);
    i.text.assign(text, n > kShellMaxItemUnits ? kShellMaxItemUnits : n);
  }
  m->items.push_back(std::move(i));
  return TRUE;
}

// Parents' references to this menu are cleared before it is erased, because NewMenu can later hand
// out the same number and the old item would then point to an unrelated menu.
BOOL DestroyMenu(HMENU menu) {
  std::lock_guard<std::recursive_mutex> g(g_lock);
  if (!FindOrFail(menu)) return FALSE;
  uint32_t k = Key(menu);
  // A submenu destroyed on its own leaves its parent's item without one.
  for (auto& [key, m] : g_menus)
    for (Item& i : m.items)
      if (i.sub == k) i.sub = 0;
  DestroyTree(k, 0);
  return TRUE;
}

// Null covers an unknown handle, a bad position and an item without a submenu; only the unknown
// handle sets the last error.
HMENU GetSubMenu(HMENU menu, int pos) {
  std::lock_guard<std::recursive_mutex> g(g_lock);
  Menu* m = FindOrFail(menu);
  if (!m || pos < 0 || (size_t)pos >= m->items.size()) return nullptr;
  return m->items[(size_t)pos].sub ? Handle(m->items[(size_t)pos].sub) : nullptr;
}

int GetMenuItemCount(HMENU menu) {
  std::lock_guard<std::recursive_mutex> g(g_lock);
  Menu* m = FindOrFail(menu);
  return m ? (int)m->items.size() : -1;
}

// An item with a submenu answers -1, just like a bad position, while a separator added through
// AppendMenuW answers 0.
UINT GetMenuItemID(HMENU menu, int pos) {
  std::lock_guard<std::recursive_mutex> g(g_lock);
  Menu* m = FindOrFail(menu);
  if (!m || pos < 0 || (size_t)pos >= m->items.size() || m->items[(size_t)pos].sub) return (UINT)-1;
  return m->items[(size_t)pos].id;
}

BOOL GetMenuItemInfoW(HMENU menu, UINT item, BOOL byPosition, LPMENUITEMINFOW info) {
  if (!info || info->cbSize != sizeof(MENUITEMINFOW)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::recursive_mutex> g(g_lock);
  Menu* m = FindOrFail(menu);
  if (!m) return FALSE;
  Item* i = Locate(m, item, byPosition != FALSE);
  if (!i) {
    SetLastError(ERROR_MENU_ITEM_NOT_FOUND);
    return FALSE;
  }
  // Only the fields asked for in fMask are written; the others keep the caller's values.
  if (info->fMask & MIIM_ID) info->wID = i->id;
  if (info->fMask & MIIM_STATE)
    info->fState = ((i->flags & (MF_GRAYED | MF_DISABLED)) ? MFS_GRAYED : 0) | (i->flags & MF_CHECKED);
  if (info->fMask & MIIM_SUBMENU) info->hSubMenu = i->sub ? Handle(i->sub) : nullptr;
  if (info->fMask & MIIM_TYPE) {
    info->fType = (i->flags & MF_SEPARATOR) ? MFT_SEPARATOR : MFT_STRING;
    // With a buffer, cch goes in as its size and comes back as the length copied. Without one, cch
    // returns the full text length, not counting the terminator, so the caller can size a buffer.
    if (info->dwTypeData && info->cch > 0) {
      WStrCopyN(info->dwTypeData, i->text.c_str(), info->cch);
      info->cch = (UINT)WStrLen(info->dwTypeData);
    } else {
      info->cch = (UINT)i->text.size();
    }
  }
  return TRUE;
}

DWORD EnableMenuItem(HMENU menu, UINT item, UINT flags) {
  std::lock_guard<std::recursive_mutex> g(g_lock);
  Menu* m = FindOrFail(menu);
  if (!m) return (DWORD)-1;
  // By command, the search reaches into submenus, so an item deep in the tree can be changed
  // through the top menu's handle.
  Item* i = Locate(m, item, (flags & MF_BYPOSITION) != 0);
  if (!i) return (DWORD)-1;
  DWORD before = i->flags & (MF_GRAYED | MF_DISABLED);
  // Both state bits are replaced together and the rest are kept. For a grayed, checked item, flags
  // of 0 leave only MF_CHECKED, and the call returns MF_GRAYED.
  i->flags = (i->flags & ~(UINT)(MF_GRAYED | MF_DISABLED)) | (flags & (MF_GRAYED | MF_DISABLED));
  return before;
}
