// QNDlgBase<T>: what every dialog, property page and sheet of the user interface shares —
// three templates (square, portrait, landscape screens) with the one matching the screen
// chosen before creation and the controls moved to another one when the screen turns, the
// shell's full-screen set-up, and a set of menu bars of which one is shown at a time. T is
// the class whose m_hWnd is the window (the owning window class).
#pragma once
#include <vector>

#include "qnzplat/dialog.h"
#include "qnzplat/kernel.h"
#include "qnzplat/shell.h"
#include "ui/classlib/module.h"

// Screen shape: 1 portrait, 0 square, -1 landscape.
signed char QnScreenOrientation();
UINT QnTemplateForOrientation(signed char orientation, UINT square, UINT portrait, UINT landscape);
// The shell's menu bar for key (a menu or menubar id of the resource instance), adjusted for
// shells of major version 4 or older; null when the shell made none.
HWND QnCreateMenuBar(HWND owner, UINT key, DWORD flags);
void QnSetMenuBarButtonText(HWND bar, int command, LPCWSTR text);
void QnEnableMenuBarButton(HWND bar, int command, BOOL enable);
void QnEnableMenuBarItem(HWND bar, int command, UINT item, BOOL enable);

// The three template ids of one window.
struct QnTemplateSet {
  UINT square;
  UINT portrait;
  UINT landscape;
};

struct QnMenuBarEntry {
  HWND bar;
  UINT key;  // the menu resource id the bar was built from
};

template <class T>
class QNDlgBase {
 public:
  QNDlgBase(UINT square, UINT portrait, UINT landscape)
      : m_squareTemplateId(square), m_portraitTemplateId(portrait), m_landscapeTemplateId(landscape),
        m_currentTemplateId(portrait) {}
  QNDlgBase(const QNDlgBase&) = delete;
  QNDlgBase& operator=(const QNDlgBase&) = delete;

  // Re-sets texts and controls after a relayout moved them.
  virtual void OnLayoutChanged() = 0;

  // The template for the screen as it is now; also remembered as the orientation the window
  // is laid out for, so a later turn is measured from it.
  virtual void SelectTemplate() {
    m_orientation = QnScreenOrientation();
    m_currentTemplateId =
        QnTemplateForOrientation(m_orientation, m_squareTemplateId, m_portraitTemplateId, m_landscapeTemplateId);
  }

  virtual BOOL InitFullScreen() {
    SHINITDLGINFO info = {SHIDIM_FLAGS, QnWindow(), SHIDIF_SIZEDLGFULLSCREEN};
    return SHInitDialog(&info);
  }

  virtual void ShowMenuBar(BOOL show) {
    if (m_hCurrentMenuBar) ::ShowWindow(m_hCurrentMenuBar, show ? SW_SHOW : SW_HIDE);
  }

  virtual void SetMenuBarButtonText(UINT key, int commandId, LPCWSTR text) {
    if (HWND bar = FindMenuBar(key)) QnSetMenuBarButtonText(bar, commandId, text);
  }

  virtual void EnableMenuBarButton(UINT key, int commandId, BOOL enable) {
    if (HWND bar = FindMenuBar(key)) QnEnableMenuBarButton(bar, commandId, enable);
  }

  virtual void EnableMenuBarItem(UINT key, int commandId, UINT itemId, BOOL enable) {
    if (HWND bar = FindMenuBar(key)) QnEnableMenuBarItem(bar, commandId, itemId, enable);
  }

  // Hides the current bar and makes a new one, current but not selected: the caller selects
  // the bar it wants. Answers the number of bars held.
  virtual int AddMenuBar(UINT key, DWORD flags) {
    if (m_hCurrentMenuBar) ::ShowWindow(m_hCurrentMenuBar, SW_HIDE);
    HWND bar = CreateMenuBar(key, flags);
    if (bar) {
      m_hCurrentMenuBar = bar;
      m_currentMenuBarKey = key;
      m_menuBars.push_back(QnMenuBarEntry{bar, key});
    } else {
      m_hCurrentMenuBar = nullptr;
      m_currentMenuBarKey = (UINT)-1;
    }
    return (int)m_menuBars.size();
  }

  virtual void SelectMenuBar(UINT key, BOOL show) {
    for (const QnMenuBarEntry& e : m_menuBars) {
      if (e.key == key) {
        MakeCurrent(e, show);
        return;
      }
    }
  }

  virtual void SelectMenuBarByHwnd(HWND bar, BOOL show) {
    for (const QnMenuBarEntry& e : m_menuBars) {
      if (e.bar == bar) {
        MakeCurrent(e, show);
        return;
      }
    }
  }

  virtual HWND CreateMenuBar(UINT key, DWORD flags) { return QnCreateMenuBar(QnWindow(), key, flags); }

  virtual void RemoveMenuBar(HWND bar) {
    for (size_t i = 0; i < m_menuBars.size(); ++i) {
      if (m_menuBars[i].bar != bar) continue;
      if (bar == m_hCurrentMenuBar) {
        ::ShowWindow(bar, SW_HIDE);
        m_hCurrentMenuBar = nullptr;
        m_currentMenuBarKey = (UINT)-1;
      }
      ::DestroyWindow(bar);
      m_menuBars.erase(m_menuBars.begin() + (ptrdiff_t)i);
      return;
    }
  }

  virtual void DestroyAllMenuBars() {
    std::vector<QnMenuBarEntry> bars;
    bars.swap(m_menuBars);
    for (const QnMenuBarEntry& e : bars) ::DestroyWindow(e.bar);
    m_hCurrentMenuBar = nullptr;
    m_currentMenuBarKey = (UINT)-1;
  }

  // On WM_SIZE: when the screen changed shape and that shape has another template, moves the
  // controls to it and calls OnLayoutChanged. 0 when nothing was to be done or the relayout
  // succeeded, else the error (never 0) of the failed relayout.
  virtual DWORD OnSize() {
    signed char orientation = QnScreenOrientation();
    if (orientation == m_orientation) return 0;
    m_orientation = orientation;
    UINT id = QnTemplateForOrientation(orientation, m_squareTemplateId, m_portraitTemplateId, m_landscapeTemplateId);
    if (id == m_currentTemplateId) return 0;
    BOOL moved = ::RelayoutDialog(ClassLibResourceInstance(), QnWindow(), MAKEINTRESOURCEW(id));
    DWORD error = moved ? 0 : ::GetLastError();
    m_currentTemplateId = id;
    if (!moved) return error ? error : (DWORD)ERROR_INVALID_FUNCTION;
    OnLayoutChanged();
    return 0;
  }

  UINT GetCurrentTemplateId() const { return m_currentTemplateId; }
  signed char GetOrientation() const { return m_orientation; }
  int GetMenuBarCount() const { return (int)m_menuBars.size(); }
  HWND GetCurrentMenuBar() const { return m_hCurrentMenuBar; }
  UINT GetCurrentMenuBarKey() const { return m_currentMenuBarKey; }
  // The first bar built from key, or null.
  HWND FindMenuBar(UINT key) const {
    for (const QnMenuBarEntry& e : m_menuBars)
      if (e.key == key) return e.bar;
    return nullptr;
  }

 protected:
  ~QNDlgBase() = default;  // the array goes with the object, the bars' windows do not

  HWND QnWindow() const { return static_cast<const T*>(this)->m_hWnd; }

  UINT m_squareTemplateId;
  UINT m_portraitTemplateId;
  UINT m_landscapeTemplateId;
  signed char m_orientation = 1;
  UINT m_currentTemplateId;
  std::vector<QnMenuBarEntry> m_menuBars;
  HWND m_hCurrentMenuBar = nullptr;
  UINT m_currentMenuBarKey = 0;

 private:
  void MakeCurrent(QnMenuBarEntry e, BOOL show) {
    if (m_hCurrentMenuBar) ::ShowWindow(m_hCurrentMenuBar, SW_HIDE);
    m_hCurrentMenuBar = e.bar;
    m_currentMenuBarKey = e.key;
    ::ShowWindow(e.bar, show ? SW_SHOW : SW_HIDE);
  }
};
