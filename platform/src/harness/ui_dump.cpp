// The text dump of a process's screen state, and the drive calls that post taps and keys
// to the windows that own them.
#include <string>
#include <vector>

#include "harness/ui_modal.h"
#include "qnzplat/kernel.h"
#include "qnzplat/shell.h"
#include "qnzplat/uiharness.h"
#include "qnzplat/wstr.h"
#include "htmlview/html_internal.h"
#include "shell/bubble_sink.h"
#include "shell/shell_internal.h"
#include "window/window_describe.h"
#include "window/window_local.h"
#include "window/window_manage.h"
#include "window/window_table.h"

namespace {

const WCHAR kBarClass[] = u"qnzmenubar";

// This process's top-level windows other than menu bars, in creation order.
std::vector<uint32_t> MyTopLevel() {
  struct Row {
    uint32_t hwnd, serial;
  };
  std::vector<Row> rows;
  {
    WinTableLock lock;
    WinTable* t = lock.table();
    if (!t) return {};
    uint32_t pid = WinSelfPid();
    for (const WinSlot& s : t->windows)
      if (s.used && s.ownerPid == pid && !s.parent && WStrICmp(s.className, kBarClass)) rows.push_back(Row{s.hwnd, s.serial});
  }
  for (size_t i = 1; i < rows.size(); ++i)
    for (size_t j = i; j > 0 && rows[j - 1].serial > rows[j].serial; --j) std::swap(rows[j - 1], rows[j]);
  std::vector<uint32_t> out;
  for (const Row& r : rows) out.push_back(r.hwnd);
  return out;
}

// The window's line, what the shell and the HTML view add, its menu bars, then its
// children; on the window's own thread.
void Tree(uint32_t k, int indent, std::string* out) {
  WinLocalWindow* w = WinLocalGet(k);
  if (!w || indent > 16) return;
  WinDescribe(k, false, indent, out);
  HWND h = WinHandle(k);
  int pad = indent * 2 + 2;
  std::string shell = ShellDescribeWindow(h);
  if (!shell.empty()) *out += std::string((size_t)pad, ' ') + "shell " + shell + "\n";
  // The window's timers (kept by its thread).
  for (const WinTimer& t : WinMyQueue().timers)
    if (t.hwnd == k)
      *out += std::string((size_t)pad, ' ') + "timer " + std::to_string((unsigned long long)t.id) + " every " +
              std::to_string(t.elapse) + " ms\n";
  *out += HtmlDescribe(h, pad);
  *out += ShellDescribeBars(h, pad);
  std::vector<uint32_t> kids = w->children;
  for (uint32_t c : kids) Tree(c, indent + 1, out);
}

struct TreeArgs {
  uint32_t k;
  std::string* out;
};

LRESULT TreeOnOwner(void* arg) {
  TreeArgs* a = (TreeArgs*)arg;
  Tree(a->k, 1, a->out);
  return 0;
}

}  // namespace

std::string PlatUiDump(void) {
  std::string out = "process " + std::to_string(WinSelfPid()) + "\n";
  out += "screen " + std::to_string(GetSystemMetrics(SM_CXSCREEN)) + "x" + std::to_string(GetSystemMetrics(SM_CYSCREEN)) +
         " foreground " + UiHandle(GetForegroundWindow()) + " cursor " + PlatUiCursorName() + "\n";
  out += "windows\n";
  for (uint32_t top : MyTopLevel()) {
    // Each window is read on its own thread, which serves the call in its message loop.
    std::string part;
    TreeArgs a{top, &part};
    WinRunOnOwner(WinHandle(top), TreeOnOwner, &a);
    out += part;
  }
  std::string tray = ShellDescribeTray(2);
  if (!tray.empty()) out += "tray\n" + tray;
  std::string bubbles = ShellDescribeBubbles(2);
  if (!bubbles.empty()) out += "bubbles\n" + bubbles;
  std::string modals = UiModalScreens();
  if (!modals.empty()) {
    out += "modals\n";
    size_t pos = 0;
    while (pos < modals.size()) {
      size_t end = modals.find('\n', pos);
      if (end == std::string::npos) end = modals.size();
      out += "  " + modals.substr(pos, end - pos) + "\n";
      pos = end + 1;
    }
  }
  out += ShellDescribeGlobal() + "\n";
  std::string log = PlatUiLog();
  if (!log.empty()) {
    out += "log\n";
    size_t pos = 0;
    while (pos < log.size()) {
      size_t end = log.find('\n', pos);
      if (end == std::string::npos) end = log.size();
      out += "  " + log.substr(pos, end - pos) + "\n";
      pos = end + 1;
    }
  }
  return out;
}

int PlatUiTapSoftKey(HWND top, int index) {
  if (!top) top = GetForegroundWindow();
  HWND bar = top ? ShellVisibleBar(top) : nullptr;
  if (!bar && !top) {
    // No foreground window: the only window of the process with a visible bar.
    for (HWND p : ShellBarParents())
      if (HWND b = ShellVisibleBar(p)) {
        if (bar) return -1;  // more than one: say which
        bar = b;
      }
  }
  if (!bar) return -1;
  return ShellTapBar(bar, index);
}

int PlatUiTapLink(HWND view, const char* part) {
  if (!part || !*part) return -1;
  return HtmlTapLink(view, part);
}
