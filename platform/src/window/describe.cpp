// Descriptions of windows: the common part every window has (class, id, text, rectangle,
// show and enable state, focus, bold font) and the control's own part, as a tree.
#include "window/window_describe.h"

#include <stdio.h>

#include "qnzplat/kernel.h"
#include "qnzplat/wstr.h"
#include "controls/control_util.h"
#include "controls/gdi_local.h"
#include "window/window_manage.h"
#include "window/window_table.h"

namespace {

void Line(uint32_t k, WinLocalWindow* w, int indent, std::string* out) {
  std::string pad((size_t)indent * 2, ' ');
  char head[96];
  snprintf(head, sizeof head, "%s0x%X ", pad.c_str(), k);
  *out += head;
  *out += PlatWideToUtf8(w->className);
  if (w->parent) *out += " #" + std::to_string((long)w->id);
  *out += " " + CtlQuote(w->text);
  char geo[64];
  snprintf(geo, sizeof geo, " %ld,%ld %ldx%ld", (long)w->rect.left, (long)w->rect.top,
           (long)(w->rect.right - w->rect.left), (long)(w->rect.bottom - w->rect.top));
  *out += geo;
  // The window's own show state (a top-level one's is device-wide).
  bool minimized = false;
  bool shown = w->parent ? (w->style & WS_VISIBLE) != 0 : WinIsShown(k, &minimized);
  if (!shown) *out += " hidden";
  if (minimized) *out += " minimized";
  if (w->style & WS_DISABLED) *out += " disabled";
  if (w->fullScreen) *out += " fullscreen";
  if (w->thread == GetCurrentThreadId() && WinMyQueue().focus == k) *out += " focus";
  if (!w->parent && GetForegroundWindow() == WinHandle(k)) *out += " foreground";
  LOGFONTW lf;
  if (w->font && GdiFontInfo((HFONT)w->font, &lf) && lf.lfWeight >= 600) *out += " bold";
  if (w->describe) {
    std::string own;
    w->describe(WinHandle(k), &own);
    // A control's further lines sit under its own line.
    for (size_t at = own.find('\n'); at != std::string::npos; at = own.find('\n', at + 1 + pad.size()))
      own.insert(at + 1, pad);
    *out += own;
  }
  *out += "\n";
}

struct AllArgs {
  uint32_t hwnd;
  std::string* out;
};

LRESULT DescribeOnOwner(void* arg) {
  AllArgs* a = (AllArgs*)arg;
  WinDescribe(a->hwnd, true, 0, a->out);
  return 0;
}

}  // namespace

void WinDescribe(uint32_t k, bool tree, int indent, std::string* out) {
  WinLocalWindow* w = WinLocalGet(k);
  if (!w || indent > (int)kWinMaxDepth) return;
  Line(k, w, indent, out);
  if (!tree) return;
  std::vector<uint32_t> kids = w->children;
  for (uint32_t c : kids) WinDescribe(c, true, indent + 1, out);
}

void WinDescribeAll(std::string* out) {
  for (uint32_t top : WinStacking()) {
    if (!WinLocalGet(top)) continue;  // another process's window
    std::string part;
    AllArgs a{top, &part};
    WinRunOnOwner(WinHandle(top), DescribeOnOwner, &a);
    *out += part;
  }
}
