// The hidden window that carries a deferred routine to the thread that made it.
#include "quarantine_service/purge_window.h"

#include "quarantine_service/quarantine_service_limits.h"

namespace {

const WCHAR kClassName[] = u"QnzQuarantinePurge";

}  // namespace

bool PurgeWindow::Create(Routine routine, void* context) {
  if (hwnd_) return true;
  WNDCLASSW wc{};
  wc.lpfnWndProc = &PurgeWindow::Proc;
  wc.lpszClassName = kClassName;
  WNDCLASSW existing;
  // The class stays registered after a window is destroyed, so a later PurgeWindow finds it here;
  // registering the same name twice would fail.
  if (!GetClassInfoW(nullptr, kClassName, &existing) && !RegisterClassW(&wc)) return false;
  routine_ = routine;
  context_ = context;
  hwnd_ = CreateWindowExW(0, kClassName, u"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  if (!hwnd_) return false;
  SetWindowLongW(hwnd_, GWL_USERDATA, (LONG_PTR)this);
  return true;
}

void PurgeWindow::Destroy() {
  if (!hwnd_) return;
  // Cleared before the window goes, so Proc finds null instead of a dying object. DestroyWindow
  // works only on the thread that created the window.
  SetWindowLongW(hwnd_, GWL_USERDATA, 0);
  DestroyWindow(hwnd_);
  hwnd_ = nullptr;
}

void PurgeWindow::Post() {
  // Of three posts before the routine starts, the first turns the flag true and sends the message;
  // the other two find it true and return.
  if (!hwnd_ || posted_.exchange(true)) return;
  // Without this reset one failed post would block every later one.
  if (!PostMessageW(hwnd_, kQuarantinePurgeMessage, 0, 0)) posted_ = false;
}

LRESULT PurgeWindow::Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg != kQuarantinePurgeMessage) return DefWindowProcW(hwnd, msg, wParam, lParam);
  PurgeWindow* self = (PurgeWindow*)GetWindowLongW(hwnd, GWL_USERDATA);
  if (!self) return 0;
  // Cleared first: an add during the run asks for one more.
  self->posted_ = false;
  if (self->routine_) self->routine_(self->context_);
  return 0;
}
