// The table of standard classes the window layer registers in every process.
#pragma once
#include "qnzplat/window.h"

struct CtlClassEntry {
  const WCHAR* name;
  WNDPROC proc;
  UINT style;
  int extraBytes;
};

// Terminated by a row with a null name.
const CtlClassEntry* CtlStandardClasses();
