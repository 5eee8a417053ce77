// The user interface of the product's QNZServer, with the program's own resource table.
#include "ui/app/quen_ui.h"
#include "ui/app/own_table.h"

QuenUIInterface* ServiceUserInterface() {
  static QuenUI ui(kQnzServerOwnTable, kQnzServerOwnTableSize);
  return &ui;
}
