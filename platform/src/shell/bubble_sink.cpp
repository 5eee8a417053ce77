// Bubble sinks: SHNN_SHOW when a bubble shows, SHNN_DISMISS when it is dismissed or its time
// runs out (it then stays in the list, in the tray, until removed), SHNN_LINKSEL for a
// link, and WM_COMMAND(N, dwID) for a "cmd:N" link, which also takes the bubble down.
#include "shell/bubble_sink.h"

#include <stdlib.h>

#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "harness/ui_modal.h"
#include "htmlview/html_page.h"
#include "qnzplat/kernel.h"
#include "qnzplat/shell.h"
#include "qnzplat/uiharness.h"
#include "qnzplat/wstr.h"
#include "window/window_manage.h"
#include "window/window_table.h"

namespace {

// Tells sink windows what happens to their bubbles and answers the harness about them.
// ShellBubbleAdded arms timers; when one fires, Fired looks the bubble up again by serial and
// notifies the sink if it is still listed. g_hidden separates bubbles in the tray from shown ones,
// and whichever of expiry and dismissal inserts the serial first sends SHNN_DISMISS. Timers and
// hidden serials live in this process under g_lock, while the bubbles themselves are read afresh
// from the device-wide list on each use.
struct Armed {
  // A replaced bubble gets a higher serial, so a timer armed for the earlier add no longer finds
  // its record and stays silent.
  ULONGLONG serial;
  CLSID clsid;
  DWORD id;
  bool expiry;  // false: the SHNN_SHOW of a new bubble
};

// Guards both containers below. It must not be held during Notify: a sink's handler may add a
// bubble, which takes this lock again, and std::mutex is not recursive.
std::mutex g_lock;
std::map<UINT_PTR, Armed> g_timers;
std::set<ULONGLONG> g_hidden;  // serials of bubbles dismissed into the tray

// The static array keeps a full list off the stack, and its lock keeps two threads from filling it
// at once.
bool Current(ULONGLONG serial, PLAT_BUBBLE_INFO* out) {
  static PLAT_BUBBLE_INFO list[PLAT_BUBBLES_MAX];
  static std::mutex listLock;
  std::lock_guard<std::mutex> g(listLock);
  int n = PlatBubbleList(list, PLAT_BUBBLES_MAX);
  // PlatBubbleList returns -1 on failure, which skips the loop, and otherwise the full count,
  // which may exceed what the array holds; hence both bounds.
  for (int i = 0; i < n && i < (int)PLAT_BUBBLES_MAX; ++i)
    if (list[i].serial == serial) {
      *out = list[i];
      return true;
    }
  return false;
}

// Bubbles of different CLSIDs may share an id. The highest serial wins: of serials 4 and 7, the
// record with 7 is returned.
bool ByDwId(DWORD id, PLAT_BUBBLE_INFO* out) {
  static PLAT_BUBBLE_INFO list[PLAT_BUBBLES_MAX];
  static std::mutex listLock;
  std::lock_guard<std::mutex> g(listLock);
  int n = PlatBubbleList(list, PLAT_BUBBLES_MAX);
  bool found = false;
  for (int i = 0; i < n && i < (int)PLAT_BUBBLES_MAX; ++i)
    if (list[i].id == id && (!found || list[i].serial > out->serial)) {
      *out = list[i];
      found = true;
    }
  return found;
}

HWND Sink(const PLAT_BUBBLE_INFO& b) { return (HWND)(uintptr_t)b.sink; }

// The list is shared by all processes of the device, so a record may name a window of another one.
// A zero sink or a window that no longer exists also gives false.
bool MySink(const PLAT_BUBBLE_INFO& b) {
  DWORD pid = 0;
  return b.sink && GetWindowThreadProcessId(Sink(b), &pid) && pid == WinSelfPid();
}

struct Note {
  HWND sink;
  NMSHN nm;
};

// arg is a local of Notify, so it is valid only while that call is still running.
LRESULT SendNote(void* arg) {
  Note* n = (Note*)arg;
  return SendMessageW(n->sink, WM_NOTIFY, (WPARAM)n->nm.hdr.idFrom, (LPARAM)&n->nm);
}

// WM_NOTIFY to the sink on its own thread (this process only: the record holds pointers).
void Notify(const PLAT_BUBBLE_INFO& b, int code, const WCHAR* link, BOOL timeout) {
  if (!MySink(b)) return;
  Note n{};
  n.sink = Sink(b);
  n.nm.hdr.hwndFrom = nullptr;
  n.nm.hdr.idFrom = b.id;
  n.nm.hdr.code = (UINT)code;
  n.nm.lParam = (LPARAM)b.lParam;
  // Only the member that belongs to the code is set; for SHNN_SHOW both stay zero from the
  // initialisation.
  if (code == SHNN_LINKSEL) n.nm.pszLink = link;
  else if (code == SHNN_DISMISS) n.nm.fTimeout = timeout;
  WinRunOnOwner(n.sink, SendNote, &n);
}

void CALLBACK Fired(HWND, UINT, UINT_PTR timer, DWORD) {
  Armed a;
  {
    std::lock_guard<std::mutex> g(g_lock);
    auto it = g_timers.find(timer);
    if (it == g_timers.end()) return;
    a = it->second;
    // Erased under the lock, so another tick of the same timer finds no entry and sends nothing.
    g_timers.erase(it);
  }
  // A timer repeats until killed. The entry goes first, because once the id is free a new timer
  // could get it, and erasing afterwards could remove the new entry.
  KillTimer(nullptr, timer);
  PLAT_BUBBLE_INFO b;
  if (!Current(a.serial, &b)) return;  // removed or replaced meanwhile
  if (!a.expiry) {
    Notify(b, SHNN_SHOW, nullptr, FALSE);
    return;
  }
  {
    std::lock_guard<std::mutex> g(g_lock);
    // The insert is test and mark in one step, so a bubble dismissed by PlatUiBubbleDismiss gets
    // no second note from its expiry.
    if (!g_hidden.insert(a.serial).second) return;  // dismissed already
  }
  UiLog("bubble " + std::to_string(b.id) + " expired after " + std::to_string(b.durationSec) + " s");
  Notify(b, SHNN_DISMISS, nullptr, TRUE);
}

// A timer without a window belongs to the calling thread, so Fired runs only when that thread
// dispatches messages.
void Arm(const PLAT_BUBBLE_INFO& b, UINT ms, bool expiry) {
  UINT_PTR t = SetTimer(nullptr, 0, ms, Fired);
  if (!t) return;
  std::lock_guard<std::mutex> g(g_lock);
  g_timers[t] = Armed{b.serial, b.clsid, b.id, expiry};
}

}  // namespace

void ShellBubbleAdded(const PLAT_BUBBLE_INFO& b) {
  // No timer is armed on this path, so the sink gets neither SHNN_SHOW nor an expiry note.
  if (b.flags & SHNF_STRAIGHTTOTRAY) {
    std::lock_guard<std::mutex> g(g_lock);
    g_hidden.insert(b.serial);  // never shown as a bubble: only in the tray
    return;
  }
  // SHNN_SHOW goes through a short timer because SHNotificationAdd still holds the list's file
  // lock here. Sent directly, a handler that adds or removes a bubble would wait for that lock
  // forever.
  Arm(b, 1, false);
  // A duration of zero arms no expiry, so the bubble stays shown until dismissed or removed.
  if (b.durationSec) {
    // Multiplied in 64 bits: 5,000,000 s is 5,000,000,000 ms, too much for 32 bits, and is capped
    // at 0x7FFFFFFF ms, about 24.8 days.
    uint64_t ms = (uint64_t)b.durationSec * 1000u;
    Arm(b, ms > 0x7FFFFFFFu ? 0x7FFFFFFFu : (UINT)ms, true);
  }
}

std::string ShellDescribeBubbles(int indent) {
  static PLAT_BUBBLE_INFO list[PLAT_BUBBLES_MAX];
  static std::mutex listLock;
  std::lock_guard<std::mutex> lg(listLock);
  int n = PlatBubbleList(list, PLAT_BUBBLES_MAX);
  std::string out, pad((size_t)indent, ' ');
  for (int i = 0; i < n && i < (int)PLAT_BUBBLES_MAX; ++i) {
    const PLAT_BUBBLE_INFO& b = list[i];
    // Bubbles this process added are listed as well, even when they have no sink here.
    if (!MySink(b) && b.ownerPid != WinSelfPid()) continue;
    bool hidden;
    {
      std::lock_guard<std::mutex> g(g_lock);
      hidden = g_hidden.count(b.serial) != 0;
    }
    char clsid[39];
    PlatClsidFormat(&b.clsid, clsid);
    out += pad + "bubble " + std::to_string(b.id) + " " + clsid + (hidden ? " tray" : " shown") +
           " sink=" + UiHandle(Sink(b)) + " flags=" + std::to_string(b.flags) + " duration=" +
           std::to_string(b.durationSec) + " title=" + UiQuote(b.title) + "\n";
    std::string html = PlatWideToUtf8(b.html);
    HtmlPage p;
    HtmlParsePage((const uint8_t*)html.data(), html.size(), &p);
    for (const std::string& l : p.lines) out += pad + "  text " + UiQuote(PlatUtf8ToWide(HtmlLineText(p, l))) + "\n";
    for (const HtmlLink& l : p.links)
      out += pad + "  link " + UiQuote(PlatUtf8ToWide(l.href)) + " " + UiQuote(PlatUtf8ToWide(l.text)) + "\n";
  }
  return out;
}

// part is matched anywhere in the link target and the first match in page order is taken. Returns
// 0 when the sink was told, -1 otherwise.
int PlatUiBubbleLink(DWORD id, const char* part) {
  PLAT_BUBBLE_INFO b;
  if (!part || !ByDwId(id, &b) || !MySink(b)) return -1;
  std::string html = PlatWideToUtf8(b.html);
  HtmlPage p;
  HtmlParsePage((const uint8_t*)html.data(), html.size(), &p);
  for (const HtmlLink& l : p.links) {
    if (l.href.find(part) == std::string::npos) continue;
    UiLog("bubble " + std::to_string(id) + " link " + UiQuote(PlatUtf8ToWide(l.href)));
    if (l.href.rfind("cmd:", 0) == 0) {
      char* end = nullptr;
      unsigned long cmd = strtoul(l.href.c_str() + 4, &end, 10);
      // Needs a number with nothing after it that fits the 16-bit command id: "cmd:", "cmd:12x"
      // and "cmd:70000" all fail, before the bubble is touched.
      if (end == l.href.c_str() + 4 || *end || cmd > 0xFFFF) return -1;
      // Down first: what the sink does with the command (often a new bubble) stays up.
      SHNotificationRemove(&b.clsid, b.id);
      // b is a copy, so its sink and id remain usable after the removal. Posting returns without
      // waiting for the sink to act.
      return PostMessageW(Sink(b), WM_COMMAND, (WPARAM)cmd, (LPARAM)b.id) ? 0 : -1;
    }
    // Notify passes a pointer into this string, so it must live until the call is over.
    std::u16string link = PlatUtf8ToWide(l.href);
    Notify(b, SHNN_LINKSEL, link.c_str(), FALSE);
    return 0;
  }
  return -1;
}

int PlatUiBubbleDismiss(DWORD id) {
  PLAT_BUBBLE_INFO b;
  if (!ByDwId(id, &b) || !MySink(b)) return -1;
  {
    std::lock_guard<std::mutex> g(g_lock);
    // Marked before the note is sent, so an expiry that fires meanwhile finds the serial and
    // stops.
    if (!g_hidden.insert(b.serial).second) return -1;  // in the tray already
  }
  UiLog("bubble " + std::to_string(id) + " dismissed");
  Notify(b, SHNN_DISMISS, nullptr, FALSE);
  return 0;
}

// Stricter than ShellDescribeBubbles: being added by this process is not enough, the sink must be
// here.
std::vector<std::pair<std::string, std::string>> ShellShownBubbles() {
  static PLAT_BUBBLE_INFO list[PLAT_BUBBLES_MAX];
  static std::mutex listLock;
  std::lock_guard<std::mutex> lg(listLock);
  std::vector<std::pair<std::string, std::string>> out;
  int n = PlatBubbleList(list, PLAT_BUBBLES_MAX);
  for (int i = 0; i < n && i < (int)PLAT_BUBBLES_MAX; ++i) {
    const PLAT_BUBBLE_INFO& b = list[i];
    if (!MySink(b)) continue;
    {
      std::lock_guard<std::mutex> g(g_lock);
      if (g_hidden.count(b.serial)) continue;
    }
    std::string html = PlatWideToUtf8(b.html), text;
    HtmlPage p;
    HtmlParsePage((const uint8_t*)html.data(), html.size(), &p);
    // Lines are joined with one space: "Missed call" and "Reply" give "Missed call Reply".
    for (const std::string& l : p.lines) text += (text.empty() ? "" : " ") + HtmlLineText(p, l);
    out.push_back({PlatWideToUtf8(b.title), text});
  }
  return out;
}
