// The headless user interface of the service's test build QNZServerHeadless.
#include "core/quen_ui.h"

QuenUIInterface* ServiceUserInterface() {
  static HeadlessUI ui;
  return &ui;
}
