// Window classes and windows: creation and destruction, procedures and extra words, texts,
// device-wide search, foreground and show state.
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

#include "qnzplat/kernel.h"
#include "qnzplat/window.h"
#include "qnzplat/wstr.h"
#include "window/window_local.h"
#include "window/window_table.h"

namespace {

struct LocalClass {
  WNDCLASSW wc;
  std::u16string name;
};

std::mutex g_local;
std::vector<LocalClass> g_classes;
std::unordered_map<uint32_t, WinLocalWindow> g_windows;

LocalClass* FindClass(LPCWSTR name) {
  for (LocalClass& c : g_classes)
    if (!WStrICmp(c.name.c_str(), name)) return &c;
  return nullptr;
}

uint32_t Key(HWND h) { return (uint32_t)(uintptr_t)h; }

void CopyText(WCHAR* dst, size_t units, LPCWSTR src) {
  dst[0] = 0;
  if (src) WStrCopyN(dst, src, units);
}

}  // namespace

WNDPROC WinLocalProc(uint32_t hwnd) {
  std::lock_guard<std::mutex> g(g_local);
  auto it = g_windows.find(hwnd);
  return it == g_windows.end() ? nullptr : it->second.proc;
}

void WinLocalForget(uint32_t hwnd) {
  std::lock_guard<std::mutex> g(g_local);
  g_windows.erase(hwnd);
}

ATOM RegisterClassW(const WNDCLASSW* wc) {
  if (!wc || !wc->lpszClassName || IS_INTRESOURCE(wc->lpszClassName) || !wc->lpfnWndProc || wc->cbWndExtra < 0 ||
      wc->cbWndExtra > kWinMaxExtraBytes || WStrLen(wc->lpszClassName) >= kWinClassUnits) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::lock_guard<std::mutex> g(g_local);
  if (FindClass(wc->lpszClassName)) {
    SetLastError(1410);  // class already exists
    return 0;
  }
  LocalClass c{*wc, wc->lpszClassName};
  c.wc.lpszClassName = nullptr;
  c.wc.lpszMenuName = nullptr;
  g_classes.push_back(c);
  return (ATOM)(0xC000 + g_classes.size());
}

BOOL UnregisterClassW(LPCWSTR className, HINSTANCE) {
  if (!className || IS_INTRESOURCE(className)) return FALSE;
  std::lock_guard<std::mutex> g(g_local);
  for (size_t i = 0; i < g_classes.size(); ++i)
    if (!WStrICmp(g_classes[i].name.c_str(), className)) {
      g_classes.erase(g_classes.begin() + (long)i);
      return TRUE;
    }
  SetLastError(1411);  // class does not exist
  return FALSE;
}

BOOL GetClassInfoW(HINSTANCE, LPCWSTR className, WNDCLASSW* wc) {
  if (!className || IS_INTRESOURCE(className) || !wc) return FALSE;
  std::lock_guard<std::mutex> g(g_local);
  LocalClass* c = FindClass(className);
  if (!c) {
    SetLastError(1411);
    return FALSE;
  }
  *wc = c->wc;
  wc->lpszClassName = className;
  return TRUE;
}

HWND CreateWindowExW(DWORD, LPCWSTR className, LPCWSTR title, DWORD style, int x, int y, int w, int h, HWND parent,
                     HMENU menu, HINSTANCE instance, LPVOID param) {
  if (!className || IS_INTRESOURCE(className)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  WinLocalWindow local;
  {
    std::lock_guard<std::mutex> g(g_local);
    LocalClass* c = FindClass(className);
    if (!c) {
      SetLastError(1407);  // cannot find the class
      return nullptr;
    }
    local.proc = c->wc.lpfnWndProc;
    local.extra.assign((size_t)c->wc.cbWndExtra, 0);
    local.style = (LONG_PTR)style;
  }
  WinMyQueue();  // the owner thread can be woken from now on
  uint32_t hwnd = 0;
  {
    WinTableLock lock;
    WinTable* t = lock.table();
    if (!t) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    WinSlot* slot = nullptr;
    for (WinSlot& s : t->windows)
      if (!s.used) {
        slot = &s;
        break;
      }
    if (!slot) {
      WinPurgeDead(t);
      for (WinSlot& s : t->windows)
        if (!s.used) {
          slot = &s;
          break;
        }
    }
    if (!slot) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    // Handle values have bit 0 clear, and never 0.
    uint32_t serial = t->nextSerial++;
    if (t->nextSerial >= kWinMaxSerial) t->nextSerial = 1;
    *slot = WinSlot{};
    slot->used = 1;
    slot->serial = serial;
    slot->hwnd = (serial << 1) + kWinHandleBase;
    slot->ownerPid = WinSelfPid();
    slot->ownerStart = WinSelfStart();
    slot->ownerTid = GetCurrentThreadId();
    slot->parent = Key(parent);
    slot->visible = (style & WS_VISIBLE) ? 1 : 0;
    CopyText(slot->className, kWinClassUnits, className);
    CopyText(slot->title, kWinTitleUnits, title);
    hwnd = slot->hwnd;
  }
  WNDPROC proc = local.proc;
  {
    std::lock_guard<std::mutex> g(g_local);
    g_windows[hwnd] = std::move(local);
  }
  CREATESTRUCTW cs{param, instance, menu, parent, h, w, y, x, (LONG)style, title, className, 0};
  if (proc((HWND)(uintptr_t)hwnd, WM_CREATE, 0, (LPARAM)&cs) == -1) {
    DestroyWindow((HWND)(uintptr_t)hwnd);
    return nullptr;
  }
  return (HWND)(uintptr_t)hwnd;
}

HWND CreateWindowW(LPCWSTR className, LPCWSTR title, DWORD style, int x, int y, int w, int h, HWND parent, HMENU menu,
                   HINSTANCE instance, LPVOID param) {
  return CreateWindowExW(0, className, title, style, x, y, w, h, parent, menu, instance, param);
}

BOOL DestroyWindow(HWND hwnd) {
  uint32_t k = Key(hwnd);
  {
    WinTableLock lock;
    WinSlot* s = WinFind(lock.table(), k);
    if (!s || s->ownerPid != WinSelfPid() || s->ownerTid != GetCurrentThreadId()) {
      SetLastError(s ? ERROR_ACCESS_DENIED : 1400);  // 1400: invalid window handle
      return FALSE;
    }
  }
  WNDPROC proc = WinLocalProc(k);
  if (proc) proc(hwnd, WM_DESTROY, 0, 0);
  WinDropTimers(k);
  WinLocalForget(k);
  WinTableLock lock;
  WinTable* t = lock.table();
  WinSlot* s = WinFind(t, k);
  if (!s) return TRUE;
  if (t->foreground == k) t->foreground = 0;
  for (WinMsgSlot& m : t->messages) {
    if (m.state == kMsgFree || m.hwnd != k) continue;
    if (m.sent && m.state != kMsgDone) {
      m.result = 0;
      m.state = kMsgAbandoned;
      WinWakeThread(m.senderPid, m.senderTid);
    } else if (!m.sent) {
      m.state = kMsgFree;
    }
  }
  *s = WinSlot{};
  return TRUE;
}

BOOL IsWindow(HWND hwnd) {
  WinTableLock lock;
  WinSlot* s = WinFind(lock.table(), Key(hwnd));
  return s && WinOwnerAlive(s->ownerPid, s->ownerStart);
}

BOOL IsWindowVisible(HWND hwnd) {
  WinTableLock lock;
  WinSlot* s = WinFind(lock.table(), Key(hwnd));
  return s && s->visible;
}

DWORD GetWindowThreadProcessId(HWND hwnd, LPDWORD pid) {
  WinTableLock lock;
  WinSlot* s = WinFind(lock.table(), Key(hwnd));
  if (!s) return 0;
  if (pid) *pid = s->ownerPid;
  return s->ownerTid;
}

int GetWindowTextW(HWND hwnd, LPWSTR out, int size) {
  if (!out || size <= 0) return 0;
  out[0] = 0;
  WinTableLock lock;
  WinSlot* s = WinFind(lock.table(), Key(hwnd));
  if (!s) return 0;
  WStrCopyN(out, s->title, (size_t)size);
  return (int)WStrLen(out);
}

BOOL SetWindowTextW(HWND hwnd, LPCWSTR text) {
  WinTableLock lock;
  WinSlot* s = WinFind(lock.table(), Key(hwnd));
  if (!s) return FALSE;
  CopyText(s->title, kWinTitleUnits, text);
  return TRUE;
}

int GetClassNameW(HWND hwnd, LPWSTR out, int size) {
  if (!out || size <= 0) return 0;
  out[0] = 0;
  WinTableLock lock;
  WinSlot* s = WinFind(lock.table(), Key(hwnd));
  if (!s) return 0;
  WStrCopyN(out, s->className, (size_t)size);
  return (int)WStrLen(out);
}

LONG_PTR GetWindowLongW(HWND hwnd, int index) {
  std::lock_guard<std::mutex> g(g_local);
  auto it = g_windows.find(Key(hwnd));
  if (it == g_windows.end()) {
    SetLastError(1400);
    return 0;
  }
  WinLocalWindow& w = it->second;
  if (index == GWL_WNDPROC) return (LONG_PTR)w.proc;
  if (index == GWL_USERDATA) return w.userData;
  if (index == GWL_STYLE) return w.style;
  if (index < 0 || (size_t)index + sizeof(LONG) > w.extra.size()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  LONG v;
  memcpy(&v, w.extra.data() + index, sizeof v);
  return v;
}

LONG_PTR SetWindowLongW(HWND hwnd, int index, LONG_PTR value) {
  std::lock_guard<std::mutex> g(g_local);
  auto it = g_windows.find(Key(hwnd));
  if (it == g_windows.end()) {
    SetLastError(1400);
    return 0;
  }
  WinLocalWindow& w = it->second;
  LONG_PTR old;
  if (index == GWL_WNDPROC) {
    if (!value) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    old = (LONG_PTR)w.proc;
    w.proc = (WNDPROC)value;
    return old;
  }
  if (index == GWL_USERDATA) {
    old = w.userData;
    w.userData = value;
    return old;
  }
  if (index == GWL_STYLE) {
    old = w.style;
    w.style = value;
    return old;
  }
  if (index < 0 || (size_t)index + sizeof(LONG) > w.extra.size()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  LONG prev, v = (LONG)value;
  memcpy(&prev, w.extra.data() + index, sizeof prev);
  memcpy(w.extra.data() + index, &v, sizeof v);
  return prev;
}

LRESULT CallWindowProcW(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return proc ? proc(hwnd, msg, wParam, lParam) : 0;
}

LRESULT DefWindowProcW(HWND hwnd, UINT msg, WPARAM, LPARAM) {
  if (msg == WM_CLOSE) DestroyWindow(hwnd);
  return 0;
}

HWND FindWindowW(LPCWSTR className, LPCWSTR title) {
  WinTableLock lock;
  WinTable* t = lock.table();
  if (!t) return nullptr;
  WinPurgeDead(t);
  WinSlot* best = nullptr;
  for (WinSlot& s : t->windows) {
    if (!s.used || s.parent) continue;
    if (className && !IS_INTRESOURCE(className) && WStrICmp(s.className, className)) continue;
    if (title && WStrCmp(s.title, title)) continue;
    if (!best || s.serial < best->serial) best = &s;
  }
  return best ? (HWND)(uintptr_t)best->hwnd : nullptr;
}

HWND GetForegroundWindow(void) {
  WinTableLock lock;
  WinTable* t = lock.table();
  if (!t) return nullptr;
  WinSlot* s = WinFind(t, t->foreground);
  if (!s || !WinOwnerAlive(s->ownerPid, s->ownerStart)) return nullptr;
  return (HWND)(uintptr_t)s->hwnd;
}

BOOL SetForegroundWindow(HWND hwnd) {
  WinTableLock lock;
  WinTable* t = lock.table();
  WinSlot* s = WinFind(t, Key(hwnd));
  if (!s) return FALSE;
  t->foreground = s->hwnd;
  return TRUE;
}

BOOL ShowWindow(HWND hwnd, int cmd) {
  WinTableLock lock;
  WinTable* t = lock.table();
  WinSlot* s = WinFind(t, Key(hwnd));
  if (!s) return FALSE;
  BOOL was = s->visible ? TRUE : FALSE;
  switch (cmd) {
    case SW_HIDE:
      s->visible = 0;
      break;
    case SW_SHOWMINIMIZED:
    case SW_MINIMIZE:
      s->visible = 1;
      s->minimized = 1;
      break;
    default:
      s->visible = 1;
      s->minimized = 0;
      break;
  }
  return was;
}

int PlatWindowList(PlatWindowInfo* out, int max) {
  if (!out || max <= 0) return 0;
  WinTableLock lock;
  WinTable* t = lock.table();
  if (!t) return 0;
  WinPurgeDead(t);
  int n = 0;
  uint32_t last = 0;
  // Creation order: repeatedly the smallest serial above the last one written.
  while (n < max) {
    WinSlot* next = nullptr;
    for (WinSlot& s : t->windows)
      if (s.used && s.serial > last && (!next || s.serial < next->serial)) next = &s;
    if (!next) break;
    PlatWindowInfo& i = out[n++];
    i = PlatWindowInfo{};
    i.hwnd = next->hwnd;
    i.ownerPid = next->ownerPid;
    i.ownerThread = next->ownerTid;
    i.visible = (int)next->visible;
    i.minimized = (int)next->minimized;
    i.foreground = t->foreground == next->hwnd;
    WStrCopyN(i.className, next->className, 64);
    WStrCopyN(i.title, next->title, 128);
    last = next->serial;
  }
  return n;
}
