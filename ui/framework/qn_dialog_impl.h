// The three ways the framework joins a class-library window with QNDlgBase:
// CQNDialogImpl<T> (a modeless dialog made from the current template), CQNDialogImplBase
// (the dialog base of property pages) and CQNWindowImplBaseT (the window base of property
// sheets, which have no templates of their own).
#pragma once
#include "ui/classlib/dialog_impl.h"
#include "ui/classlib/window_impl.h"
#include "ui/framework/qn_dlg_base.h"

template <class T>
class CQNDialogImpl : public CDialogImpl<T>, public QNDlgBase<T> {
 public:
  CQNDialogImpl(UINT square, UINT portrait, UINT landscape) : QNDlgBase<T>(square, portrait, landscape) {}
  explicit CQNDialogImpl(const QnTemplateSet& t) : QNDlgBase<T>(t.square, t.portrait, t.landscape) {}

  // Modeless, from the current template id of the resource instance (call SelectTemplate
  // first), owned by hWndOwner. Answers the dialog or null.
  HWND Create(HWND hWndOwner, LPARAM dwInitParam = 0) {
    return this->CreateFromTemplate(hWndOwner, this->m_currentTemplateId, dwInitParam);
  }
};

template <class TOwner>
class CQNDialogImplBase : public CDialogImplBaseT<CWindow>, public QNDlgBase<TOwner> {
 public:
  CQNDialogImplBase(UINT square, UINT portrait, UINT landscape) : QNDlgBase<TOwner>(square, portrait, landscape) {}
};

template <class TOwner>
class CQNWindowImplBaseT : public CWindowImplBaseT<CWindow>, public QNDlgBase<TOwner> {
 public:
  CQNWindowImplBaseT(UINT square = 0, UINT portrait = 0, UINT landscape = 0)
      : QNDlgBase<TOwner>(square, portrait, landscape) {}
  // A sheet's pages lay themselves out.
  void OnLayoutChanged() override {}
};
