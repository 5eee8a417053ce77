// What the picture of the screen draws of a control, read from the control's own state on
// its thread (no message is sent, so a program's subclass never sees the harness).
#pragma once
#include <string>
#include <vector>

#include "qnzplat/window.h"

struct CtlListPicture {
  struct Column {
    std::u16string text;
    int width = 0;
  };
  std::vector<Column> cols;                      // in display order
  std::vector<std::vector<std::u16string>> rows;  // from the top row, texts in display order
  std::vector<bool> selected;
  bool header = true;
  int rowHeight = 0;
};

// False when hwnd is not a control of that kind.
bool CtlComboPicture(HWND hwnd, std::u16string* current);
bool CtlProgressPicture(HWND hwnd, int* pos, int* lo, int* hi);
// At most maxRows rows from the list's top row.
bool CtlListViewPicture(HWND hwnd, size_t maxRows, CtlListPicture* out);
