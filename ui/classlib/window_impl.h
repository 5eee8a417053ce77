// Window classes of the library: window traits (default styles), class registration by
// name, CWindowImplRoot (a window object with a message map), CWindowImplBaseT (window
// procedure, default procedure, subclassing, the final-message hook) and CWindowImpl<T>
// (a window of T's own registered class).
//
// No code thunks: a window's object is found from its handle in the library's window table.
// The object is bound on the window's first message (from the calling thread's
// window-creation record, see CComModule) or by SubclassWindow, and unbound after
// WM_NCDESTROY, when m_hWnd is cleared and OnFinalMessage runs. A window is bound to at
// most one library object.
#pragma once
#include "qnzplat/controls.h"
#include "ui/classlib/message_map.h"
#include "ui/classlib/module.h"
#include "ui/classlib/window.h"

// The library's window table (main-thread code mostly, but guarded: tests and helpers may
// own windows on other threads).
bool ClassLibBindWindow(HWND hWnd, void* object);  // false when the window is bound already
void* ClassLibFindWindow(HWND hWnd);
void ClassLibUnbindWindow(HWND hWnd, void* object);

template <DWORD t_dwStyle = 0, DWORD t_dwExStyle = 0>
class CWinTraits {
 public:
  static DWORD GetWndStyle(DWORD dwStyle) { return dwStyle == 0 ? t_dwStyle : dwStyle; }
  static DWORD GetWndExStyle(DWORD dwExStyle) { return dwExStyle == 0 ? t_dwExStyle : dwExStyle; }
};
typedef CWinTraits<0, 0> CNullTraits;
typedef CWinTraits<WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS, 0> CControlWinTraits;
typedef CWinTraits<WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN | WS_CLIPSIBLINGS, 0> CFrameWinTraits;

// A window class to register once, by name (a name is made up when none is given).
struct CWndClassInfo {
  WNDCLASSW m_wc;
  LPCWSTR m_lpszCursorID;  // a system cursor id, loaded at registration; null for none
  ATOM m_atom;
  WCHAR m_szAutoName[40];
  // Registers the class with proc as its procedure unless a class of that name exists.
  // Answers non-zero when the class is there.
  ATOM Register(WNDPROC proc);
  LPCWSTR ClassName() const { return m_wc.lpszClassName ? m_wc.lpszClassName : m_szAutoName; }
};

// The class of T: name, class styles, background brush (a system colour index + 1).
#define DECLARE_WND_CLASS_EX(WndClassName, style, bkgnd)                                              \
  static CWndClassInfo& GetWndClassInfo() {                                                          \
    static CWndClassInfo wc = {                                                                      \
        {(UINT)(style), nullptr, 0, 0, nullptr, nullptr, nullptr, (HBRUSH)(intptr_t)((bkgnd) + 1), nullptr, \
         WndClassName},                                                                              \
        IDC_ARROW, 0, {0}};                                                                          \
    return wc;                                                                                       \
  }
#define DECLARE_WND_CLASS(WndClassName) DECLARE_WND_CLASS_EX(WndClassName, CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS, 5)

// The current message is kept while the map runs so DefWindowProc() can pass it on.
template <class TBase = CWindow>
class CWindowImplRoot : public TBase, public CMessageMap {
 public:
  const MSG* m_pCurrentMsg = nullptr;

  virtual ~CWindowImplRoot() = default;
  const MSG* GetCurrentMessage() const { return m_pCurrentMsg; }

 protected:
  // WM_NCDESTROY came while a message of this window was being handled: the object is
  // let go when the outermost message returns, not under the handler's feet.
  bool m_bDestroyPending = false;
};

template <class TBase = CWindow, class TWinTraits = CControlWinTraits>
class CWindowImplBaseT : public CWindowImplRoot<TBase> {
 public:
  // The procedure that handles everything the map does not.
  WNDPROC m_pfnSuperWindowProc = ::DefWindowProcW;

  virtual WNDPROC GetWindowProc() { return WindowProc; }
  // After WM_NCDESTROY; the object may delete itself here.
  virtual void OnFinalMessage(HWND) {}

  static DWORD GetWndStyle(DWORD dwStyle) { return TWinTraits::GetWndStyle(dwStyle); }
  static DWORD GetWndExStyle(DWORD dwExStyle) { return TWinTraits::GetWndExStyle(dwExStyle); }

  // The class procedure of registered classes: binds the window to the object pushed by
  // Create, then hands the window to GetWindowProc().
  static LRESULT StartWindowProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    if (ClassLibFindWindow(hWnd)) return WindowProc(hWnd, uMsg, wParam, lParam);
    CWindowImplBaseT* pThis = static_cast<CWindowImplBaseT*>(CComModule::ExtractCreateWndData());
    if (!pThis) return ::DefWindowProcW(hWnd, uMsg, wParam, lParam);
    if (!pThis->Bind(hWnd)) return ::DefWindowProcW(hWnd, uMsg, wParam, lParam);
    WNDPROC proc = pThis->GetWindowProc();
    ::SetWindowLongW(hWnd, GWL_WNDPROC, (LONG_PTR)proc);
    return proc(hWnd, uMsg, wParam, lParam);
  }

  static LRESULT WindowProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    CWindowImplBaseT* pThis = static_cast<CWindowImplBaseT*>(ClassLibFindWindow(hWnd));
    if (!pThis) return ::DefWindowProcW(hWnd, uMsg, wParam, lParam);
    MSG msg = {hWnd, uMsg, wParam, lParam, 0, {0, 0}};
    const MSG* pOldMsg = pThis->m_pCurrentMsg;
    pThis->m_pCurrentMsg = &msg;
    LRESULT lRes = 0;
    BOOL bRet = pThis->ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lRes, 0);
    pThis->m_pCurrentMsg = pOldMsg;
    if (!bRet) lRes = pThis->DefWindowProc(uMsg, wParam, lParam);
    if (uMsg == WM_NCDESTROY) pThis->m_bDestroyPending = true;
    if (pThis->m_bDestroyPending && !pOldMsg) pThis->Release(hWnd);
    return lRes;
  }

  LRESULT DefWindowProc(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    return ::CallWindowProcW(m_pfnSuperWindowProc, this->m_hWnd, uMsg, wParam, lParam);
  }
  // The current message, passed on unchanged.
  LRESULT DefWindowProc() {
    const MSG* m = this->m_pCurrentMsg;
    return m ? DefWindowProc(m->message, m->wParam, m->lParam) : 0;
  }

  // Takes over an existing window: its procedure becomes the default procedure.
  BOOL SubclassWindow(HWND hWnd) {
    if (this->m_hWnd || !::IsWindow(hWnd)) return FALSE;
    if (!Bind(hWnd)) return FALSE;
    WNDPROC old = (WNDPROC)::SetWindowLongW(hWnd, GWL_WNDPROC, (LONG_PTR)GetWindowProc());
    if (!old) {
      Unbind(hWnd);
      return FALSE;
    }
    m_pfnSuperWindowProc = old;
    return TRUE;
  }
  // Gives the window its own procedure back (only while ours is still installed).
  HWND UnsubclassWindow() {
    HWND hWnd = this->m_hWnd;
    if (!hWnd || (WNDPROC)::GetWindowLongW(hWnd, GWL_WNDPROC) != GetWindowProc()) return nullptr;
    ::SetWindowLongW(hWnd, GWL_WNDPROC, (LONG_PTR)m_pfnSuperWindowProc);
    m_pfnSuperWindowProc = ::DefWindowProcW;
    Unbind(hWnd);
    return hWnd;
  }

  HWND Create(HWND hWndParent, const RECT* rect, LPCWSTR szWindowName, DWORD dwStyle, DWORD dwExStyle,
              UINT_PTR menuOrId, LPCWSTR className, LPVOID lpCreateParam) {
    if (this->m_hWnd) return nullptr;
    CComModule::AddCreateWndData(static_cast<CWindowImplBaseT*>(this));
    CWindow w;
    HWND hWnd = w.Create(className, hWndParent, rect, szWindowName, dwStyle, dwExStyle, menuOrId, lpCreateParam);
    CComModule::RemoveCreateWndData(static_cast<CWindowImplBaseT*>(this));
    return hWnd;
  }

 protected:
  bool Bind(HWND hWnd) {
    if (!ClassLibBindWindow(hWnd, static_cast<CWindowImplBaseT*>(this))) return false;
    this->m_hWnd = hWnd;
    return true;
  }
  void Unbind(HWND hWnd) {
    ClassLibUnbindWindow(hWnd, static_cast<CWindowImplBaseT*>(this));
    this->m_hWnd = nullptr;
  }
  void Release(HWND hWnd) {
    this->m_bDestroyPending = false;
    Unbind(hWnd);
    m_pfnSuperWindowProc = ::DefWindowProcW;
    OnFinalMessage(hWnd);
  }
};

// A window of T's own class (T may declare it with DECLARE_WND_CLASS / DECLARE_WND_CLASS_EX;
// otherwise a made-up name with the usual class styles).
template <class T, class TBase = CWindow, class TWinTraits = CControlWinTraits>
class CWindowImpl : public CWindowImplBaseT<TBase, TWinTraits> {
 public:
  DECLARE_WND_CLASS(nullptr)

  // Styles 0 take the traits' styles. Answers the window, or null.
  HWND Create(HWND hWndParent, const RECT* rect = nullptr, LPCWSTR szWindowName = nullptr, DWORD dwStyle = 0,
              DWORD dwExStyle = 0, UINT_PTR menuOrId = 0, LPVOID lpCreateParam = nullptr) {
    CWndClassInfo& info = T::GetWndClassInfo();
    if (!info.Register(this->StartWindowProc)) return nullptr;
    dwStyle = T::GetWndStyle(dwStyle);
    dwExStyle = T::GetWndExStyle(dwExStyle);
    return CWindowImplBaseT<TBase, TWinTraits>::Create(hWndParent, rect, szWindowName, dwStyle, dwExStyle, menuOrId,
                                                       info.ClassName(), lpCreateParam);
  }
};
