// Dialog classes of the library: CDialogImplBaseT (the dialog procedure that routes a
// dialog's messages to its object's message map) and CDialogImpl<T> (a dialog made from a
// template of the resource instance, modeless with Create or modal with DoModal).
//
// A handled message answers its result through DWL_MSGRESULT (WM_INITDIALOG and
// WM_GETDLGCODE answer it directly); an unhandled one goes on to the dialog manager's
// default handling. The object is bound and released as windows are (window_impl.h).
#pragma once
#include "qnzplat/dialog.h"
#include "ui/classlib/window_impl.h"

template <class TBase = CWindow>
class CDialogImplBaseT : public CWindowImplRoot<TBase> {
 public:
  virtual DLGPROC GetDialogProc() { return DialogProc; }
  // After WM_NCDESTROY; the object may delete itself here.
  virtual void OnFinalMessage(HWND) {}

  // The dialog procedure given to the dialog manager (and to property pages): binds the
  // dialog to the object of the creation record on its first message.
  static INT_PTR StartDialogProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    if (ClassLibFindWindow(hWnd)) return DialogProc(hWnd, uMsg, wParam, lParam);
    CDialogImplBaseT* pThis = static_cast<CDialogImplBaseT*>(CComModule::ExtractCreateWndData());
    if (!pThis) return FALSE;
    if (!ClassLibBindWindow(hWnd, pThis)) return FALSE;
    pThis->m_hWnd = hWnd;
    DLGPROC proc = pThis->GetDialogProc();
    ::SetWindowLongW(hWnd, DWL_DLGPROC, (LONG_PTR)proc);
    return proc(hWnd, uMsg, wParam, lParam);
  }

  static INT_PTR DialogProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    CDialogImplBaseT* pThis = static_cast<CDialogImplBaseT*>(ClassLibFindWindow(hWnd));
    if (!pThis) return FALSE;
    MSG msg = {hWnd, uMsg, wParam, lParam, 0, {0, 0}};
    const MSG* pOldMsg = pThis->m_pCurrentMsg;
    pThis->m_pCurrentMsg = &msg;
    LRESULT lRes = 0;
    BOOL bRet = pThis->ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lRes, 0);
    pThis->m_pCurrentMsg = pOldMsg;
    INT_PTR answer = FALSE;
    if (bRet) {
      if (uMsg == WM_INITDIALOG || uMsg == WM_GETDLGCODE) {
        answer = (INT_PTR)lRes;
      } else {
        if (uMsg != WM_NCDESTROY) ::SetWindowLongW(hWnd, DWL_MSGRESULT, lRes);
        answer = TRUE;
      }
    }
    if (uMsg == WM_NCDESTROY) pThis->m_bDestroyPending = true;
    if (pThis->m_bDestroyPending && !pOldMsg) {
      pThis->m_bDestroyPending = false;
      ClassLibUnbindWindow(hWnd, pThis);
      pThis->m_hWnd = nullptr;
      pThis->OnFinalMessage(hWnd);
    }
    return answer;
  }
};

// A dialog of template T::IDD (or any template id of the resource instance).
template <class T, class TBase = CWindow>
class CDialogImpl : public CDialogImplBaseT<TBase> {
 public:
  // Modeless, owned by hWndParent; answers the dialog or null. dwInitParam reaches
  // WM_INITDIALOG as lParam.
  HWND Create(HWND hWndParent, LPARAM dwInitParam = 0) { return CreateFromTemplate(hWndParent, T::IDD, dwInitParam); }
  HWND CreateFromTemplate(HWND hWndParent, UINT templateId, LPARAM dwInitParam = 0) {
    if (this->m_hWnd) return nullptr;
    CDialogImplBaseT<TBase>* self = this;
    CComModule::AddCreateWndData(self);
    HWND hWnd = ::CreateDialogParamW(ClassLibResourceInstance(), MAKEINTRESOURCEW(templateId), hWndParent,
                                     T::StartDialogProc, dwInitParam);
    CComModule::RemoveCreateWndData(self);
    return hWnd;
  }
  BOOL DestroyWindow() {
    if (!this->m_hWnd) return FALSE;
    return ::DestroyWindow(this->m_hWnd);
  }

  // Modal on the calling thread; answers EndDialog's result, -1 when the dialog could not be
  // made.
  INT_PTR DoModal(HWND hWndParent = nullptr, LPARAM dwInitParam = 0) {
    if (this->m_hWnd) return -1;
    CDialogImplBaseT<TBase>* self = this;
    CComModule::AddCreateWndData(self);
    INT_PTR r = ::DialogBoxParamW(ClassLibResourceInstance(), MAKEINTRESOURCEW(T::IDD), hWndParent,
                                  T::StartDialogProc, dwInitParam);
    CComModule::RemoveCreateWndData(self);
    return r;
  }
  BOOL EndDialog(INT_PTR nRetCode) { return ::EndDialog(this->m_hWnd, nRetCode); }
};
