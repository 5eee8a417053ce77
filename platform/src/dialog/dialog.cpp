// The dialog manager: dialogs from templates (resource entries or records), the dialog
// class's procedure and the default dialog procedure, keyboard navigation, control helpers
// and moving controls to another template.
#include "dialog/dialog_local.h"
#include "window/window_limits.h"

#include <stdio.h>

#include <string>

#include "controls/gdi_local.h"
#include "qnzplat/controls.h"
#include "qnzplat/kernel.h"
#include "qnzplat/wstr.h"
#include "resource/res_modules.h"
#include "window/window_manage.h"

namespace {

// Gives the record only for a window marked as a dialog, and null for a plain window or a dead
// handle. Code that has run a dialog procedure calls it again, because the record may be gone by
// then.
WinLocalWindow* Dialog(HWND hwnd) {
  WinLocalWindow* w = WinLocalGet(WinKey(hwnd));
  return w && w->dialog ? w : nullptr;
}

bool TabStop(uint32_t k) {
  WinLocalWindow* w = WinLocalGet(k);
  return w && (w->style & WS_TABSTOP) && (w->style & WS_VISIBLE) && !(w->style & WS_DISABLED);
}

// Arrow moves test this instead of TabStop: the later buttons of a radio group often have no
// WS_TABSTOP but must still be reachable inside their group.
bool Usable(uint32_t k) {
  WinLocalWindow* w = WinLocalGet(k);
  return w && (w->style & WS_VISIBLE) && !(w->style & WS_DISABLED);
}

UINT DlgCode(HWND control, const MSG* msg) {
  return control ? (UINT)SendMessageW(control, WM_GETDLGCODE, msg ? msg->wParam : 0, (LPARAM)msg) : 0;
}

HWND FirstTabStop(HWND dialog) { return GetNextDlgTabItem(dialog, nullptr, FALSE); }

// The dialog's child that holds hwnd (itself or an ancestor below the dialog).
HWND ChildOf(HWND dialog, HWND hwnd) {
  uint32_t k = WinKey(hwnd);
  // The bound ends the climb even if the parent links never reach the dialog. Handing in the
  // dialog itself finds no child and gives null, which makes GetNextDlgTabItem start at an end of
  // the list.
  for (uint32_t d = 0; d <= kWinMaxDepth; ++d) {
    WinLocalWindow* w = WinLocalGet(k);
    if (!w) return nullptr;
    if (w->parent == WinKey(dialog)) return WinHandle(k);
    k = w->parent;
  }
  return nullptr;
}

// The control focused last inside the dialog (also inside a page of a sheet) while it is
// still there and shown, else the dialog's first tab stop.
void RestoreFocus(HWND dialog, WinLocalWindow* d) {
  HWND last = WinHandle(d->lastFocus);
  HWND to = d->lastFocus && IsChild(dialog, last) && IsWindowVisible(last) && IsWindowEnabled(last)
                ? last
                : FirstTabStop(dialog);
  if (to) SetFocus(to);
}

void Click(HWND button) {
  if (button) SendMessageW(button, BM_CLICK, 0, 0);
}

}  // namespace

// Answers false for an index that is not one of the three dialog slots. The old value is read
// before the new one is stored, so one call can do a swap.
bool WinDialogLong(WinLocalWindow* w, int index, LONG_PTR* get, const LONG_PTR* set) {
  LONG_PTR* slot = index == DWL_MSGRESULT ? &w->msgResult
                   : index == DWL_DLGPROC ? &w->dlgProc
                   : index == DWL_USER    ? &w->dlgUser
                                          : nullptr;
  if (!slot) return false;
  if (get) *get = *slot;
  if (set) *slot = *set;
  return true;
}

void DlgNotifyCommand(HWND control, WORD code) {
  WinLocalWindow* w = WinLocalGet(WinKey(control));
  if (!w || !w->parent) return;
  // The command word holds only 16 bits of the id, so a static with id -1 arrives as 65535; the
  // handle in lParam still tells which control it was. The message is sent, not posted, so the
  // parent has finished with it on return.
  SendMessageW(WinHandle(w->parent), WM_COMMAND, MAKEWPARAM((WORD)w->id, code), (LPARAM)control);
}

// The parent's answer comes back to the control, which is how CtlTabChoose learns of a refusal.
// Without a parent the answer is 0, so nothing is refused.
LRESULT DlgNotify(HWND control, NMHDR* hdr, int code) {
  WinLocalWindow* w = WinLocalGet(WinKey(control));
  if (!w || !w->parent) return 0;
  hdr->hwndFrom = control;
  hdr->idFrom = (UINT_PTR)w->id;
  hdr->code = (UINT)code;
  return SendMessageW(WinHandle(w->parent), WM_NOTIFY, (WPARAM)w->id, (LPARAM)hdr);
}

int DlgDefaultId(HWND dialog) {
  WinLocalWindow* d = Dialog(dialog);
  if (!d) return IDOK;
  if (d->defId) return d->defId;
  for (uint32_t c : d->children) {
    WinLocalWindow* w = WinLocalGet(c);
    if (w && !WStrICmp(w->className.c_str(), WC_BUTTON) && (w->style & BS_TYPEMASK) == BS_DEFPUSHBUTTON)
      return (int)w->id;
  }
  return IDOK;
}

// The template points at the array inside *items, so the vector must outlive every use of *out and
// must not grow after this call.
void DlgTemplateFromResource(const ResDialog& d, DLGTEMPLATE* out, std::vector<PLATDLGITEM>* items) {
  items->clear();
  for (const ResDialogItem& it : d.items)
    items->push_back(PLATDLGITEM{it.className.units, it.text.units, it.id, it.style, it.exStyle, it.x, it.y, it.cx,
                                 it.cy});
  *out = DLGTEMPLATE{d.style,          d.exStyle,     d.x, d.y, d.cx, d.cy, d.caption.units, d.fontFace.units,
                     d.fontPoint,      d.fontWeight,  (WORD)items->size(), items->data()};
}

LRESULT DlgClassProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return DefDlgProcW(hwnd, msg, wParam, lParam);
}

LRESULT DefDlgProcW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  WinLocalWindow* d = Dialog(hwnd);
  if (!d) return DefWindowProcW(hwnd, msg, wParam, lParam);
  DLGPROC proc = (DLGPROC)d->dlgProc;
  if (proc) {
    // The slot is cleared so that a handler which sets no DWL_MSGRESULT answers 0 and not a
    // leftover. If the message is not handled, the saved value goes back, so a message sent from
    // inside another handler does not wipe the result that handler has already set.
    LONG_PTR saved = d->msgResult;
    d->msgResult = 0;
    INT_PTR handled = proc(hwnd, msg, wParam, lParam);
    d = Dialog(hwnd);
    if (!d) return handled;  // destroyed inside its own procedure
    // For these two the procedure's return value is itself the answer, so DWL_MSGRESULT is passed
    // over.
    if (msg == WM_INITDIALOG || msg == WM_GETDLGCODE) return handled;
    if (handled) return d->msgResult;
    d->msgResult = saved;
  }
  switch (msg) {
    case WM_CLOSE: {
      // Esc and the close box both end as IDCANCEL.
      HWND cancel = GetDlgItem(hwnd, IDCANCEL);
      SendMessageW(hwnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), (LPARAM)cancel);
      return 0;
    }
    case DM_GETDEFID:
      // Reports only an id set through DM_SETDEFID; the search for a BS_DEFPUSHBUTTON control is
      // left to DlgDefaultId.
      return d->defId ? MAKELONG(d->defId, DC_HASDEFID) : 0;
    case DM_SETDEFID:
      d->defId = (int)wParam;
      return TRUE;
    case WM_ACTIVATE:
      if (LOWORD(wParam) != WA_INACTIVE) RestoreFocus(hwnd, d);
      return 0;
    case WM_SETFOCUS:
      RestoreFocus(hwnd, d);
      return 0;
    case WM_GETDLGCODE:
      return 0;
    default:
      return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
}

HWND CreateDialogIndirectParamW(HINSTANCE instance, LPCDLGTEMPLATE tmpl, HWND owner, DLGPROC proc, LPARAM param) {
  if (!tmpl || (tmpl->count && !tmpl->items)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  WinEnsureStandardClasses();
  // The window is made hidden and shown only after WM_INITDIALOG, so the controls are in place and
  // filled in before it appears.
  DWORD style = tmpl->style & ~(DWORD)WS_VISIBLE;
  HWND hdlg = CreateWindowExW(tmpl->exStyle, WC_DIALOG, tmpl->caption ? tmpl->caption : u"", style, tmpl->x, tmpl->y,
                              tmpl->cx, tmpl->cy, owner, nullptr, instance, nullptr);
  if (!hdlg) return nullptr;
  WinLocalWindow* d = WinLocalGet(WinKey(hdlg));
  // Until this mark is set, DefDlgProcW hands messages to DefWindowProcW, so the dialog procedure
  // sees nothing of the window's own creation. The controls are created after it, and their
  // notifications do reach the procedure.
  d->dialog = true;
  d->dlgProc = (LONG_PTR)proc;
  HFONT font = GdiDefaultFont();
  if (tmpl->fontFace && tmpl->fontFace[0]) {
    LOGFONTW lf{};
    lf.lfHeight = -(LONG)(tmpl->fontPoint ? tmpl->fontPoint : 9);
    lf.lfWeight = tmpl->fontWeight ? tmpl->fontWeight : FW_NORMAL;
    WStrCopyN(lf.lfFaceName, tmpl->fontFace, LF_FACESIZE);
    // Only a weight other than normal gets a font of its own; with normal weight the default font
    // serves whatever face is named. If the creation fails, font is null at this point and the
    // else branch brings the default back.
    if (lf.lfWeight != FW_NORMAL && (font = CreateFontIndirectW(&lf)) != nullptr) {
      // The dialog's own font goes with the dialog.
      d->control = font;
      d->controlFree = [](void* f) { DeleteObject((HGDIOBJ)f); };
    } else {
      font = GdiDefaultFont();
    }
  }
  d->font = font;
  for (WORD i = 0; i < tmpl->count; ++i) {
    const PLATDLGITEM& it = tmpl->items[i];
    // Controls are made in template order, and RelayoutDialog later matches children to items by
    // that order.
    HWND c = CreateWindowExW(it.exStyle, it.className, it.text ? it.text : u"", it.style | WS_CHILD, it.x, it.y,
                             it.cx, it.cy, hdlg, (HMENU)(intptr_t)it.id, instance, nullptr);
    if (!c) {
      // A control the template names but nobody provides: the dialog is not made.
      DWORD err = GetLastError();
      DestroyWindow(hdlg);
      SetLastError(err);
      return nullptr;
    }
    SendMessageW(c, WM_SETFONT, (WPARAM)font, FALSE);
  }
  if (!IsWindow(hdlg)) return nullptr;
  HWND first = FirstTabStop(hdlg);
  LRESULT setFocus = SendMessageW(hdlg, WM_INITDIALOG, (WPARAM)first, param);
  if (!IsWindow(hdlg)) return nullptr;  // destroyed during its initialisation
  // A TRUE answer to WM_INITDIALOG leaves the focus to the manager; a procedure that placed it
  // itself answers FALSE. The control is tested again because the handler may have destroyed it.
  if (setFocus && first && IsWindow(first)) SetFocus(first);
  if (tmpl->style & WS_VISIBLE) ShowWindow(hdlg, SW_SHOW);
  return hdlg;
}

HWND CreateDialogParamW(HINSTANCE instance, LPCWSTR name, HWND owner, DLGPROC proc, LPARAM param) {
  ResDialog res;
  if (!ResModuleDialog(instance, name, &res)) return nullptr;
  DLGTEMPLATE t;
  std::vector<PLATDLGITEM> items;
  DlgTemplateFromResource(res, &t, &items);
  return CreateDialogIndirectParamW(instance, &t, owner, proc, param);
}

BOOL EndDialog(HWND hwnd, INT_PTR result) {
  WinLocalWindow* d = Dialog(hwnd);
  if (!d) return FALSE;
  // This only marks and hides the dialog. The window lives on until the loop in
  // DialogBoxIndirectParamW sees the mark, takes the result and destroys it.
  d->ended = true;
  d->endResult = result;
  ShowWindow(hwnd, SW_HIDE);
  // A modal loop waiting in its queue looks at the flag again (EndDialog may come from
  // another thread).
  PostMessageW(hwnd, WM_NULL, 0, 0);
  return TRUE;
}

INT_PTR DialogBoxIndirectParamW(HINSTANCE instance, LPCDLGTEMPLATE tmpl, HWND owner, DLGPROC proc, LPARAM param) {
  // The owner is the top-level window that holds the given one; it takes no input meanwhile.
  HWND top = owner;
  for (uint32_t i = 0; top && (GetWindowLongW(top, GWL_STYLE) & WS_CHILD) && i <= kWinMaxDepth; ++i)
    top = GetParent(top);
  // Remembers whether this call does the disabling. An owner that was already disabled, for
  // example by an outer modal dialog, must stay so afterwards.
  BOOL disabled = top && IsWindowEnabled(top);
  if (disabled) EnableWindow(top, FALSE);
  HWND hdlg = CreateDialogIndirectParamW(instance, tmpl, top, proc, param);
  // Stays -1 when no result was set: the creation failed, the dialog was destroyed under the loop,
  // GetMessageW failed or WM_QUIT came.
  INT_PTR result = -1;
  bool quit = false;
  int quitCode = 0;
  if (hdlg) {
    WinLocalWindow* d = Dialog(hdlg);
    // EndDialog may already have run inside WM_INITDIALOG. Such a dialog is not shown, and the
    // loop takes its result before waiting for a message.
    if (d && !d->ended) ShowWindow(hdlg, SW_SHOW);
    MSG m;
    for (;;) {
      d = Dialog(hdlg);
      if (!d || !IsWindow(hdlg)) break;  // destroyed under the loop: no result
      if (d->ended) {
        result = d->endResult;
        break;
      }
      BOOL got = GetMessageW(&m, nullptr, 0, 0);
      if (got == -1) break;
      if (!got) {
        // WM_QUIT ends the dialog and goes on to the program's own loop.
        quit = true;
        quitCode = (int)m.wParam;
        break;
      }
      if (!IsDialogMessageW(hdlg, &m)) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
      }
    }
  }
  // The owner is usable again before the dialog goes, so activation returns to it.
  if (disabled) EnableWindow(top, TRUE);
  if (hdlg && IsWindow(hdlg)) DestroyWindow(hdlg);
  if (quit) PostQuitMessage(quitCode);
  return result;
}

INT_PTR DialogBoxParamW(HINSTANCE instance, LPCWSTR name, HWND owner, DLGPROC proc, LPARAM param) {
  ResDialog res;
  if (!ResModuleDialog(instance, name, &res)) return -1;
  DLGTEMPLATE t;
  std::vector<PLATDLGITEM> items;
  DlgTemplateFromResource(res, &t, &items);
  return DialogBoxIndirectParamW(instance, &t, owner, proc, param);
}

BOOL IsDialogMessageW(HWND hwnd, LPMSG msg) {
  if (!hwnd || !msg || !Dialog(hwnd)) return FALSE;
  if (!IsWindow(hwnd) || WinLocalGet(WinKey(hwnd))->thread != GetCurrentThreadId()) return FALSE;
  if (msg->hwnd != hwnd && !IsChild(hwnd, msg->hwnd)) return FALSE;
  // Only key presses can navigate. Other messages for the dialog and its controls are dispatched
  // here, and TRUE tells the caller not to dispatch them a second time.
  if (msg->message != WM_KEYDOWN) {
    DispatchMessageW(msg);
    return TRUE;
  }
  HWND focus = msg->hwnd;
  UINT code = DlgCode(focus, msg);
  WPARAM vk = msg->wParam;
  if (code & (DLGC_WANTALLKEYS | DLGC_WANTMESSAGE)) {
    DispatchMessageW(msg);
    return TRUE;
  }
  switch (vk) {
    case VK_TAB:
      if (!(code & DLGC_WANTTAB)) {
        // The tab search knows only direct children, so a focus deeper down, as in a page, is
        // first lifted to the child that holds it. GetKeyState is negative while Shift is down,
        // which turns the search backwards.
        HWND next = GetNextDlgTabItem(hwnd, ChildOf(hwnd, focus), GetKeyState(VK_SHIFT) < 0);
        if (next) SetFocus(next);
        return TRUE;
      }
      break;
    case VK_LEFT:
    case VK_UP:
    case VK_RIGHT:
    case VK_DOWN:
      if (!(code & DLGC_WANTARROWS)) {
        HWND next = GetNextDlgGroupItem(hwnd, ChildOf(hwnd, focus), vk == VK_LEFT || vk == VK_UP);
        if (next) {
          SetFocus(next);
          // Arrowing onto a radio button also clicks it, so the choice follows the focus; other
          // controls only get the focus.
          if (DlgCode(next, nullptr) & DLGC_RADIOBUTTON) Click(next);
        }
        return TRUE;
      }
      break;
    case VK_RETURN: {
      if (code & DLGC_DEFPUSHBUTTON || code & DLGC_UNDEFPUSHBUTTON) {
        Click(focus);
        return TRUE;
      }
      int id = DlgDefaultId(hwnd);
      HWND button = GetDlgItem(hwnd, id);
      // A disabled default button swallows Enter. If no control has the id, the command is still
      // sent with a null handle, so a dialog without an OK button can react. Escape works the same
      // way with IDCANCEL.
      if (button && !IsWindowEnabled(button)) return TRUE;
      SendMessageW(hwnd, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)button);
      return TRUE;
    }
    case VK_ESCAPE: {
      HWND cancel = GetDlgItem(hwnd, IDCANCEL);
      if (cancel && !IsWindowEnabled(cancel)) return TRUE;
      SendMessageW(hwnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), (LPARAM)cancel);
      return TRUE;
    }
    default:
      break;
  }
  DispatchMessageW(msg);
  return TRUE;
}

HWND GetDlgItem(HWND dialog, int id) {
  WinLocalWindow* d = WinLocalGet(WinKey(dialog));
  if (!d) return nullptr;
  // Looks at direct children only and takes the first match, so of several statics with id -1 only
  // the first can be found.
  for (uint32_t c : d->children) {
    WinLocalWindow* w = WinLocalGet(c);
    if (w && (int)w->id == id) return WinHandle(c);
  }
  SetLastError(1421);  // control id not found
  return nullptr;
}

int GetDlgCtrlID(HWND hwnd) {
  WinLocalWindow* w = WinLocalGet(WinKey(hwnd));
  return w && w->parent ? (int)w->id : 0;
}

UINT GetDlgItemTextW(HWND dialog, int id, LPWSTR out, int size) {
  if (out && size > 0) out[0] = 0;
  HWND c = GetDlgItem(dialog, id);
  return c ? (UINT)GetWindowTextW(c, out, size) : 0;
}

BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text) {
  HWND c = GetDlgItem(dialog, id);
  return c ? SetWindowTextW(c, text) : FALSE;
}

UINT GetDlgItemInt(HWND dialog, int id, BOOL* ok, BOOL isSigned) {
  WCHAR buf[32];
  if (ok) *ok = FALSE;
  if (!GetDlgItemTextW(dialog, id, buf, 32)) return 0;
  std::string s = PlatWideToUtf8(buf);
  char* end = nullptr;
  long long v = strtoll(s.c_str(), &end, 10);
  // The whole text must be a number: "12a" stops at the a and fails, as do an empty text and, when
  // unsigned, "-5". Failure answers 0, so only *ok tells it from a real 0.
  if (!end || *end || s.empty() || (!isSigned && v < 0)) return 0;
  if (ok) *ok = TRUE;
  return (UINT)v;
}

BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned) {
  char buf[32];
  snprintf(buf, sizeof buf, isSigned ? "%d" : "%u", isSigned ? (int)value : (int)value);
  if (!isSigned) snprintf(buf, sizeof buf, "%u", value);
  return SetDlgItemTextW(dialog, id, PlatUtf8ToWide(buf).c_str());
}

LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT msg, WPARAM wParam, LPARAM lParam) {
  HWND c = GetDlgItem(dialog, id);
  return c ? SendMessageW(c, msg, wParam, lParam) : 0;
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check) {
  HWND c = GetDlgItem(dialog, id);
  if (!c) return FALSE;
  SendMessageW(c, BM_SETCHECK, check, 0);
  return TRUE;
}

UINT IsDlgButtonChecked(HWND dialog, int id) {
  HWND c = GetDlgItem(dialog, id);
  return c ? (UINT)SendMessageW(c, BM_GETCHECK, 0, 0) : 0;
}

BOOL CheckRadioButton(HWND dialog, int first, int last, int check) {
  if (first > last) return FALSE;
  // Gaps in the id range are skipped. A check id outside the range clears every button in it.
  for (int id = first; id <= last; ++id)
    if (HWND c = GetDlgItem(dialog, id)) SendMessageW(c, BM_SETCHECK, id == check ? BST_CHECKED : BST_UNCHECKED, 0);
  return TRUE;
}

HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous) {
  WinLocalWindow* d = WinLocalGet(WinKey(dialog));
  if (!d || d->children.empty()) return nullptr;
  const auto& v = d->children;
  size_t n = v.size(), start = n;
  for (size_t i = 0; i < n; ++i)
    if (v[i] == WinKey(control)) start = i;
  for (size_t step = 1; step <= n; ++step) {
    // With five children and the focus at 1, going back tries 0, 4, 3, 2 and then 1 again, so a
    // lone tab stop finds itself. Without a starting control the walk begins at 0, or at 4 when
    // going back.
    size_t i = start == n ? (previous ? n - step : step - 1) : (previous ? (start + n - step) % n : (start + step) % n);
    if (TabStop(v[i])) return WinHandle(v[i]);
  }
  return nullptr;
}

HWND GetNextDlgGroupItem(HWND dialog, HWND control, BOOL previous) {
  WinLocalWindow* d = WinLocalGet(WinKey(dialog));
  if (!d || d->children.empty()) return nullptr;
  const auto& v = d->children;
  size_t n = v.size(), at = n;
  for (size_t i = 0; i < n; ++i)
    if (v[i] == WinKey(control)) at = i;
  if (at == n) return nullptr;
  // The group runs from a WS_GROUP control up to the next one.
  auto group = [&](size_t i) {
    WinLocalWindow* w = WinLocalGet(v[i]);
    return w && (w->style & WS_GROUP);
  };
  size_t first = at;
  while (first > 0 && !group(first)) --first;
  size_t last = at + 1;
  while (last < n && !group(last)) ++last;
  // With groups starting at 2 and 5 and the control at 3, first is 2, last is 5 and size is 3.
  // Going forward tries 4 and then wraps to 2, never leaving the group.
  size_t size = last - first;
  for (size_t step = 1; step < size; ++step) {
    size_t i = first + (previous ? (at - first + size - step) % size : (at - first + step) % size);
    if (Usable(v[i])) return WinHandle(v[i]);
  }
  return control;
}

BOOL RelayoutDialog(HINSTANCE instance, HWND dialog, LPCWSTR name) {
  WinLocalWindow* d = WinLocalGet(WinKey(dialog));
  ResDialog res;
  if (!d || !ResModuleDialog(instance, name, &res)) return FALSE;
  // The same controls in the same order (ids, statics' -1 included), or nothing moves.
  if (res.items.size() != d->children.size()) {
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  for (size_t i = 0; i < res.items.size(); ++i) {
    WinLocalWindow* c = WinLocalGet(d->children[i]);
    if (!c || (int)c->id != res.items[i].id) {
      SetLastError(ERROR_INVALID_DATA);
      return FALSE;
    }
  }
  // Moving a window can run handlers that add or remove children, so the loop walks a copy of the
  // list.
  std::vector<uint32_t> kids = d->children;
  for (size_t i = 0; i < kids.size(); ++i) {
    const ResDialogItem& it = res.items[i];
    MoveWindow(WinHandle(kids[i]), it.x, it.y, it.cx, it.cy, TRUE);
  }
  return TRUE;
}
