// Text controls: the static (left or centred text with line breaks, or an icon), the link
// that tells its parent of a tap (NM_LINKTAP), and a read-only edit for text lines.
#include "qnzplat/kernel.h"
#include "controls/control_util.h"
#include "dialog/dialog_local.h"

namespace {

struct StaticState {
  // Swapped by STM_SETICON, which hands the previous handle back to the sender; nothing in the
  // procedure destroys it.
  HICON icon = nullptr;
};

struct EditState {
  bool readOnly = false;
};

void DescribeStatic(HWND hwnd, std::string* out) {
  WinLocalWindow* w = CtlRec(hwnd);
  if (!w) return;
  // The type is one value in the low style bits, so it is masked and compared whole. Plain left
  // text matches none of the cases and adds nothing.
  LONG_PTR align = w->style & SS_TYPEMASK;
  *out += align == SS_CENTER ? " align=center" : align == SS_RIGHT ? " align=right" : align == SS_ICON ? " icon" : "";
}

void DescribeLink(HWND, std::string* out) { *out += " link"; }

void DescribeEdit(HWND hwnd, std::string* out) {
  EditState* s = CtlGet<EditState>(hwnd);
  if (s && s->readOnly) *out += " readonly";
}

}  // namespace

LRESULT CtlStaticProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_CREATE:
      CtlMake<StaticState>(hwnd);
      CtlSetDescribe(hwnd, DescribeStatic, WC_STATIC);
      return 0;
    case STM_SETICON: {
      StaticState* s = CtlGet<StaticState>(hwnd);
      if (!s) return 0;
      HICON old = s->icon;
      s->icon = (HICON)wParam;
      CtlDirty(hwnd);
      return (LRESULT)old;
    }
    case STM_GETICON: {
      StaticState* s = CtlGet<StaticState>(hwnd);
      return s ? (LRESULT)s->icon : 0;
    }
    case WM_LBUTTONUP: {
      WinLocalWindow* w = CtlRec(hwnd);
      if (w && (w->style & SS_NOTIFY)) DlgNotifyCommand(hwnd, STN_CLICKED);
      return 0;
    }
    case WM_GETDLGCODE:
      return DLGC_STATIC;
    default:
      return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
}

// Answers -1 for a disabled link and 0 once the parent has been told; what the parent answered is
// dropped.
int CtlLinkTap(HWND hwnd) {
  if (!IsWindowEnabled(hwnd)) return -1;
  NMHDR hdr{};
  DlgNotify(hwnd, &hdr, NM_LINKTAP);
  return 0;
}

LRESULT CtlLinkProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_CREATE:
      CtlSetDescribe(hwnd, DescribeLink, WC_LINK);
      return 0;
    case WM_LBUTTONUP:
      CtlLinkTap(hwnd);
      return 0;
    case WM_KEYDOWN:
      if (wParam == VK_RETURN || wParam == VK_ACTION) CtlLinkTap(hwnd);
      return 0;
    case WM_GETDLGCODE:
      // IsDialogMessageW passes the key in lParam. Claiming Enter makes it dispatch the key to
      // this procedure, which taps the link, instead of pressing the default button. lParam is
      // null when the codes are asked for without a key, as after an arrow move.
      return (lParam && ((MSG*)lParam)->wParam == VK_RETURN) ? DLGC_WANTMESSAGE : 0;
    default:
      return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
}

LRESULT CtlEditProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_CREATE: {
      EditState* s = CtlMake<EditState>(hwnd);
      WinLocalWindow* w = CtlRec(hwnd);
      // The style gives only the starting value; EM_SETREADONLY later changes this flag and leaves
      // the style bits alone.
      if (s && w) s->readOnly = (w->style & ES_READONLY) != 0;
      CtlSetDescribe(hwnd, DescribeEdit, WC_EDIT);
      return 0;
    }
    case EM_SETREADONLY:
      if (EditState* s = CtlGet<EditState>(hwnd)) s->readOnly = wParam != 0;
      return TRUE;
    case WM_SETTEXT: {
      // The text is stored before EN_CHANGE goes out, so a parent that reads the control in its
      // handler gets the new text.
      LRESULT r = DefWindowProcW(hwnd, msg, wParam, lParam);
      DlgNotifyCommand(hwnd, EN_CHANGE);
      return r;
    }
    case WM_GETDLGCODE:
      // Claimed arrows go to the edit instead of moving the focus; Tab is not claimed and still
      // leaves it.
      return DLGC_WANTCHARS | DLGC_WANTARROWS;
    default:
      return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
}
