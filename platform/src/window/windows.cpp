// Window classes and windows: registration and superclassing, creation and destruction
// (owned windows, children, message order), procedures and extra words, texts, the default
// procedure, device-wide search.
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "qnzplat/kernel.h"
#include "qnzplat/window.h"
#include "qnzplat/wstr.h"
#include "harness/ui_automation.h"
#include "window/window_local.h"
#include "window/window_manage.h"
#include "window/window_table.h"

namespace {

// Creates, searches, changes and destroys windows, each kept as a full record in this process and
// a slot in the device-wide table. CreateWindowExW fills the record from its class, takes a handle
// value from a slot, and files the record under it before the first message. DestroyWindow sends
// WM_DESTROY from the top down, then WM_NCDESTROY from the children up, freeing slot and record as
// it goes. g_local guards the class list and the record map, and the table lock guards the slots.
struct LocalClass {
  WNDCLASSW wc;
  std::u16string name;
};

// It covers lookups and changes to the two containers, not the records themselves, because
// WinLocalGet hands out a pointer that is used after the lock is released.
std::recursive_mutex g_local;
std::vector<LocalClass> g_classes;
// Never destroyed: windows that outlive main() must not run their state's destructors
// after the rest of the layer is gone.
auto& g_windows = *new std::map<uint32_t, std::unique_ptr<WinLocalWindow>>();

// Call with g_local held and drop the pointer before releasing it, since registering or removing a
// class can move the vector's elements.
LocalClass* FindClass(LPCWSTR name) {
  for (LocalClass& c : g_classes)
    if (!WStrICmp(c.name.c_str(), name)) return &c;
  return nullptr;
}

void CopyText(WCHAR* dst, size_t units, LPCWSTR src) {
  dst[0] = 0;
  if (src) WStrCopyN(dst, src, units);
}

bool OwnedByCaller(const WinSlot* s) { return s && s->ownerPid == WinSelfPid() && s->ownerTid == GetCurrentThreadId(); }

// Keeps the device-wide title (used by FindWindowW) in step with the window's own text.
void PublishTitle(uint32_t k, const std::u16string& text) {
  WinTableLock lock;
  WinSlot* s = WinFind(lock.table(), k);
  if (s) CopyText(s->title, kWinTitleUnits, text.c_str());
}

void DestroyPhase1(uint32_t k, uint32_t depth) {
  WinLocalWindow* w = WinLocalGet(k);
  if (!w || depth > kWinMaxDepth) return;
  WinCall(k, WM_DESTROY, 0, 0);
  // A handler may destroy or add children while this runs, so the walk uses a copy. A child that
  // is already gone has no record and is passed over.
  std::vector<uint32_t> kids = w->children;
  for (uint32_t c : kids) DestroyPhase1(c, depth + 1);
}

void FreeSlot(uint32_t k) {
  WinTableLock lock;
  WinTable* t = lock.table();
  WinSlot* s = WinFind(t, k);
  if (!s) return;
  if (t->foreground == k) t->foreground = 0;
  for (WinMsgSlot& m : t->messages) {
    if (m.state == kMsgFree || m.hwnd != k) continue;
    // A sender still waiting gets result 0 and is woken. Finished messages keep their result for
    // the sender, and posted ones are simply dropped.
    if (m.sent && m.state != kMsgDone) {
      m.result = 0;
      m.state = kMsgAbandoned;
      WinWakeThread(m.senderPid, m.senderTid);
    } else if (!m.sent) {
      m.state = kMsgFree;
    }
  }
  *s = WinSlot{};
}

void DestroyPhase2(uint32_t k, uint32_t depth) {
  WinLocalWindow* w = WinLocalGet(k);
  if (!w) return;
  if (depth <= kWinMaxDepth) {
    // Each child erases itself from this list in its own call, so walking the original would skip
    // entries.
    std::vector<uint32_t> kids = w->children;
    for (uint32_t c : kids) DestroyPhase2(c, depth + 1);
  }
  // The record must still be in the map here, because WinCall finds the procedure through it.
  WinCall(k, WM_NCDESTROY, 0, 0);
  // Timers, focus and active window belong to the calling thread. That is the right one, as
  // DestroyWindow admits only the owner thread and children share their parent's thread.
  WinDropTimers(k);
  WinThreadQueue& q = WinMyQueue();
  if (q.focus == k) q.focus = 0;
  if (q.active == k) q.active = 0;
  if (w->parent)
    if (WinLocalWindow* p = WinLocalGet(w->parent)) {
      auto& v = p->children;
      for (size_t i = 0; i < v.size(); ++i)
        if (v[i] == k) {
          v.erase(v.begin() + (long)i);
          break;
        }
      // Otherwise the parent would go on remembering a handle that no longer exists.
      if (p->lastFocus == k) p->lastFocus = 0;
    }
  if (w->control && w->controlFree) w->controlFree(w->control);
  // The record's destructor frees any control state it still finds, so the pointer is cleared to
  // avoid a second free.
  w->control = nullptr;
  FreeSlot(k);
  WinLocalForget(k);
}

}  // namespace

WinLocalWindow* WinLocalGet(uint32_t hwnd) {
  std::lock_guard<std::recursive_mutex> g(g_local);
  auto it = g_windows.find(hwnd);
  return it == g_windows.end() ? nullptr : it->second.get();
}

WNDPROC WinLocalProc(uint32_t hwnd) {
  std::lock_guard<std::recursive_mutex> g(g_local);
  auto it = g_windows.find(hwnd);
  return it == g_windows.end() ? nullptr : it->second->proc;
}

void WinLocalForget(uint32_t hwnd) {
  // Declared before the guard so that it is destroyed after it: the record's destructor, which may
  // call controlFree, then runs with this guard already released.
  std::unique_ptr<WinLocalWindow> gone;
  std::lock_guard<std::recursive_mutex> g(g_local);
  auto it = g_windows.find(hwnd);
  if (it == g_windows.end()) return;
  gone = std::move(it->second);
  g_windows.erase(it);
}

std::vector<uint32_t> WinLocalAll() {
  std::vector<uint32_t> out;
  std::lock_guard<std::recursive_mutex> g(g_local);
  for (auto& kv : g_windows) out.push_back(kv.first);
  // Handle values grow with creation (until the serial wraps): creation order.
  return out;
}

LRESULT WinCall(uint32_t hwnd, UINT msg, WPARAM w, LPARAM l) {
  // The procedure is fetched under the lock but called without it, so a long-running handler does
  // not block other threads' lookups.
  WNDPROC proc = WinLocalProc(hwnd);
  return proc ? proc(WinHandle(hwnd), msg, w, l) : 0;
}

ATOM RegisterClassW(const WNDCLASSW* wc) {
  // The resource test comes before WStrLen because such a value is a number, not a pointer to
  // text. Names may have up to 63 units and extra bytes may run from 0 to 1024.
  if (!wc || !wc->lpszClassName || IS_INTRESOURCE(wc->lpszClassName) || !wc->lpfnWndProc || wc->cbWndExtra < 0 ||
      wc->cbWndExtra > kWinMaxExtraBytes || WStrLen(wc->lpszClassName) >= kWinClassUnits) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::lock_guard<std::recursive_mutex> g(g_local);
  if (FindClass(wc->lpszClassName)) {
    SetLastError(1410);  // class already exists
    return 0;
  }
  LocalClass c{*wc, wc->lpszClassName};
  // These pointers belong to the caller and may not outlive the call. The name lives on in the
  // LocalClass, and GetClassInfoW hands back the pointer it was asked with.
  c.wc.lpszClassName = nullptr;
  c.wc.lpszMenuName = nullptr;
  g_classes.push_back(c);
  return (ATOM)(0xC000 + g_classes.size());
}

BOOL UnregisterClassW(LPCWSTR className, HINSTANCE) {
  if (!className || IS_INTRESOURCE(className)) return FALSE;
  std::lock_guard<std::recursive_mutex> g(g_local);
  for (size_t i = 0; i < g_classes.size(); ++i)
    if (!WStrICmp(g_classes[i].name.c_str(), className)) {
      // Windows already made from the class keep working, since they copied its procedure, style
      // and name at creation.
      g_classes.erase(g_classes.begin() + (long)i);
      return TRUE;
    }
  SetLastError(1411);  // class does not exist
  return FALSE;
}

BOOL GetClassInfoW(HINSTANCE, LPCWSTR className, WNDCLASSW* wc) {
  if (!className || IS_INTRESOURCE(className) || !wc) return FALSE;
  // A program may ask for a standard class before it has created any window, for instance to
  // superclass it.
  WinEnsureStandardClasses();
  std::lock_guard<std::recursive_mutex> g(g_local);
  LocalClass* c = FindClass(className);
  if (!c) {
    SetLastError(1411);
    return FALSE;
  }
  *wc = c->wc;
  wc->lpszClassName = className;
  return TRUE;
}

HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR title, DWORD style, int x, int y, int w, int h,
                     HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  UiAutomationAutoStart();  // the harness listens once the program shows something
  if (!className || IS_INTRESOURCE(className)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  WinEnsureStandardClasses();
  bool child = (style & WS_CHILD) != 0;
  uint32_t parentKey = WinKey(parent);
  WinLocalWindow* parentRec = nullptr;
  if (parent) {
    // A window being destroyed accepts no new children or owned windows, because its teardown may
    // already have copied the lists it walks.
    parentRec = WinLocalGet(parentKey);
    // Children must live in the parent's thread; an owner may be any window of this process.
    if (!parentRec || parentRec->destroying || (child && parentRec->thread != GetCurrentThreadId())) {
      SetLastError(1400);
      return nullptr;
    }
    if (child && parentRec->children.size() >= kWinMaxChildren) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
  } else if (child) {
    SetLastError(1406);  // a child needs a parent
    return nullptr;
  }
  auto local = std::make_unique<WinLocalWindow>();
  {
    std::lock_guard<std::recursive_mutex> g(g_local);
    LocalClass* c = FindClass(className);
    if (!c) {
      SetLastError(1407);  // cannot find the class
      return nullptr;
    }
    local->proc = c->wc.lpfnWndProc;
    // Extra bytes start at zero and keep this size for the window's life, which bounds the indexes
    // GetWindowLongW and SetWindowLongW accept.
    local->extra.assign((size_t)c->wc.cbWndExtra, 0);
    local->classStyle = c->wc.style;
    local->className = c->name;
  }
  local->style = (LONG_PTR)(DWORD)style;
  local->exStyle = (LONG_PTR)exStyle;
  local->instance = instance;
  local->text = title ? std::u16string(title) : std::u16string();
  local->thread = GetCurrentThreadId();
  if (child) {
    local->parent = parentKey;
    // For a child, the menu argument carries the control id.
    local->id = (LONG_PTR)(uintptr_t)menu;
  } else if (parent) {
    // The owner is the top-level window of the handle given.
    uint32_t o = parentKey;
    // Given a button inside a dialog, the first step moves to the dialog, which has no parent, so
    // the dialog becomes the owner.
    for (uint32_t d = 0; d < kWinMaxDepth; ++d) {
      WinLocalWindow* r = WinLocalGet(o);
      if (!r || !r->parent) break;
      o = r->parent;
    }
    local->owner = o;
  }
  RECT work = WinWorkArea();
  // The default in x also replaces y, and the default in w below also replaces h, whatever the
  // caller passed there.
  if (!child && x == CW_USEDEFAULT) {
    x = work.left;
    y = work.top;
  }
  if (!child && w == CW_USEDEFAULT) {
    w = work.right - work.left;
    h = work.bottom - work.top;
  }
  // Only children still hold the default at this point, and for them it becomes 0.
  if (x == CW_USEDEFAULT) x = y = 0;
  if (w == CW_USEDEFAULT) w = h = 0;
  // Negative sizes count as 0, so x 10 with w -5 gives left and right both 10.
  local->rect = RECT{x, y, x + (w < 0 ? 0 : w), y + (h < 0 ? 0 : h)};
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
    // Purging looks up the process behind each used slot, so it is left to a second pass that runs
    // only when the first finds no free slot.
    for (int pass = 0; pass < 2 && !slot; ++pass) {
      if (pass) WinPurgeDead(t);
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
    // Serial 1 gives 0x10002, and the last serial before the wrap, 0x7FFEFFFF, gives 0xFFFEFFFE,
    // which still fits in 32 bits.
    slot->hwnd = (serial << 1) + kWinHandleBase;
    slot->ownerPid = WinSelfPid();
    slot->ownerStart = WinSelfStart();
    slot->ownerTid = GetCurrentThreadId();
    slot->parent = local->parent;
    slot->owner = local->owner;
    // A higher value is nearer the front, so a new top-level window starts above the existing
    // ones.
    slot->z = ++t->nextZ;
    slot->visible = (style & WS_VISIBLE) ? 1 : 0;
    CopyText(slot->className, kWinClassUnits, className);
    CopyText(slot->title, kWinTitleUnits, title);
    hwnd = slot->hwnd;
  }
  {
    std::lock_guard<std::recursive_mutex> g(g_local);
    // Filed before WM_CREATE, because WinCall needs the record to find the procedure and the
    // handler may use its own handle. From here on local is empty.
    g_windows[hwnd] = std::move(local);
  }
  if (child) parentRec->children.push_back(hwnd);
  // The order is that of CREATESTRUCTW, with height before width and y before x.
  CREATESTRUCTW cs{param, instance, menu, parent, h, w, y, x, (LONG)style, title, className, exStyle};
  // A refusal goes through the full DestroyWindow, so whatever the handler had set up is released
  // by the usual messages. The error is set afterwards, as those handlers may change it.
  if (WinCall(hwnd, WM_CREATE, 0, (LPARAM)&cs) == -1) {
    DestroyWindow(WinHandle(hwnd));
    SetLastError(1400);
    return nullptr;
  }
  WinLocalWindow* rec = WinLocalGet(hwnd);
  if (!rec) return nullptr;  // destroyed from inside WM_CREATE
  // The size comes from the record rather than from w and h, since WM_CREATE may have changed it.
  WinCall(hwnd, WM_SIZE, SIZE_RESTORED,
          MAKELPARAM(rec->rect.right - rec->rect.left, rec->rect.bottom - rec->rect.top));
  // The handle is checked again because the WM_SIZE handler may have destroyed the window.
  if (!child && (style & WS_VISIBLE) && IsWindow(WinHandle(hwnd))) WinActivate(hwnd, true);
  return WinHandle(hwnd);
}

HWND CreateWindowW(LPCWSTR className, LPCWSTR title, DWORD style, int x, int y, int w, int h, HWND parent, HMENU menu,
                   HINSTANCE instance, LPVOID param) {
  return CreateWindowExW(0, className, title, style, x, y, w, h, parent, menu, instance, param);
}

BOOL DestroyWindow(HWND hwnd) {
  uint32_t k = WinKey(hwnd);
  {
    // The lock ends with this block, so that other processes are not kept waiting while the
    // handlers below run.
    WinTableLock lock;
    WinSlot* s = WinFind(lock.table(), k);
    if (!OwnedByCaller(s)) {
      SetLastError(s ? ERROR_ACCESS_DENIED : 1400);  // 1400: invalid window handle
      return FALSE;
    }
  }
  WinLocalWindow* w = WinLocalGet(k);
  // A slot of this thread without a record has no procedure to call, so freeing the slot is all
  // there is to do.
  if (!w) {
    FreeSlot(k);
    return TRUE;
  }
  // A handler that destroys its own window again during teardown ends here instead of starting a
  // second round.
  if (w->destroying) return TRUE;
  w->destroying = true;
  // Owned windows go before their owner (as far as this thread owns them).
  for (uint32_t o : WinOwnedBy(k)) DestroyWindow(WinHandle(o));
  // Read after the owned windows are gone, since closing an active one can pass activation to this
  // window, and before DestroyPhase2 clears the field.
  bool wasActive = WinMyQueue().active == k;
  {
    WinTableLock lock;
    WinSlot* s = WinFind(lock.table(), k);
    if (s) s->visible = 0;
  }
  DestroyPhase1(k, 0);
  // Copied now because DestroyPhase2 frees the record.
  uint32_t owner = w->owner;
  DestroyPhase2(k, 0);
  if (wasActive && owner && IsWindow(WinHandle(owner))) WinActivate(owner, false);
  return TRUE;
}

BOOL IsWindow(HWND hwnd) {
  WinTableLock lock;
  WinSlot* s = WinFind(lock.table(), WinKey(hwnd));
  // The slot of an ended process may not have been purged yet, so finding it is not enough.
  return s && WinOwnerAlive(s->ownerPid, s->ownerStart);
}

DWORD GetWindowThreadProcessId(HWND hwnd, LPDWORD pid) {
  WinTableLock lock;
  WinSlot* s = WinFind(lock.table(), WinKey(hwnd));
  if (!s) return 0;
  if (pid) *pid = s->ownerPid;
  return s->ownerTid;
}

int GetWindowTextW(HWND hwnd, LPWSTR out, int size) {
  if (!out || size <= 0) return 0;
  out[0] = 0;
  WinLocalWindow* w = WinLocalGet(WinKey(hwnd));
  if (w) {
    // The owner thread asks the procedure, which may supply its own text. Other threads of this
    // process read the record directly, and other processes get only the title held in the slot.
    if (w->thread == GetCurrentThreadId()) return (int)WinCall(WinKey(hwnd), WM_GETTEXT, (WPARAM)size, (LPARAM)out);
    WStrCopyN(out, w->text.c_str(), (size_t)size);
    return (int)WStrLen(out);
  }
  WinTableLock lock;
  WinSlot* s = WinFind(lock.table(), WinKey(hwnd));
  if (!s) return 0;
  WStrCopyN(out, s->title, (size_t)size);
  return (int)WStrLen(out);
}

int GetWindowTextLengthW(HWND hwnd) {
  WinLocalWindow* w = WinLocalGet(WinKey(hwnd));
  if (w) {
    if (w->thread == GetCurrentThreadId()) return (int)WinCall(WinKey(hwnd), WM_GETTEXTLENGTH, 0, 0);
    return (int)w->text.size();
  }
  WinTableLock lock;
  WinSlot* s = WinFind(lock.table(), WinKey(hwnd));
  return s ? (int)WStrLen(s->title) : 0;
}

BOOL SetWindowTextW(HWND hwnd, LPCWSTR text) {
  WinLocalWindow* w = WinLocalGet(WinKey(hwnd));
  // A null text is sent as an empty string. Going through the message lets the procedure react,
  // and the default one updates both record and shared title.
  if (w) return (BOOL)SendMessageW(hwnd, WM_SETTEXT, 0, (LPARAM)(text ? text : u""));
  WinTableLock lock;
  WinSlot* s = WinFind(lock.table(), WinKey(hwnd));
  if (!s) {
    SetLastError(1400);
    return FALSE;
  }
  CopyText(s->title, kWinTitleUnits, text);
  return TRUE;
}

int GetClassNameW(HWND hwnd, LPWSTR out, int size) {
  if (!out || size <= 0) return 0;
  out[0] = 0;
  WinTableLock lock;
  WinSlot* s = WinFind(lock.table(), WinKey(hwnd));
  if (!s) return 0;
  WStrCopyN(out, s->className, (size_t)size);
  return (int)WStrLen(out);
}

LONG_PTR GetWindowLongW(HWND hwnd, int index) {
  WinLocalWindow* w = WinLocalGet(WinKey(hwnd));
  if (!w) {
    SetLastError(1400);
    return 0;
  }
  switch (index) {
    case GWL_WNDPROC:
      return (LONG_PTR)w->proc;
    case GWL_USERDATA:
      return w->userData;
    case GWL_STYLE:
      return w->style;
    case GWL_EXSTYLE:
      return w->exStyle;
    case GWL_ID:
      return w->id;
    case GWL_HINSTANCE:
      return (LONG_PTR)w->instance;
    default:
      break;
  }
  // Dialog slots are tried before the extra bytes, so an index they claim never reaches those
  // bytes. The call with two nulls only asks whether the index is one of them.
  if (w->dialog && WinDialogLong(w, index, nullptr, nullptr)) {
    LONG_PTR v = 0;
    WinDialogLong(w, index, &v, nullptr);
    return v;
  }
  // Negative indexes are rejected before the cast could turn them into huge ones. With a 4-byte
  // LONG and 8 extra bytes, index 4 is the last that fits.
  if (index < 0 || (size_t)index + sizeof(LONG) > w->extra.size()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  LONG v;
  // An index need not be aligned for a LONG, so the value is copied bytewise.
  memcpy(&v, w->extra.data() + index, sizeof v);
  return v;
}

LONG_PTR SetWindowLongW(HWND hwnd, int index, LONG_PTR value) {
  WinLocalWindow* w = WinLocalGet(WinKey(hwnd));
  if (!w) {
    SetLastError(1400);
    return 0;
  }
  LONG_PTR old;
  switch (index) {
    case GWL_WNDPROC:
      // WinCall treats a null procedure as a window that is gone and would answer 0 to every
      // message.
      if (!value) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
      }
      // The old procedure is returned so that a subclass can pass messages on to it with
      // CallWindowProcW.
      old = (LONG_PTR)w->proc;
      w->proc = (WNDPROC)value;
      return old;
    case GWL_USERDATA:
      old = w->userData;
      w->userData = value;
      return old;
    case GWL_STYLE:
      old = w->style;
      w->style = value;
      return old;
    case GWL_EXSTYLE:
      old = w->exStyle;
      w->exStyle = value;
      return old;
    case GWL_ID:
      old = w->id;
      w->id = value;
      return old;
    default:
      break;
  }
  if (w->dialog && WinDialogLong(w, index, nullptr, nullptr)) {
    LONG_PTR prev = 0;
    WinDialogLong(w, index, &prev, &value);
    return prev;
  }
  if (index < 0 || (size_t)index + sizeof(LONG) > w->extra.size()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  LONG prev, v = (LONG)value;
  memcpy(&prev, w->extra.data() + index, sizeof prev);
  memcpy(w->extra.data() + index, &v, sizeof v);
  return prev;
}

LRESULT CallWindowProcW(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return proc ? proc(hwnd, msg, wParam, lParam) : 0;
}

LRESULT DefWindowProcW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  uint32_t k = WinKey(hwnd);
  WinLocalWindow* w = WinLocalGet(k);
  switch (msg) {
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    case WM_ACTIVATE: {
      // The focus follows activation into the window unless it is inside already.
      HWND focus = GetFocus();
      if (LOWORD(wParam) != WA_INACTIVE && w && focus != hwnd && !IsChild(hwnd, focus)) SetFocus(hwnd);
      return 0;
    }
    case WM_SETTEXT:
      if (!w) return FALSE;
      w->text = lParam ? std::u16string((LPCWSTR)lParam) : std::u16string();
      // FindWindowW skips children, so only top-level titles need to reach the table.
      if (!w->parent) PublishTitle(k, w->text);
      ++w->paints;
      return TRUE;
    case WM_GETTEXT: {
      if (!w || !lParam || wParam == 0) return 0;
      WStrCopyN((LPWSTR)lParam, w->text.c_str(), (size_t)wParam);
      // Measured on the copy, so a text cut to fit reports its shortened length.
      return (LRESULT)WStrLen((LPWSTR)lParam);
    }
    case WM_GETTEXTLENGTH:
      return w ? (LRESULT)w->text.size() : 0;
    case WM_SETFONT:
      if (w) w->font = (HANDLE)wParam;
      return 0;
    case WM_GETFONT:
      return w ? (LRESULT)w->font : 0;
    case WM_SETREDRAW:
      if (w) {
        w->redraw = wParam != 0;
        // Changes made while drawing was off are marked for rendering once, when it is turned back
        // on.
        if (w->redraw) ++w->paints;
      }
      return 0;
    default:
      return 0;
  }
}

HWND FindWindowW(LPCWSTR className, LPCWSTR title) {
  WinTableLock lock;
  WinTable* t = lock.table();
  if (!t) return nullptr;
  // Without this, a window left by an ended process could be returned.
  WinPurgeDead(t);
  WinSlot* best = nullptr;
  for (WinSlot& s : t->windows) {
    if (!s.used || s.parent) continue;
    if (className && !IS_INTRESOURCE(className) && WStrICmp(s.className, className)) continue;
    // Titles must match exactly, case included, while class names match in any case. A null for
    // either matches any window.
    if (title && WStrCmp(s.title, title)) continue;
    // Freed slots are reused, so position says nothing about age. The smallest serial picks the
    // oldest match.
    if (!best || s.serial < best->serial) best = &s;
  }
  return best ? WinHandle(best->hwnd) : nullptr;
}

int PlatWindowList(PlatWindowInfo* out, int max) {
  if (!out || max <= 0) return 0;
  WinTableLock lock;
  WinTable* t = lock.table();
  if (!t) return 0;
  WinPurgeDead(t);
  int n = 0;
  // Serials start at 1, so 0 lies below every window.
  uint32_t last = 0;
  // Creation order: repeatedly the smallest serial above the last one written.
  while (n < max) {
    WinSlot* next = nullptr;
    // Slots holding serials 7, 3 and 5 are written as 3, 5, 7, one full scan for each entry.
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
