// Taskbar icons of a process: added, changed and deleted by their (window, id), shown in
// the dump, and tapped by the harness through their callback message.
#include <mutex>
#include <vector>

#include "harness/ui_modal.h"
#include "qnzplat/kernel.h"
#include "qnzplat/shell.h"
#include "qnzplat/uiharness.h"
#include "qnzplat/wstr.h"
#include "shell/shell_internal.h"
#include "shell/shell_limits.h"

namespace {

// Keeps the process's tray icons in one list guarded by g_lock. Shell_NotifyIconW changes the list
// and logs each change, ShellDescribeTray prints it, and PlatUiTapTrayIcon plays a tap by posting
// the icon's callback message to its window. An icon must have been added with a callback message,
// or given one later, before it can be tapped.
struct Icon {
  HWND hwnd;
  UINT id;
  UINT flags;
  UINT callback;
  HICON icon;
  std::u16string tip;
};

std::mutex g_lock;
std::vector<Icon> g_icons;

// Call with g_lock held. The pointer leads into the vector, so it is good only until the next
// push_back or erase.
Icon* Find(HWND hwnd, UINT id) {
  for (Icon& i : g_icons)
    if (i.hwnd == hwnd && i.id == id) return &i;
  return nullptr;
}

// Only the parts named in uFlags are taken over, and the flags add up: an icon added with
// NIF_MESSAGE and later modified with NIF_TIP alone keeps its callback and has both flags.
void Apply(Icon& i, const NOTIFYICONDATAW& d) {
  i.flags |= d.uFlags & (NIF_MESSAGE | NIF_ICON | NIF_TIP);
  if (d.uFlags & NIF_MESSAGE) i.callback = d.uCallbackMessage;
  if (d.uFlags & NIF_ICON) i.icon = d.hIcon;
  if (d.uFlags & NIF_TIP) {
    WCHAR tip[64];
    WStrCopyN(tip, d.szTip, 64);
    i.tip = tip;
  }
}

}  // namespace

BOOL Shell_NotifyIconW(DWORD message, PNOTIFYICONDATAW d) {
  if (!d || d->cbSize != sizeof(NOTIFYICONDATAW)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> g(g_lock);
  Icon* found = Find(d->hWnd, d->uID);
  std::string who = UiHandle(d->hWnd) + " id=" + std::to_string(d->uID);
  switch (message) {
    case NIM_ADD: {
      // A duplicate is tested first and gets its own error code; a dead window and a full list
      // share the other.
      if (found || !IsWindow(d->hWnd) || g_icons.size() >= kShellMaxTrayIcons) {
        SetLastError(found ? ERROR_ALREADY_EXISTS : ERROR_INVALID_PARAMETER);
        return FALSE;
      }
      Icon i{d->hWnd, d->uID, 0, 0, nullptr, u""};
      Apply(i, *d);
      g_icons.push_back(i);
      UiLog("tray add " + who + " tip=" + UiQuote(i.tip));
      return TRUE;
    }
    case NIM_MODIFY:
      if (!found) break;
      Apply(*found, *d);
      UiLog("tray modify " + who + " tip=" + UiQuote(found->tip));
      return TRUE;
    case NIM_DELETE:
      if (!found) break;
      // The pointer's distance from the start of the data is its index. found is dead after the
      // erase, so the log line uses who, built earlier.
      g_icons.erase(g_icons.begin() + (found - g_icons.data()));
      UiLog("tray delete " + who);
      return TRUE;
  }
  // Reached by an unknown message and by a modify or delete of an icon that is not in the list.
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

std::string ShellDescribeTray(int indent) {
  std::lock_guard<std::mutex> g(g_lock);
  std::string out, pad((size_t)indent, ' ');
  for (const Icon& i : g_icons) {
    out += pad + "tray " + UiHandle(i.hwnd) + " id=" + std::to_string(i.id);
    if (i.flags & NIF_MESSAGE) out += " message=" + std::to_string(i.callback);
    if (i.flags & NIF_ICON) out += " icon=" + UiHandle(i.icon);
    out += " tip=" + UiQuote(i.tip) + "\n";
  }
  return out;
}

// Leaves *message unset when it returns false, so callers must test the result first.
bool ShellTrayCallback(HWND hwnd, UINT id, UINT* message) {
  std::lock_guard<std::mutex> g(g_lock);
  Icon* i = Find(hwnd, id);
  if (!i || !(i->flags & NIF_MESSAGE)) return false;
  *message = i->callback;
  return true;
}

int PlatUiTapTrayIcon(HWND hwnd, UINT id, BOOL doubleTap) {
  UINT message;
  if (!hwnd) {
    // The first icon of the process with that id.
    std::lock_guard<std::mutex> g(g_lock);
    for (const Icon& i : g_icons)
      if (i.id == id) {
        hwnd = i.hwnd;
        break;
      }
  }
  // The lock above has ended with its block, as this call takes the same non-recursive mutex. If
  // no icon had the id, hwnd is still null and the lookup fails.
  if (!ShellTrayCallback(hwnd, id, &message)) return -1;
  UiLog(std::string("tray ") + (doubleTap ? "double-tap " : "tap ") + UiHandle(hwnd) + " id=" + std::to_string(id));
  return PostMessageW(hwnd, message, (WPARAM)id, doubleTap ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN) ? 0 : -1;
}
