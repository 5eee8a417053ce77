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
#include "window/window_table.h"

// Per-window state of the window manager and the controls, when they describe themselves.
extern void WindowDescribe(HWND hwnd, std::string* out) __attribute__((weak));

namespace {

const WCHAR kBarClass[] = u"qnzmenubar";

struct Row {
  uint32_t hwnd, parent, serial;
  bool visible, minimized;
  std::u16string cls, title;
};

// This process's windows in creation order.
std::vector<Row> MyWindows(uint32_t* foreground) {
  std::vector<Row> rows;
  WinTableLock lock;
  WinTable* t = lock.table();
  *foreground = 0;
  if (!t) return rows;
  *foreground = t->foreground;
  uint32_t pid = WinSelfPid();
  for (const WinSlot& s : t->windows) {
    if (!s.used || s.ownerPid != pid) continue;
    rows.push_back(Row{s.hwnd, s.parent, s.serial, s.visible != 0, s.minimized != 0, s.className, s.title});
  }
  for (size_t i = 1; i < rows.size(); ++i)
    for (size_t j = i; j > 0 && rows[j - 1].serial > rows[j].serial; --j) std::swap(rows[j - 1], rows[j]);
  return rows;
}

void Describe(const std::vector<Row>& rows, const Row& w, uint32_t fg, int depth, std::string* out) {
  if (depth > 16) return;
  std::string pad((size_t)(2 + depth * 2), ' ');
  HWND h = (HWND)(uintptr_t)w.hwnd;
  std::string line = pad + "window " + UiHandle(h) + " " + UiQuote(w.cls) + " " + UiQuote(w.title) +
                     (w.visible ? " shown" : " hidden");
  if (w.minimized) line += " minimized";
  if (w.hwnd == fg) line += " foreground";
  std::string shell = ShellDescribeWindow(h);
  if (!shell.empty()) line += " " + shell;
  *out += line + "\n";
  if (WindowDescribe) {
    std::string more;
    WindowDescribe(h, &more);
    size_t pos = 0;
    while (pos < more.size()) {
      size_t end = more.find('\n', pos);
      if (end == std::string::npos) end = more.size();
      if (end > pos) *out += pad + "  " + more.substr(pos, end - pos) + "\n";
      pos = end + 1;
    }
  }
  *out += HtmlDescribe(h, (int)pad.size() + 2);
  *out += ShellDescribeBars(h, (int)pad.size() + 2);
  for (const Row& c : rows)
    if (c.parent == w.hwnd && WStrICmp(c.cls.c_str(), kBarClass)) Describe(rows, c, fg, depth + 1, out);
}

}  // namespace

std::string PlatUiDump(void) {
  uint32_t fg = 0;
  std::vector<Row> rows = MyWindows(&fg);
  std::string out = "process " + std::to_string(WinSelfPid()) + "\n";
  out += "windows\n";
  for (const Row& w : rows) {
    bool top = true;
    for (const Row& p : rows) top = top && p.hwnd != w.parent;
    if (top && WStrICmp(w.cls.c_str(), kBarClass)) Describe(rows, w, fg, 0, &out);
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

int PlatUiKey(HWND hwnd, UINT vk) {
  if (!hwnd) hwnd = GetForegroundWindow();
  if (!hwnd || !IsWindow(hwnd)) return -1;
  UiLog("key " + std::to_string(vk) + " " + UiHandle(hwnd));
  if (!PostMessageW(hwnd, WM_KEYDOWN, (WPARAM)vk, 1)) return -1;
  return PostMessageW(hwnd, WM_KEYUP, (WPARAM)vk, (LPARAM)0xC0000001u) ? 0 : -1;
}

int PlatUiTapLink(HWND view, const char* part) {
  if (!part || !*part) return -1;
  return HtmlTapLink(view, part);
}
