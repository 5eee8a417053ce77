// CWindow's calls that are more than one platform call.
#include "ui/classlib/window.h"

#include "ui/classlib/module.h"

// Creates a window from a rectangle of edges and keeps the member handle in step with creation and
// destruction.
const RECT CWindow::rcDefault = {CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT};

HWND CWindow::Create(LPCWSTR className, HWND parent, const RECT* rect, LPCWSTR name, DWORD style, DWORD exStyle,
                     UINT_PTR menuOrId, LPVOID param) {
  int x = CW_USEDEFAULT, y = CW_USEDEFAULT, w = CW_USEDEFAULT, h = CW_USEDEFAULT;
  // The left edge alone decides: with CW_USEDEFAULT there, the other three are ignored.
  if (rect && rect->left != CW_USEDEFAULT) {
    x = rect->left;
    y = rect->top;
    w = rect->right - rect->left;
    h = rect->bottom - rect->top;
  }
  m_hWnd = ::CreateWindowExW(exStyle, className, name, style, x, y, w, h, parent, (HMENU)menuOrId,
                             ClassLibModuleInstance(), param);
  return m_hWnd;
}

BOOL CWindow::DestroyWindow() {
  if (!::DestroyWindow(m_hWnd)) return FALSE;
  // Cleared only after success, so a failed call keeps the handle usable.
  m_hWnd = nullptr;
  return TRUE;
}
