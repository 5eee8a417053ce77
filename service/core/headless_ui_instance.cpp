// The user interface of the product's QNZServer until the real one comes: the headless one.
#include "core/quen_ui.h"

QuenUIInterface* ServiceUserInterface() {
  static HeadlessUI ui;
  return &ui;
}
