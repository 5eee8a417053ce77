// The progress bar: a range (0-100 unless set) and a position kept inside it.
#include "qnzplat/kernel.h"
#include "controls/control_util.h"
#include "controls/control_picture.h"

namespace {

// lo is not above hi, and pos lies between them; code that changes a limit must clamp pos again.
// step may be any value, negative ones included.
struct ProgressState {
  int lo = 0, hi = 100, pos = 0, step = 10;
};

int Clamp(const ProgressState& s, long v) { return (int)(v < s.lo ? s.lo : v > s.hi ? s.hi : v); }

void Describe(HWND hwnd, std::string* out) {
  ProgressState* s = CtlGet<ProgressState>(hwnd);
  if (s) *out += " pos=" + std::to_string(s->pos) + " range=" + std::to_string(s->lo) + "-" + std::to_string(s->hi);
}

}  // namespace

// Reads the bar for drawing. Comparing describe shows that the window is a progress bar before its
// state is used; on false the three outputs are not written.
bool CtlProgressPicture(HWND hwnd, int* pos, int* lo, int* hi) {
  WinLocalWindow* w = CtlRec(hwnd);
  ProgressState* s = w && w->describe == Describe ? CtlGet<ProgressState>(hwnd) : nullptr;
  if (!s) return false;
  *pos = s->pos;
  *lo = s->lo;
  *hi = s->hi;
  return true;
}

LRESULT CtlProgressProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  ProgressState* s = msg == WM_CREATE ? CtlMake<ProgressState>(hwnd) : CtlGet<ProgressState>(hwnd);
  if (!s) return DefWindowProcW(hwnd, msg, wParam, lParam);
  // Taken before the switch because the messages that move the bar return the previous position.
  int old = s->pos;
  switch (msg) {
    case WM_CREATE:
      CtlSetDescribe(hwnd, Describe, PROGRESS_CLASS);
      return 0;
    case PBM_SETRANGE:
    case PBM_SETRANGE32: {
      // The return value has room for the low 16 bits of each limit, so larger limits set with
      // PBM_SETRANGE32 come back cut.
      LRESULT prev = MAKELONG(s->lo, s->hi);
      int lo = msg == PBM_SETRANGE ? (int)LOWORD(lParam) : (int)wParam;
      int hi = msg == PBM_SETRANGE ? (int)HIWORD(lParam) : (int)lParam;
      // A reversed range is refused and the current one stays in force.
      if (hi < lo) return 0;
      s->lo = lo;
      s->hi = hi;
      // A position outside the new range moves to its nearest end: 80 becomes 50 when the range is
      // set to 0-50.
      s->pos = Clamp(*s, s->pos);
      CtlDirty(hwnd);
      return prev;
    }
    case PBM_SETPOS:
      s->pos = Clamp(*s, (long)(int)wParam);
      CtlDirty(hwnd);
      return old;
    case PBM_DELTAPOS:
      s->pos = Clamp(*s, (long)s->pos + (int)wParam);
      CtlDirty(hwnd);
      return old;
    case PBM_SETSTEP: {
      int prev = s->step;
      s->step = (int)wParam;
      return prev;
    }
    case PBM_STEPIT:
      // Passing the end wraps round by the excess: in 0-100, position 95 with step 10 goes to 5.
      // Landing exactly on the end stays there.
      s->pos = s->pos + s->step > s->hi ? s->lo + (s->pos + s->step - s->hi) : s->pos + s->step;
      // Catches steps that still fall outside: step 250 from 0 wraps to 150 and is cut to 100, and
      // a negative step stops at lo.
      s->pos = Clamp(*s, s->pos);
      CtlDirty(hwnd);
      return old;
    case PBM_GETRANGE:
      return wParam ? s->lo : s->hi;
    case PBM_GETPOS:
      return s->pos;
    default:
      return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
}
