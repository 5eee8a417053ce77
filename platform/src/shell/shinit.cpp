// The full-screen dialog helpers and their records: the dialog flags, the top-bar OK and
// its tap, activations handled, and the input panel (recorded only; nothing is typed).
#include <map>
#include <mutex>

#include "harness/ui_modal.h"
#include "qnzplat/kernel.h"
#include "qnzplat/shell.h"
#include "qnzplat/uidrive.h"
#include "qnzplat/uiharness.h"
#include "shell/shell_internal.h"

namespace {

// Records what a program asks of its full-screen dialogs and the input panel, so that the harness
// can describe it and tap the top-bar OK. The setup, button and activation calls update a record
// per window, created on first use, while the panel state is shared by the process. The describing
// calls only read these records. A tap checks the record and then posts IDOK to the window as a
// command. All of this state is guarded by g_lock.
struct Record {
  bool initialised = false;
  DWORD initFlags = 0;
  bool done = false;
  unsigned activations = 0;
};

std::mutex g_lock;
std::map<HWND, Record> g_records;
bool g_sipUp = false;
unsigned g_sipCalls = 0;

}  // namespace

BOOL SHInitDialog(PSHINITDLGINFO info) {
  if (!info || !(info->dwMask & SHIDIM_FLAGS) || !IsWindow(info->hDlg)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  {
    // The block ends the lock before the calls below: the mutex is not recursive, so calling out
    // with it held could deadlock if control came back here.
    std::lock_guard<std::mutex> g(g_lock);
    Record& r = g_records[info->hDlg];
    r.initialised = true;
    r.initFlags = info->dwFlags;
    // The flag can only turn the button on. Repeating the call without it leaves the button shown
    // until SHDoneButton hides it.
    if (info->dwFlags & SHIDIF_DONEBUTTON) r.done = true;
    if (info->dwFlags & SHIDIF_SIPDOWN) g_sipUp = false;
  }
  UiLog("shinitdialog " + UiHandle(info->hDlg) + " flags=" + std::to_string(info->dwFlags));
  // Full-screen dialogs cover the work area, and follow it when the screen turns.
  if (info->dwFlags & SHIDIF_SIZEDLGFULLSCREEN) PlatWindowSetFullScreen(info->hDlg);
  return TRUE;
}

BOOL SHDoneButton(HWND hwnd, DWORD state) {
  if (!IsWindow(hwnd) || (state != SHDB_SHOW && state != SHDB_HIDE && state != SHDB_SHOWCANCEL)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> g(g_lock);
  // SHDB_SHOWCANCEL counts as shown too. A window without a record gets one here.
  g_records[hwnd].done = state != SHDB_HIDE;
  return TRUE;
}

BOOL SHHandleWMActivate(HWND hwnd, WPARAM, LPARAM, SHACTIVATEINFO* info, DWORD) {
  if (!info) return FALSE;
  std::lock_guard<std::mutex> g(g_lock);
  ++g_records[hwnd].activations;
  return TRUE;
}

BOOL SHHandleWMSettingChange(HWND, WPARAM, LPARAM, SHACTIVATEINFO* info) { return info != nullptr; }

BOOL SipShowIM(DWORD flags) {
  std::lock_guard<std::mutex> g(g_lock);
  // Any flags without SIPF_ON lower the panel, and the call is counted even when nothing changes.
  g_sipUp = (flags & SIPF_ON) != 0;
  ++g_sipCalls;
  return TRUE;
}

BOOL SHInitExtraControls(void) { return TRUE; }

// Joins the parts that apply with spaces, for example "shinit,fullscreen done-button
// activations=2".
std::string ShellDescribeWindow(HWND hwnd) {
  std::lock_guard<std::mutex> g(g_lock);
  auto it = g_records.find(hwnd);
  if (it == g_records.end()) return std::string();
  const Record& r = it->second;
  std::string out;
  if (r.initialised) {
    out += "shinit";
    if (r.initFlags & SHIDIF_SIZEDLGFULLSCREEN) out += ",fullscreen";
    if (r.initFlags & SHIDIF_FULLSCREENNOMENUBAR) out += ",nomenubar";
    if (r.initFlags & SHIDIF_SIPDOWN) out += ",sipdown";
  }
  if (r.done) out += std::string(out.empty() ? "" : " ") + "done-button";
  if (r.activations) out += std::string(out.empty() ? "" : " ") + "activations=" + std::to_string(r.activations);
  return out;
}

bool ShellDoneShown(HWND hwnd) {
  std::lock_guard<std::mutex> g(g_lock);
  // Uses find instead of indexing, so that asking about a window does not create a record for it.
  auto it = g_records.find(hwnd);
  return it != g_records.end() && it->second.done;
}

std::string ShellDescribeGlobal() {
  std::lock_guard<std::mutex> g(g_lock);
  return std::string("sip ") + (g_sipUp ? "up" : "down") + " calls=" + std::to_string(g_sipCalls);
}

// A null window means the foreground one. Returns -1 when there is no window, its OK is not shown
// or the post fails.
int PlatUiTapDone(HWND hwnd) {
  if (!hwnd) hwnd = GetForegroundWindow();
  if (!hwnd || !ShellDoneShown(hwnd)) return -1;
  UiLog("done tap " + UiHandle(hwnd));
  return PostMessageW(hwnd, WM_COMMAND, IDOK, 0) ? 0 : -1;
}
