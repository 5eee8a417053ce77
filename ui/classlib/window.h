// CWindow: a window handle with the common window calls as members. It owns nothing: copying
// it copies the handle, and destroying the object leaves the window alone.
#pragma once
#include "qnzplat/controls.h"
#include "qnzplat/dialog.h"
#include "qnzplat/window.h"

// Wraps one window handle so that platform calls can be written as members, nearly all of them
// passing m_hWnd straight through and handing back the platform's answer. Create, Attach,
// assignment and Detach change which window is meant; the other calls need a handle to be set
// first. Nothing here notices a window destroyed by other means, so a copy can hold a stale
// handle.
class CWindow {
 public:
  // Public because the classes built on this one set it when a window binds and clear it after
  // WM_NCDESTROY.
  HWND m_hWnd = nullptr;

  // The default rectangle: position and size left to the system (the work area for a
  // top-level window, an empty rectangle at 0,0 for a child).
  static const RECT rcDefault;

  // Implicit, so a bare HWND can be passed where a CWindow is expected.
  CWindow(HWND hWnd = nullptr) : m_hWnd(hWnd) {}
  CWindow& operator=(HWND hWnd) {
    m_hWnd = hWnd;
    return *this;
  }
  // Lets the object stand in for its handle in platform calls and in null tests.
  operator HWND() const { return m_hWnd; }

  // Replaces the handle without destroying the window held before.
  void Attach(HWND hWnd) { m_hWnd = hWnd; }
  HWND Detach() {
    HWND h = m_hWnd;
    m_hWnd = nullptr;
    return h;
  }

  // Creates a window of a registered class; rect null or rcDefault leaves place and size to
  // the system.
  HWND Create(LPCWSTR className, HWND parent, const RECT* rect = nullptr, LPCWSTR name = nullptr, DWORD style = 0,
              DWORD exStyle = 0, UINT_PTR menuOrId = 0, LPVOID param = nullptr);
  // Clears the handle of this object only; copies keep the old value.
  BOOL DestroyWindow();

  BOOL IsWindow() const { return ::IsWindow(m_hWnd); }
  // Also false when the window's own style is visible but a parent is hidden.
  BOOL IsWindowVisible() const { return ::IsWindowVisible(m_hWnd); }
  BOOL IsWindowEnabled() const { return ::IsWindowEnabled(m_hWnd); }
  // Answers whether the window was visible before, not whether the call worked.
  BOOL ShowWindow(int cmd) { return ::ShowWindow(m_hWnd, cmd); }
  // Answers nonzero when the window was disabled before the call.
  BOOL EnableWindow(BOOL enable = TRUE) { return ::EnableWindow(m_hWnd, enable); }
  HWND SetFocus() { return ::SetFocus(m_hWnd); }
  BOOL BringWindowToTop() { return ::BringWindowToTop(m_hWnd); }
  BOOL SetForegroundWindow() { return ::SetForegroundWindow(m_hWnd); }
  HWND GetParent() const { return ::GetParent(m_hWnd); }
  HWND GetWindow(UINT cmd) const { return ::GetWindow(m_hWnd, cmd); }
  BOOL IsChild(HWND hWnd) const { return ::IsChild(m_hWnd, hWnd); }

  // Returns only after the window procedure has handled the message, so pointers to locals may be
  // passed.
  LRESULT SendMessage(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0) const {
    return ::SendMessageW(m_hWnd, msg, wParam, lParam);
  }
  // Returns before the message is handled, so whatever lParam points to must outlive this call.
  BOOL PostMessage(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0) const {
    return ::PostMessageW(m_hWnd, msg, wParam, lParam);
  }

  BOOL SetWindowText(LPCWSTR text) { return ::SetWindowTextW(m_hWnd, text); }
  // size counts the terminating null; longer text is cut.
  int GetWindowText(LPWSTR out, int size) const { return ::GetWindowTextW(m_hWnd, out, size); }
  int GetWindowTextLength() const { return ::GetWindowTextLengthW(m_hWnd); }
  void SetFont(HFONT font, BOOL redraw = TRUE) { SendMessage(WM_SETFONT, (WPARAM)font, redraw); }
  HFONT GetFont() const { return (HFONT)SendMessage(WM_GETFONT); }

  LONG_PTR GetWindowLong(int index) const { return ::GetWindowLongW(m_hWnd, index); }
  LONG_PTR SetWindowLong(int index, LONG_PTR value) { return ::SetWindowLongW(m_hWnd, index, value); }
  DWORD GetStyle() const { return (DWORD)::GetWindowLongW(m_hWnd, GWL_STYLE); }

  BOOL GetClientRect(LPRECT rect) const { return ::GetClientRect(m_hWnd, rect); }
  BOOL GetWindowRect(LPRECT rect) const { return ::GetWindowRect(m_hWnd, rect); }
  BOOL MoveWindow(int x, int y, int w, int h, BOOL repaint = TRUE) { return ::MoveWindow(m_hWnd, x, y, w, h, repaint); }
  BOOL SetWindowPos(HWND after, int x, int y, int w, int h, UINT flags) {
    return ::SetWindowPos(m_hWnd, after, x, y, w, h, flags);
  }
  BOOL Invalidate(BOOL erase = TRUE) { return ::InvalidateRect(m_hWnd, nullptr, erase); }
  BOOL UpdateWindow() { return ::UpdateWindow(m_hWnd); }

  // Setting an id that is already running on this window restarts that timer with the new
  // interval. Without proc, the ticks arrive as WM_TIMER.
  UINT_PTR SetTimer(UINT_PTR id, UINT elapseMs, TIMERPROC proc = nullptr) {
    return ::SetTimer(m_hWnd, id, elapseMs, proc);
  }
  BOOL KillTimer(UINT_PTR id) { return ::KillTimer(m_hWnd, id); }

  // Dialog helpers (the window is a dialog or the parent of the controls).
  HWND GetDlgItem(int id) const { return ::GetDlgItem(m_hWnd, id); }
  int GetDlgCtrlID() const { return ::GetDlgCtrlID(m_hWnd); }
  BOOL SetDlgItemText(int id, LPCWSTR text) { return ::SetDlgItemTextW(m_hWnd, id, text); }
  UINT GetDlgItemText(int id, LPWSTR out, int size) const { return ::GetDlgItemTextW(m_hWnd, id, out, size); }
  // A result of 0 can be a real zero or unreadable text; only ok tells them apart.
  UINT GetDlgItemInt(int id, BOOL* ok = nullptr, BOOL isSigned = TRUE) const {
    return ::GetDlgItemInt(m_hWnd, id, ok, isSigned);
  }
  BOOL SetDlgItemInt(int id, UINT value, BOOL isSigned = TRUE) { return ::SetDlgItemInt(m_hWnd, id, value, isSigned); }
  LRESULT SendDlgItemMessage(int id, UINT msg, WPARAM wParam = 0, LPARAM lParam = 0) {
    return ::SendDlgItemMessageW(m_hWnd, id, msg, wParam, lParam);
  }
  BOOL CheckDlgButton(int id, UINT check) { return ::CheckDlgButton(m_hWnd, id, check); }
  UINT IsDlgButtonChecked(int id) const { return ::IsDlgButtonChecked(m_hWnd, id); }
  // Checks one button and clears the others with ids from first to last, both included.
  BOOL CheckRadioButton(int first, int last, int check) { return ::CheckRadioButton(m_hWnd, first, last, check); }
  HWND GetNextDlgTabItem(HWND control, BOOL previous = FALSE) const {
    return ::GetNextDlgTabItem(m_hWnd, control, previous);
  }
};
