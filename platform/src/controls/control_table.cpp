// The rows of the standard class table, and the helpers the controls share.
#include "qnzplat/kernel.h"
#include "qnzplat/wstr.h"
#include "controls/control_classes.h"

#include <stdio.h>

#include "controls/control_util.h"
#include "dialog/dialog_local.h"
#include "qnzplat/wstr.h"

// Supplies the static array that links each standard class name to its window procedure, plus two
// text helpers: one escapes text for descriptions, the other does bounded copies into a caller's
// buffer.
const CtlClassEntry* CtlStandardClasses() {
  static const CtlClassEntry kRows[] = {
      {WC_DIALOG, DlgClassProc, 0, DLGWINDOWEXTRA},
      {WC_BUTTON, CtlButtonProc, CS_DBLCLKS, 0},
      {WC_STATIC, CtlStaticProc, 0, 0},
      {WC_LINK, CtlLinkProc, 0, 0},
      {WC_EDIT, CtlEditProc, 0, 0},
      {WC_COMBOBOX, CtlComboProc, 0, 0},
      {WC_LISTBOX, CtlListBoxProc, 0, 0},
      {WC_LISTVIEW, CtlListViewProc, CS_DBLCLKS, 0},
      {WC_HEADER, CtlHeaderProc, 0, 0},
      {PROGRESS_CLASS, CtlProgressProc, 0, 0},
      {WC_TABCONTROL, CtlTabProc, 0, 0},
      {nullptr, nullptr, 0, 0},
  };
  return kRows;
}

std::string CtlQuote(const std::u16string& s) {
  std::string out = "\"";
  for (char c : PlatWideToUtf8(s)) {
    // A line feed becomes \n and a tab becomes \x09, which keeps the description on one line. The
    // unsigned cast in the control-character test lets UTF-8 bytes from 0x80 up pass unchanged.
    if (c == '\n') out += "\\n";
    else if (c == '"' || c == '\\') out += std::string("\\") + c;
    else if ((unsigned char)c < 0x20) {
      char b[8];
      snprintf(b, sizeof b, "\\x%02X", (unsigned char)c);
      out += b;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

int CtlCopyOut(const std::u16string& s, LPWSTR out, int size) {
  if (!out || size <= 0) return 0;
  // One unit is reserved for the terminator: "Hello" with size 4 copies "Hel" and answers 3.
  size_t n = s.size() < (size_t)(size - 1) ? s.size() : (size_t)(size - 1);
  for (size_t i = 0; i < n; ++i) out[i] = s[i];
  out[n] = 0;
  return (int)n;
}
