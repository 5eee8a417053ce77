// Message boxes: modal on the calling thread, answered through the harness with one of
// the buttons the box shows.
#include <string>
#include <vector>

#include "harness/ui_modal.h"
#include "qnzplat/kernel.h"
#include "qnzplat/shell.h"

namespace {

// Shows a message box by describing it to the harness and waiting for an answer. The type bits
// select the list of buttons, and that one list both rejects unknown types and decides which
// answers are accepted. The tables of values and names serve only the text of the screen and the
// answer; the returned value comes straight from the harness.
struct Named {
  UINT value;
  const char* name;
};

const Named kTypes[] = {{MB_OK, "MB_OK"},
                        {MB_OKCANCEL, "MB_OKCANCEL"},
                        {MB_ABORTRETRYIGNORE, "MB_ABORTRETRYIGNORE"},
                        {MB_YESNOCANCEL, "MB_YESNOCANCEL"},
                        {MB_YESNO, "MB_YESNO"},
                        {MB_RETRYCANCEL, "MB_RETRYCANCEL"}};
const Named kIcons[] = {{MB_ICONHAND, "MB_ICONHAND"},
                        {MB_ICONQUESTION, "MB_ICONQUESTION"},
                        {MB_ICONEXCLAMATION, "MB_ICONEXCLAMATION"},
                        {MB_ICONINFORMATION, "MB_ICONINFORMATION"}};
const Named kAnswers[] = {{IDOK, "IDOK"},       {IDCANCEL, "IDCANCEL"}, {IDABORT, "IDABORT"}, {IDRETRY, "IDRETRY"},
                          {IDIGNORE, "IDIGNORE"}, {IDYES, "IDYES"},     {IDNO, "IDNO"}};

// The buttons of each box type, in the order shown.
std::vector<int> Buttons(UINT type) {
  switch (type & MB_TYPEMASK) {
    case MB_OK: return {IDOK};
    case MB_OKCANCEL: return {IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE: return {IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL: return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO: return {IDYES, IDNO};
    case MB_RETRYCANCEL: return {IDRETRY, IDCANCEL};
  }
  // An empty list marks an unknown type, which MessageBoxW turns into ERROR_INVALID_PARAMETER.
  return {};
}

std::string AnswerName(int v) {
  for (const Named& n : kAnswers)
    if ((int)n.value == v) return n.name;
  // A value outside the table is shown as its number.
  return std::to_string(v);
}

// Joins the type, icon and option names with bars, for example
// "MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2". An icon that is not in the table adds nothing.
std::string StyleName(UINT type) {
  std::string s;
  bool known = false;
  for (const Named& n : kTypes)
    if ((type & MB_TYPEMASK) == n.value) {
      s = n.name;
      known = true;
    }
  if (!known) s = "type" + std::to_string(type & MB_TYPEMASK);
  for (const Named& n : kIcons)
    if ((type & MB_ICONMASK) == n.value) s += std::string("|") + n.name;
  if (type & MB_DEFBUTTON2) s += "|MB_DEFBUTTON2";
  if (type & MB_SETFOREGROUND) s += "|MB_SETFOREGROUND";
  if (type & MB_TOPMOST) s += "|MB_TOPMOST";
  return s;
}

}  // namespace

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
  std::vector<int> buttons = Buttons(type);
  if (buttons.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  UiModal m;
  m.kind = PLAT_UI_MSGBOX;
  m.owner = owner;
  // A null caption becomes "Error" and a null text becomes empty, so the strings below are always
  // set.
  m.caption = caption ? caption : u"Error";
  m.text = text ? text : u"";
  m.style = type;
  std::string names;
  for (int b : buttons) names += (names.empty() ? "" : ",") + AnswerName(b);
  m.screen = "owner=" + UiHandle(owner) + " caption=" + UiQuote(m.caption) + " text=" + UiQuote(m.text) +
             " style=" + StyleName(type) + " buttons=" + names;
  // The button list is captured by copy, so the check does not depend on this function's locals. A
  // refused answer gets its reason through why.
  m.accept = [buttons](UiAnswer& a, std::string* why) {
    for (int b : buttons)
      if (a.value == b) return true;
    *why = "not a button of this box";
    return false;
  };
  m.name = [](const UiAnswer& a) { return AnswerName(a.value); };
  UiModalResult r = UiModalRun(m);
  // 0 is not the value of any button, so callers can tell an unanswered box from a choice.
  return r.answered ? r.answer.value : 0;
}
