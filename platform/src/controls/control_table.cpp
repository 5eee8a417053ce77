// The rows of the standard class table.
#include "controls/control_classes.h"

const CtlClassEntry* CtlStandardClasses() {
  static const CtlClassEntry kRows[] = {
      {nullptr, nullptr, 0, 0},
  };
  return kRows;
}
