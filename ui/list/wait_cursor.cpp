// The process-wide wait cursor pair {kept cursor, count}.
#include "ui/list/wait_cursor.h"

namespace {

HCURSOR gSaved = nullptr;
int gCount = 0;

}  // namespace

void WaitCursor::Begin() {
  if (gCount++ == 0) gSaved = SetCursor(LoadCursorW(nullptr, IDC_WAIT));
}

void WaitCursor::End() {
  if (gCount <= 0) return;
  if (--gCount == 0) SetCursor(gSaved);
}

void WaitCursor::Reset() {
  if (gCount <= 0) return;
  gCount = 0;
  SetCursor(gSaved);
}

int WaitCursor::Count() { return gCount; }
