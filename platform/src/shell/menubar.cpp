// Menu bars: the three kinds (empty, a menu's items as soft keys, a menubar entry's
// toolbar buttons), their window with the bar and toolbar messages, which bar is visible,
// and soft-key taps.
#include <map>
#include <mutex>

#include "harness/ui_modal.h"
#include "qnzplat/kernel.h"
#include "qnzplat/shell.h"
#include "qnzplat/wstr.h"
#include "shell/shell_internal.h"
#include "shell/shell_limits.h"

namespace {

// Each bar is a window with a Bar record in g_bars, and BarProc answers the bar and toolbar
// messages from that record. SHCreateMenuBar builds the record first, from nothing, a menu or a
// menubar entry, then creates the window and stores the record under its handle; WM_DESTROY
// removes it. A tap is posted to the bar's window, where it opens the button's popup or posts
// WM_COMMAND to the parent. g_lock guards the table and the show counter, which decides which of a
// parent's bars counts as the visible one.
const WCHAR kBarClass[] = u"qnzmenubar";

// The popups given to buttons at creation are submenus of menu, so they last only as long as it
// does.
struct Bar {
  HWND parent = nullptr;
  DWORD flags = 0;
  HMENU menu = nullptr;  // what SHCMBM_GETMENU answers; the bar destroys it
  std::vector<ShellBarButton> buttons;
  uint64_t shown = 0;  // order of the last showing
};

// Recursive because BarProc holds it while calling DefWindowProcW and DestroyMenu; a message that
// comes back to BarProc on the same thread can then take it again.
std::recursive_mutex g_lock;
std::map<HWND, Bar> g_bars;
uint64_t g_showCounter = 0;

ShellBarButton FromTb(const TBBUTTON& b) {
  ShellBarButton out;
  out.id = b.idCommand;
  out.state = b.fsState;
  out.style = b.fsStyle;
  out.image = b.iBitmap;
  // iString holds a pointer, a small resource number or -1. Only a pointer may be read, and -1
  // needs its own test because it does not look like a resource number. The text is copied and cut
  // at kShellMaxItemUnits.
  if (!IS_INTRESOURCE((LPCWSTR)b.iString) && b.iString != -1) {
    const WCHAR* t = (const WCHAR*)b.iString;
    size_t n = WStrLen(t);
    out.text.assign(t, n > kShellMaxItemUnits ? kShellMaxItemUnits : n);
  }
  return out;
}

// Finds a button by command id. Separators are passed over even when their id matches, and the
// first of several equal ids wins.
int IndexOf(const Bar& b, int id) {
  for (size_t i = 0; i < b.buttons.size(); ++i)
    if (b.buttons[i].id == id && !(b.buttons[i].style & TBSTYLE_SEP)) return (int)i;
  return -1;
}

std::string StateNames(BYTE s) {
  std::string out;
  if (!(s & TBSTATE_ENABLED)) out += " [disabled]";
  if (s & TBSTATE_INDETERMINATE) out += " [grayed]";
  if (s & TBSTATE_HIDDEN) out += " [hidden]";
  if (s & TBSTATE_CHECKED) out += " [checked]";
  return out;
}

// Works on a copy of the button taken under the lock. The lock is released before the popup opens,
// so other threads can use the bars while the menu is up.
void Tap(HWND hwnd, int index) {
  ShellBarButton b;
  HWND parent;
  {
    std::lock_guard<std::recursive_mutex> g(g_lock);
    auto it = g_bars.find(hwnd);
    if (it == g_bars.end()) return;
    if (index < 0 || (size_t)index >= it->second.buttons.size()) {
      UiLog("menubar " + UiHandle(hwnd) + " tap " + std::to_string(index) + " refused: no such button");
      return;
    }
    b = it->second.buttons[(size_t)index];
    parent = it->second.parent;
  }
  // The same test as in ShellBarKeys: enabled, and neither grayed nor hidden.
  if ((b.style & TBSTYLE_SEP) || !(b.state & TBSTATE_ENABLED) || (b.state & (TBSTATE_INDETERMINATE | TBSTATE_HIDDEN))) {
    UiLog("menubar " + UiHandle(hwnd) + " tap " + std::to_string(index) + " refused: not an enabled button");
    return;
  }
  UiLog("menubar " + UiHandle(hwnd) + " tap " + std::to_string(index) + " " + std::to_string(b.id) + " " +
        UiQuote(b.text));
  if (b.popup) {
    // Opens above its soft key, owned by the bar's window, so the choice reaches it.
    TrackPopupMenuEx(b.popup, TPM_LEFTALIGN | TPM_BOTTOMALIGN, index * 120, 294, parent, nullptr);
    return;
  }
  // The cast to UINT keeps a negative id from being sign-extended into a wider WPARAM.
  PostMessageW(parent, WM_COMMAND, (WPARAM)(UINT)b.id, 0);
}

LRESULT BarProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  // Handled before the lock below is taken; since the lock is recursive, Tap could not release it
  // fully if this procedure still held it.
  if (msg == SHELL_MSG_TAP) {
    Tap(hwnd, (int)w);
    return 0;
  }
  std::lock_guard<std::recursive_mutex> g(g_lock);
  auto it = g_bars.find(hwnd);
  if (msg == WM_DESTROY) {
    if (it != g_bars.end()) {
      if (it->second.menu) DestroyMenu(it->second.menu);
      g_bars.erase(it);
    }
    return 0;
  }
  // Messages sent while CreateWindowExW is running arrive before the record is stored and get the
  // default handling.
  if (it == g_bars.end()) return DefWindowProcW(hwnd, msg, w, l);
  Bar& b = it->second;
  switch (msg) {
    case WM_SHOWWINDOW:
      // Only showing moves a bar forward; hiding it leaves its order as it was.
      if (w) b.shown = ++g_showCounter;
      return 0;
    case SHCMBM_GETMENU:
      return (LRESULT)b.menu;
    case SHCMBM_GETSUBMENU: {
      // This message carries the command id in lParam, while the button state and info messages
      // carry it in wParam.
      int i = IndexOf(b, (int)l);
      return i < 0 ? 0 : (LRESULT)b.buttons[(size_t)i].popup;
    }
    case TB_BUTTONCOUNT:
      return (LRESULT)b.buttons.size();
    case TB_GETSTATE: {
      int i = IndexOf(b, (int)w);
      return i < 0 ? -1 : b.buttons[(size_t)i].state;
    }
    case TB_ENABLEBUTTON: {
      int i = IndexOf(b, (int)w);
      if (i < 0) return FALSE;
      BYTE& s = b.buttons[(size_t)i].state;
      s = LOWORD(l) ? (BYTE)(s | TBSTATE_ENABLED) : (BYTE)(s & ~TBSTATE_ENABLED);
      return TRUE;
    }
    case TB_SETBUTTONINFOW:
    case TB_GETBUTTONINFOW: {
      TBBUTTONINFOW* info = (TBBUTTONINFOW*)l;
      // The two messages fail differently: the get answers -1, since 0 is a valid button position,
      // and the set answers FALSE.
      if (!info || info->cbSize != sizeof(TBBUTTONINFOW)) return msg == TB_GETBUTTONINFOW ? -1 : FALSE;
      int i = IndexOf(b, (int)w);
      if (i < 0) return msg == TB_GETBUTTONINFOW ? -1 : FALSE;
      ShellBarButton& btn = b.buttons[(size_t)i];
      if (msg == TB_GETBUTTONINFOW) {
        if (info->dwMask & TBIF_STATE) info->fsState = btn.state;
        if (info->dwMask & TBIF_STYLE) info->fsStyle = btn.style;
        if (info->dwMask & TBIF_COMMAND) info->idCommand = btn.id;
        if (info->dwMask & TBIF_IMAGE) info->iImage = btn.image;
        if ((info->dwMask & TBIF_TEXT) && info->pszText && info->cchText > 0)
          WStrCopyN(info->pszText, btn.text.c_str(), (size_t)info->cchText);
        return i;
      }
      // Text comes first so that a null pointer fails the call before anything in the button has
      // changed.
      if (info->dwMask & TBIF_TEXT) {
        if (!info->pszText) return FALSE;
        size_t n = WStrLen(info->pszText);
        btn.text.assign(info->pszText, n > kShellMaxItemUnits ? kShellMaxItemUnits : n);
      }
      if (info->dwMask & TBIF_STATE) btn.state = info->fsState;
      if (info->dwMask & TBIF_STYLE) btn.style = info->fsStyle;
      if (info->dwMask & TBIF_IMAGE) btn.image = info->iImage;
      if (info->dwMask & TBIF_COMMAND) btn.id = info->idCommand;
      return TRUE;
    }
    case TB_INSERTBUTTONW: {
      const TBBUTTON* tb = (const TBBUTTON*)l;
      // Here wParam is a position, not a command id. It may equal the button count, which appends:
      // with 3 buttons, 0 to 3 are accepted.
      if (!tb || w > b.buttons.size() || b.buttons.size() >= kShellMaxBarButtons) return FALSE;
      b.buttons.insert(b.buttons.begin() + (long)w, FromTb(*tb));
      return TRUE;
    }
    case TB_ADDBUTTONSW: {
      const TBBUTTON* tb = (const TBBUTTON*)l;
      // All or nothing: when the buttons do not all fit, none is added.
      if (!tb || w == 0 || w > kShellMaxBarButtons - b.buttons.size()) return FALSE;
      for (WPARAM i = 0; i < w; ++i) b.buttons.push_back(FromTb(tb[i]));
      return TRUE;
    }
    case TB_DELETEBUTTON:
      if (w >= b.buttons.size()) return FALSE;
      b.buttons.erase(b.buttons.begin() + (long)w);
      return TRUE;
  }
  return DefWindowProcW(hwnd, msg, w, l);
}

// Registration is tried once per process, and a failure is remembered for later calls.
bool EnsureClass() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = BarProc;
    wc.lpszClassName = kBarClass;
    ok = RegisterClassW(&wc) != 0;
  });
  return ok;
}

}  // namespace

BOOL SHCreateMenuBar(SHMENUBARINFO* info) {
  if (!info || info->cbSize != sizeof(SHMENUBARINFO)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Cleared before the remaining checks, so a later failure leaves no stale handle in the
  // structure.
  info->hwndMB = nullptr;
  if (!IsWindow(info->hwndParent)) {
    SetLastError(1400);  // invalid window handle
    return FALSE;
  }
  Bar b;
  b.parent = info->hwndParent;
  b.flags = info->dwFlags;
  // Tested first, so the empty-bar flag wins when SHCMBF_HMENU is set too.
  if (info->dwFlags & SHCMBF_EMPTYBAR) {
    // No buttons, no menu.
  } else if (info->dwFlags & SHCMBF_HMENU) {
    // Each top-level item of the menu is a soft key: a popup opens, a command is sent.
    b.menu = LoadMenuW(info->hInstRes, MAKEINTRESOURCEW(info->nToolBarId));
    std::vector<MenuItemView> items;
    if (!b.menu || !MenuSnapshot(b.menu, &items)) return FALSE;
    for (const MenuItemView& i : items) {
      // Items beyond the limit get no soft key, though they stay in the menu.
      if (b.buttons.size() >= kShellMaxBarButtons) break;
      ShellBarButton btn;
      btn.id = (int)i.id;
      btn.text = i.text;
      btn.popup = i.sub;
      if (i.flags & MF_SEPARATOR) btn.style = TBSTYLE_SEP;
      // This replaces the whole state, so the enabled bit is absent as well and Tap refuses the
      // key.
      if (i.flags & (MF_GRAYED | MF_DISABLED)) btn.state = TBSTATE_INDETERMINATE;
      b.buttons.push_back(btn);
    }
  } else if (!ShellLoadMenuBarResource(info->hInstRes, info->nToolBarId, &b.menu, &b.buttons)) {
    return FALSE;
  }
  if (!EnsureClass()) {
    // Until the record is in g_bars no window message can free the menu, so the failure paths from
    // here on destroy it themselves.
    if (b.menu) DestroyMenu(b.menu);
    return FALSE;
  }
  bool visible = !(info->dwFlags & SHCMBF_HIDDEN);
  HWND hwnd = CreateWindowExW(WS_EX_NOACTIVATE, kBarClass, nullptr, visible ? WS_VISIBLE : 0, 0, 294, 240, 26, info->hwndParent,
                              nullptr, nullptr, nullptr);
  if (!hwnd) {
    if (b.menu) DestroyMenu(b.menu);
    return FALSE;
  }
  {
    std::lock_guard<std::recursive_mutex> g(g_lock);
    // Set by hand because a WM_SHOWWINDOW sent during creation found no record to update.
    if (visible) b.shown = ++g_showCounter;
    g_bars[hwnd] = std::move(b);
  }
  info->hwndMB = hwnd;
  return TRUE;
}

// Of the parent's bars whose windows are visible, the one shown last wins; null when there is
// none.
HWND ShellVisibleBar(HWND parent) {
  std::lock_guard<std::recursive_mutex> g(g_lock);
  HWND best = nullptr;
  uint64_t order = 0;
  for (auto& [hwnd, b] : g_bars) {
    if (b.parent != parent || !IsWindow(hwnd) || !IsWindowVisible(hwnd)) continue;
    if (!best || b.shown > order) {
      best = hwnd;
      order = b.shown;
    }
  }
  return best;
}

// Lists a parent once even when it has several bars.
std::vector<HWND> ShellBarParents() {
  std::lock_guard<std::recursive_mutex> g(g_lock);
  std::vector<HWND> out;
  for (auto& [hwnd, b] : g_bars) {
    bool seen = false;
    for (HWND p : out) seen = seen || p == b.parent;
    if (!seen) out.push_back(b.parent);
  }
  return out;
}

std::string ShellDescribeBars(HWND parent, int indent) {
  HWND visible = ShellVisibleBar(parent);
  std::lock_guard<std::recursive_mutex> g(g_lock);
  std::string out, pad((size_t)indent, ' ');
  // Creation order is handle order.
  for (auto& [hwnd, b] : g_bars) {
    if (b.parent != parent || !IsWindow(hwnd)) continue;
    // "visible" marks the one bar ShellVisibleBar picks; other bars whose windows are visible too
    // are marked "shown".
    out += pad + "menubar " + UiHandle(hwnd) + (hwnd == visible ? " visible" : IsWindowVisible(hwnd) ? " shown" : " hidden");
    if (b.buttons.empty()) out += " empty";
    if (b.flags & SHCMBF_HIDESIPBUTTON) out += " no-sip-button";
    out += "\n";
    for (size_t i = 0; i < b.buttons.size(); ++i) {
      const ShellBarButton& btn = b.buttons[i];
      // The printed index counts separators, so it is the number ShellTapBar expects.
      out += pad + "  [" + std::to_string(i) + "] ";
      if (btn.style & TBSTYLE_SEP) {
        out += "----\n";
        continue;
      }
      out += std::to_string(btn.id) + " " + UiQuote(btn.text) + StateNames(btn.state) + (btn.popup ? " popup" : "") + "\n";
      std::vector<MenuItemView> items;
      if (btn.popup && MenuSnapshot(btn.popup, &items)) out += MenuDescribe(items, indent + 6);
    }
  }
  return out;
}

// A result of 0 means the tap was posted, not that it was accepted. Tap checks the index again,
// since the buttons may change before the message is handled.
int ShellTapBar(HWND bar, int index) {
  {
    std::lock_guard<std::recursive_mutex> g(g_lock);
    auto it = g_bars.find(bar);
    if (it == g_bars.end() || index < 0 || (size_t)index >= it->second.buttons.size()) return -1;
  }
  return PostMessageW(bar, SHELL_MSG_TAP, (WPARAM)index, 0) ? 0 : -1;
}

// Separators are left out, so positions here can differ from tap indexes: with key, separator,
// key, the second key is entry 1 but tap index 2.
std::vector<std::pair<std::u16string, bool>> ShellBarKeys(HWND bar) {
  std::vector<std::pair<std::u16string, bool>> out;
  std::lock_guard<std::recursive_mutex> g(g_lock);
  auto it = g_bars.find(bar);
  if (it == g_bars.end()) return out;
  for (const ShellBarButton& b : it->second.buttons) {
    if (b.style & TBSTYLE_SEP) continue;
    bool on = (b.state & TBSTATE_ENABLED) && !(b.state & (TBSTATE_INDETERMINATE | TBSTATE_HIDDEN));
    out.push_back({b.text, on});
  }
  return out;
}
