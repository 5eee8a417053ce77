// The program's only top-level window: an HTML view showing the home page, the menu bar, the
// taskbar icon, and, as members, every long-lived window of the user interface (the
// detection notifier, the sheets, the scan progress and update-now dialogs) and the update
// listener. The page's links and the menu commands open them; other windows reach the
// frame's operations through the module's frame pointer.
#pragma once
#include "qnzplat/comlite.h"
#include "qnzplat/htmlview.h"
#include "qnzplat/shell.h"
#include "ui/alerts/quarantine_alerts.h"
#include "ui/app/ui_message.h"
#include "ui/classlib/window_impl.h"
#include "ui/main/home_page.h"
#include "ui/notifier/malware_notifier_wnd.h"
#include "ui/scan/scan_progress_dlg.h"
#include "ui/sheets/manage_sheet.h"
#include "ui/sheets/quendra_sheet.h"
#include "ui/update/update_now_dlg.h"
#include "ui/main/main_limits.h"
#include "ui/main/tray_notify_icon.h"
#include "ui/main/update_virtual_wnd.h"

typedef CWinTraits<WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_SYSMENU, 0> FrameWinTraits;

class FrameWnd : public CWindowImpl<FrameWnd, CWindow, FrameWinTraits> {
 public:
  DECLARE_WND_CLASS_EX(kMainWindowClass, CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS, kColorWindow)

  // Publishes itself as the module's frame; the destructor withdraws it first.
  FrameWnd();
  ~FrameWnd() override;
  FrameWnd(const FrameWnd&) = delete;
  FrameWnd& operator=(const FrameWnd&) = delete;

  BEGIN_MSG_MAP(FrameWnd)
    // The quarantine alerts see every message first (their timer and bubble links).
    CHAIN_MSG_MAP_MEMBER(alerts_)
    MESSAGE_HANDLER(WM_CREATE, OnCreate)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    MESSAGE_HANDLER(WM_SIZE, OnSize)
    MESSAGE_HANDLER(WM_ACTIVATE, OnActivate)
    MESSAGE_HANDLER(WM_SETFOCUS, OnSetFocus)
    MESSAGE_HANDLER(WM_CLOSE, OnClose)
    MESSAGE_HANDLER(WM_ERASEBKGND, OnEraseBackground)
    MESSAGE_HANDLER(WM_SETTINGCHANGE, OnSettingChange)
    NOTIFY_HANDLER(kHtmlViewId, NM_HOTSPOT, OnHotspot)
    NOTIFY_HANDLER(kHtmlViewId, NM_DOCUMENTCOMPLETE, OnDocumentComplete)
    MESSAGE_HANDLER(WM_HELP, OnHelp)
    MESSAGE_HANDLER(WM_COMMAND, OnCommand)
    MESSAGE_HANDLER(WM_TIMER, OnTimer)
    MESSAGE_HANDLER(kUiShowHomePage, OnShowHomePage)
    MESSAGE_HANDLER(kUiTrayNotify, OnTrayNotify)
  END_MSG_MAP()

  // Operations the other windows call.
  bool ShowConfigureSheet();
  bool ShowUpdateOptions();
  bool ShowManageSheet();
  bool ShowQuarantineViewer();
  HWND GetQuarantinePageWindow();
  bool ScanNow();
  bool UpdateNow();
  // Tell the page a state only when it differs from what it was told last.
  void RefreshOnAccessState();
  void RefreshMessageScanState();
  void PushLastScanTime();
  void PushLastUpdateTime();
  // The short version text (engine major, signature major.minor), cut to the buffer.
  void FormatVersion(WCHAR* buffer, size_t capacity) const;
  // The signature and engine version texts, from the scan manager.
  void ReadVersionStrings();

  // Reloads the page (the next completion pushes every label) and comes forward.
  LRESULT NavigateStartPage();
  void PushPageTexts();
  void PushOnAccessState();
  void PushMessageScanState();
  bool CallPageScript(const WCHAR* function, const VARIANT& argument);
  bool CallPageScript(const WCHAR* function, const WCHAR* text);
  bool CallPageScript(const WCHAR* function, LONG number);

  HWND htmlView() const { return view_; }
  HWND menuBar() const { return menuBar_; }
  CTrayNotifyIcon& trayIcon() { return tray_; }
  MalwareNotifierWnd& notifier() { return notifier_; }
  ScanProgressDlg& scanDialog() { return scan_; }
  QuendraSheet& configureSheet() { return configure_; }
  ManageSheet& manageSheet() { return manage_; }
  UpdateNowDlg& updateDialog() { return update_; }
  UpdateVirtualWnd& updateListener() { return updateListener_; }
  QuarantineAlerts& quarantineAlerts() { return alerts_; }
  const WCHAR* datVersion() const { return datVersion_; }
  const WCHAR* engineVersion() const { return engineVersion_; }

 private:
  LRESULT OnCreate(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled);
  LRESULT OnSize(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnActivate(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnSetFocus(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnClose(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnEraseBackground(UINT, WPARAM, LPARAM, BOOL&) { return 1; }
  LRESULT OnSettingChange(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnHotspot(int, LPNMHDR, BOOL&);
  LRESULT OnDocumentComplete(int, LPNMHDR, BOOL&);
  LRESULT OnHelp(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnCommand(UINT, WPARAM, LPARAM, BOOL& handled);
  LRESULT OnTimer(UINT, WPARAM, LPARAM, BOOL&) { return 0; }
  LRESULT OnShowHomePage(UINT, WPARAM, LPARAM, BOOL&) { return NavigateStartPage(); }
  LRESULT OnTrayNotify(UINT, WPARAM w, LPARAM l, BOOL&) { return tray_.OnNotify(w, l); }
  LRESULT OnExit();

  void AddTrayIcon();
  void RemoveTrayIcon();
  void FocusView();
  bool ReadOnAccessState();
  bool ReadMessageScanState();
  void PushOnAccess(bool on);
  void PushMessageScan(bool on);
  void PushTime(const WCHAR* function, bool scan);

  SHACTIVATEINFO activation_{};
  CTrayNotifyIcon tray_;
  HICON trayImage_ = nullptr;
  MalwareNotifierWnd notifier_;
  HWND view_ = nullptr;
  bool messageScanShown_ = false;
  bool onAccessShown_ = false;
  // Windows made on demand; the objects keep their state between openings.
  QuendraSheet configure_;
  ManageSheet manage_;
  ScanProgressDlg scan_;
  UpdateNowDlg update_;
  UpdateVirtualWnd updateListener_;
  QuarantineAlerts alerts_;
  WCHAR datVersion_[kVersionTextChars] = {};
  WCHAR engineVersion_[kVersionTextChars] = {};
  bool pageTextsPending_ = false;
  HWND menuBar_ = nullptr;
};
