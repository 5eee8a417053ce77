// The standard window classes of every process: the dialog class and the controls,
// registered once on first use of the window layer.
#include <mutex>

#include "qnzplat/kernel.h"
#include "controls/control_classes.h"
#include "window/window_manage.h"

void WinEnsureStandardClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (const CtlClassEntry* e = CtlStandardClasses(); e && e->name; ++e) {
      WNDCLASSW wc{};
      wc.style = e->style;
      wc.lpfnWndProc = e->proc;
      wc.cbWndExtra = e->extraBytes;
      wc.lpszClassName = e->name;
      RegisterClassW(&wc);
    }
  });
}
