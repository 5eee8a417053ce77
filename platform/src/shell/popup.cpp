// Popup menus: the owner prepares the menu (WM_INITMENUPOPUP), the popup waits modally on
// the calling thread for a choice, and the chosen command is posted to the owner.
#include <string>

#include "harness/ui_modal.h"
#include "qnzplat/kernel.h"
#include "qnzplat/shell.h"
#include "shell/menu_internal.h"

namespace {

std::string FlagNames(UINT f) {
  std::string s;
  s += (f & TPM_RIGHTALIGN) ? "TPM_RIGHTALIGN" : (f & TPM_CENTERALIGN) ? "TPM_CENTERALIGN" : "TPM_LEFTALIGN";
  s += (f & TPM_BOTTOMALIGN) ? "|TPM_BOTTOMALIGN" : (f & TPM_VCENTERALIGN) ? "|TPM_VCENTERALIGN" : "|TPM_TOPALIGN";
  if (f & TPM_RETURNCMD) s += "|TPM_RETURNCMD";
  return s;
}

}  // namespace

BOOL TrackPopupMenuEx(HMENU menu, UINT flags, int x, int y, HWND owner, LPTPMPARAMS) {
  std::vector<MenuItemView> items;
  if (!MenuSnapshot(menu, &items)) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return FALSE;
  }
  if (!IsWindow(owner)) {
    SetLastError(1400);  // invalid window handle
    return FALSE;
  }
  // The owner sets the items' states for this showing; the popup shows them as they are then.
  SendMessageW(owner, WM_INITMENUPOPUP, (WPARAM)menu, 0);
  if (!MenuSnapshot(menu, &items)) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return FALSE;
  }
  UiModal m;
  m.kind = PLAT_UI_POPUP;
  m.owner = owner;
  m.style = flags;
  std::string body = MenuDescribe(items, 4);
  if (!body.empty() && body.back() == '\n') body.pop_back();
  m.screen = "owner=" + UiHandle(owner) + " at=(" + std::to_string(x) + "," + std::to_string(y) + ") flags=" +
             FlagNames(flags) + (body.empty() ? "" : "\n" + body);
  m.accept = [items](UiAnswer& a, std::string* why) {
    if (a.hasText) {
      a.value = (int)MenuCommandByText(items, a.text);
      a.hasText = false;
      if (!a.value) {
        *why = "no enabled item with that text";
        return false;
      }
    }
    if (a.value == 0 || MenuHasEnabledCommand(items, (UINT)a.value)) return true;
    *why = "not an enabled command of this menu";
    return false;
  };
  m.name = [](const UiAnswer& a) {
    if (a.hasText) return UiQuote(a.text);
    return a.value ? std::to_string(a.value) : std::string("cancel");
  };
  UiModalResult r = UiModalRun(m);
  if (!r.answered) return FALSE;
  UINT id = (UINT)r.answer.value;
  if (flags & TPM_RETURNCMD) return (BOOL)id;
  if (id) PostMessageW(owner, WM_COMMAND, (WPARAM)id, 0);
  return TRUE;
}

BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int, HWND owner, const void*) {
  return TrackPopupMenuEx(menu, flags, x, y, owner, nullptr);
}
