// Window management: show state, stacking, activation and foreground, parent and owner
// walks, enabling and focus, geometry, the rotatable screen and its metrics.
#include <stdio.h>

#include <algorithm>

#include "qnzplat/device.h"
#include "qnzplat/kernel.h"
#include "qnzplat/uidrive.h"
#include "qnzplat/window.h"
#include "window/window_local.h"
#include "window/window_manage.h"
#include "window/window_table.h"

namespace {

// A null record counts as not ours, so the result of WinLocalGet can be passed in unchecked.
bool OnMyThread(WinLocalWindow* w) { return w && w->thread == GetCurrentThreadId(); }

int Width(const RECT& r) { return r.right - r.left; }
int Height(const RECT& r) { return r.bottom - r.top; }

// Both dimensions come from the table or both stay at the defaults; a table holding just one
// positive value is not mixed with a default.
void Screen(int* w, int* h) {
  *w = kWinScreenW;
  *h = kWinScreenH;
  WinTableLock lock;
  WinTable* t = lock.table();
  if (t && t->screenW > 0 && t->screenH > 0) {
    *w = t->screenW;
    *h = t->screenH;
  }
}

// Raises k above every other top-level window (device-wide stacking).
void Raise(uint32_t k) {
  WinTableLock lock;
  WinTable* t = lock.table();
  WinSlot* s = WinFind(t, k);
  // A higher z is nearer the top. With nextZ at 7 the window gets 8, and the next raise gets 9.
  // Children and unknown keys take no number.
  if (s && !s->parent) s->z = ++t->nextZ;
}

void SetForeground(uint32_t k) {
  WinTableLock lock;
  WinTable* t = lock.table();
  // An unknown key leaves the previous foreground window in place.
  if (WinFind(t, k)) t->foreground = k;
}

bool SlotVisible(uint32_t k, bool* minimized) {
  WinTableLock lock;
  WinSlot* s = WinFind(lock.table(), k);
  if (minimized) *minimized = s && s->minimized;
  return s && s->visible;
}

// The new rectangle is stored before any message goes out, so a handler that asks for the geometry
// sees the new one. Once a handler has run, only k and r are used, not w. A 100x50 window going
// from (10,20) to (30,20) gets WM_MOVE with (30,20) and no WM_SIZE.
void Resize(uint32_t k, WinLocalWindow* w, const RECT& r, bool notify) {
  bool sized = Width(r) != Width(w->rect) || Height(r) != Height(w->rect);
  bool moved = r.left != w->rect.left || r.top != w->rect.top;
  w->rect = r;
  ++w->paints;
  if (!notify || !OnMyThread(w)) return;
  if (moved) WinCall(k, WM_MOVE, 0, MAKELPARAM(r.left, r.top));
  if (sized) WinCall(k, WM_SIZE, SIZE_RESTORED, MAKELPARAM(Width(r), Height(r)));
}

}  // namespace

RECT WinWorkArea() {
  int w, h;
  Screen(&w, &h);
  // These are edges, not sizes: the usable height is h - kWinMenuBarH - kWinTopBarH.
  return RECT{0, kWinTopBarH, w, h - kWinMenuBarH};
}

BOOL WinSetFullScreen(HWND hwnd) {
  WinLocalWindow* w = WinLocalGet(WinKey(hwnd));
  if (!w || w->parent) return FALSE;
  // The flag outlives this call: WinFitFullScreen uses it to find the windows to refit when the
  // work area changes.
  w->fullScreen = true;
  Resize(WinKey(hwnd), w, WinWorkArea(), true);
  return TRUE;
}

void WinFitFullScreen() {
  RECT work = WinWorkArea();
  for (uint32_t k : WinLocalAll()) {
    // Each key is looked up afresh, because Resize can run a window procedure that destroys a
    // window later in the list.
    WinLocalWindow* w = WinLocalGet(k);
    if (!w || !w->fullScreen || !OnMyThread(w) || w->destroying) continue;
    // Resize counts a paint even when nothing changes, so a window that already fits is skipped
    // here.
    if (w->rect.left == work.left && w->rect.top == work.top && w->rect.right == work.right &&
        w->rect.bottom == work.bottom)
      continue;
    Resize(k, w, work, true);
  }
}

// Lists the top-level windows of live processes, topmost first. Hidden and minimized windows are
// included, so callers must test for those themselves.
std::vector<uint32_t> WinStacking() {
  std::vector<std::pair<uint64_t, uint32_t>> v;
  {
    WinTableLock lock;
    WinTable* t = lock.table();
    if (!t) return {};
    for (const WinSlot& s : t->windows)
      if (s.used && !s.parent && WinOwnerAlive(s.ownerPid, s.ownerStart)) v.push_back({s.z, s.hwnd});
  }
  std::sort(v.begin(), v.end(), [](auto& a, auto& b) { return a.first > b.first; });
  std::vector<uint32_t> out;
  for (auto& p : v) out.push_back(p.second);
  return out;
}

// Lists directly owned windows from bottom to top, the reverse of WinStacking. Callers raise them
// in this order, which keeps their relative stacking: with z values 5 and 9 and nextZ at 20, they
// become 21 and 22.
std::vector<uint32_t> WinOwnedBy(uint32_t hwnd) {
  std::vector<std::pair<uint64_t, uint32_t>> v;
  {
    WinTableLock lock;
    WinTable* t = lock.table();
    if (!t) return {};
    for (const WinSlot& s : t->windows)
      if (s.used && !s.parent && s.owner == hwnd && s.hwnd != hwnd) v.push_back({s.z, s.hwnd});
  }
  std::sort(v.begin(), v.end());
  std::vector<uint32_t> out;
  for (auto& p : v) out.push_back(p.second);
  return out;
}

void WinActivate(uint32_t k, bool toTop) {
  if (toTop) Raise(k);
  WinLocalWindow* w = WinLocalGet(k);
  // Such a window can still have been raised above, but it takes neither the foreground nor the
  // thread's active slot.
  if (w && (w->exStyle & WS_EX_NOACTIVATE)) return;
  SetForeground(k);
  // For a window of another thread or process only the device-wide foreground key changes; no
  // WM_ACTIVATE is sent from here.
  if (!OnMyThread(w)) return;
  WinThreadQueue& q = WinMyQueue();
  uint32_t old = q.active;
  if (old == k) return;
  // Set before the messages, so a handler that calls GetActiveWindow gets the new window, and a
  // nested activation of the same window stops at the check above.
  q.active = k;
  if (old && WinLocalGet(old)) WinCall(old, WM_ACTIVATE, WA_INACTIVE, (LPARAM)WinHandle(k));
  WinCall(k, WM_ACTIVATE, WA_ACTIVE, (LPARAM)WinHandle(old));
}

// Sends WM_CANCELMODE to the active window and to the top-level window above the owner. When both
// are the same window, it gets the message once.
void WinModalBegin(HWND owner) {
  uint32_t active = WinMyQueue().active, top = WinKey(owner);
  for (uint32_t d = 0; top && d < kWinMaxDepth; ++d) {
    WinLocalWindow* w = WinLocalGet(top);
    if (!w || !w->parent) break;
    top = w->parent;
  }
  if (active && WinLocalGet(active)) WinCall(active, WM_CANCELMODE, 0, 0);
  if (top && top != active && OnMyThread(WinLocalGet(top))) WinCall(top, WM_CANCELMODE, 0, 0);
}

bool WinIsShown(uint32_t k, bool* minimized) {
  // The early return for a hidden child skips SlotVisible, so the output needs a value before the
  // walk starts.
  if (minimized) *minimized = false;
  WinLocalWindow* w = WinLocalGet(k);
  // A child is shown when it and every window above it are; top-level windows' show state
  // is device-wide (another process may have changed it).
  for (uint32_t d = 0; w && w->parent && d <= kWinMaxDepth; ++d) {
    if (!(w->style & WS_VISIBLE)) return false;
    k = w->parent;
    w = WinLocalGet(k);
  }
  return SlotVisible(k, minimized);
}

BOOL IsWindowVisible(HWND hwnd) { return WinIsShown(WinKey(hwnd), nullptr) ? TRUE : FALSE; }

HWND GetForegroundWindow(void) {
  WinTableLock lock;
  WinTable* t = lock.table();
  if (!t) return nullptr;
  WinSlot* s = WinFind(t, t->foreground);
  // The table can still name a window whose process has ended; that is reported as no foreground
  // window.
  if (!s || !WinOwnerAlive(s->ownerPid, s->ownerStart)) return nullptr;
  return WinHandle(s->hwnd);
}

BOOL SetForegroundWindow(HWND hwnd) {
  uint32_t raw = WinKey(hwnd);
  // Bit 0 of the handle is a flag, not part of the key: 41 means window 40 together with the
  // windows it owns.
  bool withOwned = raw & 1u;
  uint32_t k = raw & ~1u;
  if (!IsWindow(WinHandle(k))) {
    SetLastError(1400);
    return FALSE;
  }
  Raise(k);
  // The owned windows come bottom to top, so front ends as the highest one that is visible and not
  // minimized, or stays k if there is none. Hidden ones are raised too but are not activated.
  uint32_t front = k;
  if (withOwned)
    for (uint32_t o : WinOwnedBy(k)) {
      Raise(o);
      bool minimized = false;
      if (SlotVisible(o, &minimized) && !minimized) front = o;
    }
  // The stacking is settled by now, so activation must not raise again and put front above windows
  // raised after it.
  WinActivate(front, false);
  return TRUE;
}

BOOL BringWindowToTop(HWND hwnd) {
  uint32_t k = WinKey(hwnd);
  if (!IsWindow(hwnd)) return FALSE;
  Raise(k);
  // Owned windows go after their owner, so they end up above it. The foreground and the active
  // window are left alone.
  for (uint32_t o : WinOwnedBy(k)) Raise(o);
  return TRUE;
}

HWND SetActiveWindow(HWND hwnd) {
  WinThreadQueue& q = WinMyQueue();
  // Copied before WinActivate, because q refers to the live queue and its active field is about to
  // change.
  uint32_t old = q.active;
  WinLocalWindow* w = WinLocalGet(WinKey(hwnd));
  if (!OnMyThread(w) || w->parent) return nullptr;
  WinActivate(WinKey(hwnd), true);
  return WinHandle(old);
}

HWND GetActiveWindow(void) { return WinHandle(WinMyQueue().active); }

// Returns the earlier visibility, not success. The shared slot is changed for a window of any
// process, while messages and activation happen only for a window of the calling thread.
BOOL ShowWindow(HWND hwnd, int cmd) {
  uint32_t k = WinKey(hwnd);
  bool wasMin = false;
  bool was;
  {
    WinTableLock lock;
    if (!WinFind(lock.table(), k)) {
      SetLastError(1400);
      return FALSE;
    }
  }
  was = SlotVisible(k, &wasMin);
  WinLocalWindow* w = WinLocalGet(k);
  bool mine = OnMyThread(w);
  bool show = cmd != SW_HIDE;
  bool minimize = cmd == SW_MINIMIZE || cmd == SW_SHOWMINIMIZED;
  // Sent before the state changes and with the table unlocked, so the handler still sees the old
  // visibility. Showing a window that is already visible sends nothing.
  if (mine && show != was) WinCall(k, WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
  {
    WinTableLock lock;
    WinSlot* s = WinFind(lock.table(), k);
    // The handler may have destroyed the window; leaving here also keeps the old w pointer from
    // being used.
    if (!s) return was;
    s->visible = show ? 1 : 0;
    // Hiding changes neither branch's flag, so a minimized window that is hidden stays marked
    // minimized until a show command clears it.
    if (minimize) s->minimized = 1;
    else if (show) s->minimized = 0;
  }
  if (w) {
    // The local style must follow the slot, since WinIsShown reads it for child windows and the
    // slot for top-level ones.
    if (show) w->style |= WS_VISIBLE;
    else w->style &= ~(LONG_PTR)WS_VISIBLE;
    if (minimize) w->style |= WS_MINIMIZE;
    else if (show) w->style &= ~(LONG_PTR)WS_MINIMIZE;
    ++w->paints;
  }
  if (!mine) return was;
  if (minimize && !wasMin) {
    // The window leaves the screen; the windows it owns stay where they are.
    WinCall(k, WM_SIZE, SIZE_MINIMIZED, 0);
  } else if (show && !minimize && wasMin && WinLocalGet(k)) {
    // Minimizing did not touch the rectangle, so it still holds the size to restore to.
    WinCall(k, WM_SIZE, SIZE_RESTORED, MAKELPARAM(Width(w->rect), Height(w->rect)));
  }
  if (show && !minimize && !w->parent && cmd != SW_SHOWNOACTIVATE && cmd != SW_SHOWNA && WinLocalGet(k))
    WinActivate(k, true);
  return was ? TRUE : FALSE;
}

HWND GetParent(HWND hwnd) {
  WinLocalWindow* w = WinLocalGet(WinKey(hwnd));
  // A parent takes precedence; a top-level window reports its owner instead. The table lookup
  // below gives the same answer for windows without a local record.
  if (w) return WinHandle(w->parent ? w->parent : w->owner);
  WinTableLock lock;
  WinSlot* s = WinFind(lock.table(), WinKey(hwnd));
  return s ? WinHandle(s->parent ? s->parent : s->owner) : nullptr;
}

HWND GetWindow(HWND hwnd, UINT cmd) {
  WinLocalWindow* w = WinLocalGet(WinKey(hwnd));
  if (!w) return nullptr;
  // Owner and first child are answered before the parent test, because they also apply to
  // top-level windows.
  if (cmd == GW_OWNER) return WinHandle(w->owner);
  if (cmd == GW_CHILD) return w->children.empty() ? nullptr : WinHandle(w->children.front());
  if (!w->parent) return nullptr;  // sibling walks are for children
  WinLocalWindow* p = WinLocalGet(w->parent);
  if (!p || p->children.empty()) return nullptr;
  const auto& v = p->children;
  auto it = std::find(v.begin(), v.end(), WinKey(hwnd));
  switch (cmd) {
    case GW_HWNDFIRST:
      return WinHandle(v.front());
    case GW_HWNDLAST:
      return WinHandle(v.back());
    case GW_HWNDNEXT:
      // A window missing from its parent's list has no neighbour, and the end test must come
      // before the iterator is advanced.
      return (it == v.end() || it + 1 == v.end()) ? nullptr : WinHandle(*(it + 1));
    case GW_HWNDPREV:
      return (it == v.end() || it == v.begin()) ? nullptr : WinHandle(*(it - 1));
    default:
      return nullptr;
  }
}

// Follows parents, not owners, and starts above the window, so a window is not its own child. The
// depth limit ends the walk even if the parent links form a loop.
BOOL IsChild(HWND parent, HWND hwnd) {
  WinLocalWindow* w = WinLocalGet(WinKey(hwnd));
  for (uint32_t d = 0; w && w->parent && d < kWinMaxDepth; ++d) {
    if (w->parent == WinKey(parent)) return TRUE;
    w = WinLocalGet(w->parent);
  }
  return FALSE;
}

// Returns whether the window was disabled before the call.
BOOL EnableWindow(HWND hwnd, BOOL enable) {
  uint32_t k = WinKey(hwnd);
  WinLocalWindow* w = WinLocalGet(k);
  if (!w) return FALSE;
  BOOL wasDisabled = (w->style & WS_DISABLED) ? TRUE : FALSE;
  // Nothing to do when the state already matches: enabling an enabled window compares true with
  // true and leaves without a paint or WM_ENABLE.
  if ((enable != FALSE) == !wasDisabled) return wasDisabled;
  if (enable) w->style &= ~(LONG_PTR)WS_DISABLED;
  else w->style |= WS_DISABLED;
  ++w->paints;
  // The style is already set, so the WM_KILLFOCUS handler sees the window as disabled.
  if (!enable && WinMyQueue().focus == k) SetFocus(nullptr);
  if (OnMyThread(w)) WinCall(k, WM_ENABLE, enable ? TRUE : FALSE, 0);
  return wasDisabled;
}

BOOL IsWindowEnabled(HWND hwnd) {
  WinLocalWindow* w = WinLocalGet(WinKey(hwnd));
  return w && !(w->style & WS_DISABLED);
}

// A null handle clears the focus. Otherwise the window must belong to the calling thread.
HWND SetFocus(HWND hwnd) {
  WinThreadQueue& q = WinMyQueue();
  uint32_t old = q.focus, k = WinKey(hwnd);
  if (k) {
    WinLocalWindow* w = WinLocalGet(k);
    if (!OnMyThread(w)) {
      SetLastError(1400);
      return nullptr;
    }
  }
  if (old == k) return WinHandle(old);
  // Changed before either message, so GetFocus inside a handler returns the new window.
  q.focus = k;
  if (old && WinLocalGet(old)) WinCall(old, WM_KILLFOCUS, (WPARAM)hwnd, 0);
  if (k) {
    // Every window above the control (a page, its sheet) remembers it for its next
    // activation.
    WinLocalWindow* w = WinLocalGet(k);
    // The record is fetched again above because the WM_KILLFOCUS handler may have destroyed the
    // window.
    for (uint32_t d = 0; w && w->parent && d <= kWinMaxDepth; ++d) {
      WinLocalWindow* p = WinLocalGet(w->parent);
      if (p) p->lastFocus = k;
      w = p;
    }
    WinCall(k, WM_SETFOCUS, (WPARAM)WinHandle(old), 0);
  }
  return WinHandle(old);
}

HWND GetFocus(void) {
  uint32_t k = WinMyQueue().focus;
  // The queue can hold the key of a window that is gone, so it is checked against the local
  // records.
  return WinLocalGet(k) ? WinHandle(k) : nullptr;
}

BOOL GetClientRect(HWND hwnd, LPRECT rect) {
  WinLocalWindow* w = WinLocalGet(WinKey(hwnd));
  if (!w || !rect) {
    SetLastError(1400);
    return FALSE;
  }
  *rect = RECT{0, 0, Width(w->rect), Height(w->rect)};
  return TRUE;
}

BOOL GetWindowRect(HWND hwnd, LPRECT rect) {
  WinLocalWindow* w = WinLocalGet(WinKey(hwnd));
  if (!w || !rect) {
    SetLastError(1400);
    return FALSE;
  }
  // The stored rectangle is relative to the parent, so the origin is found by walking up through
  // ClientToScreen.
  POINT p{0, 0};
  ClientToScreen(hwnd, &p);
  *rect = RECT{p.x, p.y, p.x + Width(w->rect), p.y + Height(w->rect)};
  return TRUE;
}

// Adds the offset of the window and of each window above it. For a child at (5,10) in a parent at
// (0,26), the point (1,1) becomes (6,37).
BOOL ClientToScreen(HWND hwnd, POINT* pt) {
  WinLocalWindow* w = WinLocalGet(WinKey(hwnd));
  if (!w || !pt) return FALSE;
  for (uint32_t d = 0; w && d <= kWinMaxDepth; ++d) {
    pt->x += w->rect.left;
    pt->y += w->rect.top;
    w = w->parent ? WinLocalGet(w->parent) : nullptr;
  }
  return TRUE;
}

BOOL ScreenToClient(HWND hwnd, POINT* pt) {
  // The screen position of the window's own corner is subtracted: with a corner at (5,36), (6,37)
  // becomes (1,1). On failure pt is unchanged.
  POINT origin{0, 0};
  if (!pt || !ClientToScreen(hwnd, &origin)) return FALSE;
  pt->x -= origin.x;
  pt->y -= origin.y;
  return TRUE;
}

BOOL SetRect(LPRECT rect, int left, int top, int right, int bottom) {
  if (!rect) return FALSE;
  *rect = RECT{left, top, right, bottom};
  return TRUE;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int w, int h, BOOL) {
  WinLocalWindow* rec = WinLocalGet(WinKey(hwnd));
  if (!rec) {
    SetLastError(1400);
    return FALSE;
  }
  // Negative sizes become zero, so right and bottom never fall below left and top.
  Resize(WinKey(hwnd), rec, RECT{x, y, x + std::max(w, 0), y + std::max(h, 0)}, true);
  return TRUE;
}

BOOL SetWindowPos(HWND hwnd, HWND after, int x, int y, int w, int h, UINT flags) {
  uint32_t k = WinKey(hwnd);
  WinLocalWindow* rec = WinLocalGet(k);
  if (!rec) {
    if (!IsWindow(hwnd)) {
      SetLastError(1400);
      return FALSE;
    }
    // Another process's window: only its stacking and show state can change from here.
    if (!(flags & SWP_NOZORDER) && after == HWND_TOP) Raise(k);
    if (flags & SWP_SHOWWINDOW) ShowWindow(hwnd, SW_SHOWNA);
    if (flags & SWP_HIDEWINDOW) ShowWindow(hwnd, SW_HIDE);
    return TRUE;
  }
  RECT r = rec->rect;
  if (!(flags & SWP_NOMOVE)) {
    // Right and bottom go first because Width and Height still need the old left and top. For
    // edges 10 and 110 and x = 30, right becomes 130 and then left 30, keeping the width of 100.
    r.right = x + Width(r);
    r.bottom = y + Height(r);
    r.left = x;
    r.top = y;
  }
  if (!(flags & SWP_NOSIZE)) {
    // Uses the left and top set by the move step, so the order of the two steps matters.
    r.right = r.left + std::max(w, 0);
    r.bottom = r.top + std::max(h, 0);
  }
  if (!(flags & SWP_NOMOVE) || !(flags & SWP_NOSIZE)) Resize(k, rec, r, true);
  // Other values of after leave the stacking as it is.
  if (!(flags & SWP_NOZORDER) && !rec->parent && (after == HWND_TOP || after == HWND_TOPMOST)) {
    Raise(k);
    if (!(flags & SWP_NOOWNERZORDER))
      for (uint32_t o : WinOwnedBy(k)) Raise(o);
  }
  // SW_SHOWNA keeps ShowWindow from activating, which leaves that choice to the SWP_NOACTIVATE
  // test below.
  if (flags & SWP_SHOWWINDOW) ShowWindow(hwnd, SW_SHOWNA);
  if (flags & SWP_HIDEWINDOW) ShowWindow(hwnd, SW_HIDE);
  if (!(flags & SWP_NOACTIVATE) && !rec->parent && IsWindowVisible(hwnd)) WinActivate(k, false);
  return TRUE;
}

BOOL InvalidateRect(HWND hwnd, LPCRECT, BOOL) {
  WinLocalWindow* w = WinLocalGet(WinKey(hwnd));
  if (!w) return FALSE;
  // Invalidation is just a count, which PlatWindowPaintCount reads; the rectangle plays no part.
  ++w->paints;
  return TRUE;
}

BOOL UpdateWindow(HWND hwnd) { return WinLocalGet(WinKey(hwnd)) ? TRUE : FALSE; }

int GetSystemMetrics(int index) {
  int w, h;
  Screen(&w, &h);
  switch (index) {
    case SM_CXSCREEN:
      return w;
    case SM_CYSCREEN:
      return h;
    case SM_CXSMICON:
    case SM_CYSMICON:
      return kWinSmallIcon;
    case SM_CXICON:
    case SM_CYICON:
      return kWinIcon;
    case SM_CXVSCROLL:
    case SM_CYHSCROLL:
      return 13;
    case SM_CYCAPTION:
      return kWinTopBarH;
    default:
      return 0;
  }
}

int PlatScreenSet(int width, int height) {
  // Sizes from 64 to 4096 are accepted, both ends included.
  if (width < 64 || height < 64 || width > 4096 || height > 4096) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  {
    // The lock is released before the broadcast, so receivers can read the new size from the
    // table.
    WinTableLock lock;
    WinTable* t = lock.table();
    if (!t) return -1;
    t->screenW = width;
    t->screenH = height;
  }
  // Every top-level window hears of it; full-screen windows are fitted to the new work area
  // on their own thread before their procedure sees the message.
  SendMessageW(HWND_BROADCAST, WM_SETTINGCHANGE, SETTINGCHANGE_RESET, 0);
  return 0;
}

BOOL PlatWindowSetFullScreen(HWND hwnd) { return WinSetFullScreen(hwnd); }

DWORD PlatWindowPaintCount(HWND hwnd) {
  WinLocalWindow* w = WinLocalGet(WinKey(hwnd));
  return w ? w->paints : 0;
}

int PlatUiSetLanguage(LANGID language) {
  char text[16];
  snprintf(text, sizeof text, "%u", (unsigned)language);
  // Stored before the broadcast, so receivers that read the setting get the new language. If
  // storing fails, nobody is notified.
  if (PlatSetDeviceSetting("lang_id", text) != 0) return -1;
  SendMessageW(HWND_BROADCAST, WM_SETTINGCHANGE, 0, 0);
  return 0;
}
