// Helpers the standard controls share: their state record on the window, texts, and the
// common answers.
#pragma once
#include <string>

#include "qnzplat/controls.h"
#include "window/window_local.h"

// The control's state made at WM_CREATE (freed at WM_NCDESTROY by the window layer).
template <typename T>
T* CtlMake(HWND hwnd) {
  WinLocalWindow* w = WinLocalGet(WinKey(hwnd));
  if (!w) return nullptr;
  if (w->control && w->controlFree) w->controlFree(w->control);
  T* s = new T();
  w->control = s;
  w->controlFree = [](void* p) { delete (T*)p; };
  return s;
}

template <typename T>
T* CtlGet(HWND hwnd) {
  WinLocalWindow* w = WinLocalGet(WinKey(hwnd));
  return w ? (T*)w->control : nullptr;
}

inline WinLocalWindow* CtlRec(HWND hwnd) { return WinLocalGet(WinKey(hwnd)); }
// Marks the window as a control of the standard class kind (a superclass keeps it).
inline void CtlSetDescribe(HWND hwnd, WinDescribeFn fn, const WCHAR* kind) {
  if (WinLocalWindow* w = CtlRec(hwnd)) {
    w->describe = fn;
    w->kind = kind;
  }
}
inline void CtlDirty(HWND hwnd) {
  if (WinLocalWindow* w = CtlRec(hwnd)) ++w->paints;
}
// A text in a description: quoted, with line breaks and quotes escaped, in UTF-8.
std::string CtlQuote(const std::u16string& s);
// Copies a text into a caller's buffer of size units; answers the units copied.
int CtlCopyOut(const std::u16string& s, LPWSTR out, int size);

// Drive calls, run on the control's thread.
int CtlButtonClick(HWND hwnd);
int CtlLinkTap(HWND hwnd);
int CtlComboChoose(HWND hwnd, int row);
int CtlListBoxChoose(HWND hwnd, int row);
int CtlListViewTap(HWND hwnd, int row);
int CtlListViewHold(HWND hwnd, int row);
int CtlTabChoose(HWND hwnd, int index);

// Window procedures of the table.
LRESULT CtlButtonProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CtlStaticProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CtlLinkProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CtlEditProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CtlComboProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CtlListBoxProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CtlListViewProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CtlHeaderProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CtlProgressProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CtlTabProc(HWND, UINT, WPARAM, LPARAM);
