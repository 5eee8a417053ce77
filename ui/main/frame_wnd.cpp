// The main window: creation and destruction, its messages, the menu commands and the
// operations that open the other windows.
#include "ui/main/frame_wnd.h"

#include "core/av_server.h"
#include "qnzplat/htmlview.h"
#include "qnzplat/resource.h"
#include "qnzplat/wstr.h"
#include "ui/app/my_module.h"
#include "ui/list/wait_cursor.h"
#include "util/app_registry.h"

namespace {

// Runs the main window from creation to exit. OnCreate sets up the menu bar, tray icon, notifier,
// alerts and HTML view; page links and menu commands then lead to the same operations, which
// create a sheet or dialog when it has no window and bring it forward. After a reload the labels
// take two steps: NavigateStartPage sets pageTextsPending_, and the next OnDocumentComplete pushes
// the texts and clears it. Closing only minimises the window, while the exit command asks the hub
// to close its clients.
constexpr WCHAR kMenuBarFailedText[] = u"Unable to create menu bar";
constexpr WCHAR kMenuBarFailedCaption[] = u"UI error";
constexpr WCHAR kEmptyTip[] = u"";
// The menu bar's id names a menu resource; no input-panel button.
constexpr DWORD kMenuBarFlags = SHCMBF_HMENU | SHCMBF_HIDESIPBUTTON;
constexpr int kUserExit = 1;

}  // namespace

FrameWnd::FrameWnd() : updateListener_(this) { gModule.SetFrame(this); }

FrameWnd::~FrameWnd() {
  // Withdrawn only if it is still this frame, so that another one published since stays in place.
  if (gModule.frame() == this) gModule.SetFrame(nullptr);
  // Destroyed here, not left to the base class, because OnDestroy uses alerts_ and tray_, which
  // are gone once this body has ended.
  if (IsWindow()) DestroyWindow();
  RemoveTrayIcon();
}

void FrameWnd::AddTrayIcon() {
  trayImage_ = LoadSmallIconById(kTrayImageId);
  tray_.Add(m_hWnd, kTrayIconId, kEmptyTip, trayImage_, kUiTrayNotify);
}

void FrameWnd::RemoveTrayIcon() {
  tray_.Remove();
  // The icon is loaded again with the menu from the library in use next.
  if (trayImage_) DestroyIcon(trayImage_);
  // Nulled because this runs twice on the way out, from OnDestroy and from the destructor, and the
  // icon may be destroyed only once.
  trayImage_ = nullptr;
}

void FrameWnd::FocusView() {
  // The focus goes to the view's first child window, not to the view itself; without a view or a
  // child it stays where it is.
  HWND child = view_ ? ::GetWindow(view_, GW_CHILD) : nullptr;
  if (child) ::SetFocus(child);
}

LRESULT FrameWnd::OnCreate(UINT, WPARAM, LPARAM, BOOL&) {
  pageTextsPending_ = false;
  activation_ = SHACTIVATEINFO{};
  activation_.cbSize = sizeof(SHACTIVATEINFO);
  InitHTMLControl(gModule.GetModuleInstance());

  SHMENUBARINFO bar{};
  bar.cbSize = sizeof bar;
  bar.hwndParent = m_hWnd;
  bar.dwFlags = kMenuBarFlags;
  bar.nToolBarId = kMenuBarId;
  bar.hInstRes = gModule.GetResourceInstance();
  // A missing menu bar does not stop creation: the user is told, menuBar_ stays null and the
  // window goes on.
  if (SHCreateMenuBar(&bar)) {
    menuBar_ = bar.hwndMB;
  } else {
    menuBar_ = nullptr;
    MessageBoxW(nullptr, kMenuBarFailedText, kMenuBarFailedCaption, MB_OK);
  }

  AddTrayIcon();
  // The detection notifier: modeless, no owner, hidden until it has something to show.
  notifier_.SelectTemplate();
  if (notifier_.Create(nullptr)) notifier_.ShowDialog(false);
  {
    HubRef server;
    gModule.GetServer(&server);
    ComponentRef<AVQuarantine> quarantine;
    if (server.object()) server.object()->GetQuarantine(&quarantine);
    alerts_.Start(m_hWnd, quarantine.object());
  }

  view_ = ::CreateWindowExW(0, DISPLAYCLASS, u"", kHtmlViewStyle, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                            CW_USEDEFAULT, m_hWnd, (HMENU)(UINT_PTR)kHtmlViewId, gModule.GetModuleInstance(), nullptr);
  if (view_) {
    RECT client{};
    GetClientRect(&client);
    ::MoveWindow(view_, 0, 0, client.right - client.left, client.bottom - client.top, TRUE);
    ::SendMessageW(view_, DTM_ENABLESHRINK, 0, (LPARAM)-1);
    WCHAR url[kStartUrlChars] = {};
    // The default address goes in first, so url is filled even when no start address is stored.
    WStrCopyN(url, kDefaultStartUrl, kStartUrlChars);
    WCHAR chosen[kStartUrlChars] = {};
    if (GetProductString(kStartUrlValue, chosen, kStartUrlChars)) WStrCopyN(url, chosen, kStartUrlChars);
    ::SendMessageW(view_, DTM_NAVIGATE, 0, (LPARAM)url);
    FocusView();
  }
  PushPageTexts();
  SetTimer(kFrameTimerId, kFrameTimerMs);
  HubRef hub;
  gModule.GetServer(&hub);
  updateListener_.Attach(hub.object());
  ReadVersionStrings();
  // Inverted, so the first document completion sends both states.
  onAccessShown_ = !ReadOnAccessState();
  // Has to come after PushPageTexts, which sets both flags to the real states. With message
  // scanning on, false is kept here; the first completion reads true, sees a difference and
  // pushes.
  messageScanShown_ = !ReadMessageScanState();
  return 0;
}

LRESULT FrameWnd::OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
  alerts_.Stop();
  RemoveTrayIcon();
  KillTimer(kFrameTimerId);
  PostQuitMessage(0);
  // Forgotten so that FocusView, OnSize and the page calls see null and not the handle of a
  // destroyed window.
  view_ = nullptr;
  menuBar_ = nullptr;
  // Left unhandled so that the default processing gets the message too.
  handled = FALSE;
  return 0;
}

LRESULT FrameWnd::OnSize(UINT, WPARAM, LPARAM, BOOL&) {
  if (view_) {
    RECT client{};
    GetClientRect(&client);
    ::MoveWindow(view_, 0, 0, client.right - client.left, client.bottom - client.top, TRUE);
  }
  return 0;
}

LRESULT FrameWnd::OnActivate(UINT, WPARAM w, LPARAM l, BOOL&) {
  SHHandleWMActivate(m_hWnd, w, l, &activation_, FALSE);
  // Each activation puts the input panel away; losing the activation leaves it as it is.
  if (LOWORD(w) != WA_INACTIVE) SipShowIM(SIPF_OFF);
  return 0;
}

LRESULT FrameWnd::OnSetFocus(UINT, WPARAM, LPARAM, BOOL&) {
  FocusView();
  return 0;
}

LRESULT FrameWnd::OnClose(UINT, WPARAM, LPARAM, BOOL&) {
  ShowWindow(SW_MINIMIZE);
  return 0;
}

LRESULT FrameWnd::OnSettingChange(UINT, WPARAM w, LPARAM, BOOL&) {
  // Non-zero is another notice (the screen turned): the language stays.
  if (w != 0) return 0;
  // The order matters: the old icon goes before AddTrayIcon overwrites trayImage_, or its handle
  // would be lost, and the new one is loaded only after the language resources have changed.
  RemoveTrayIcon();
  gModule.LoadLanguageResources();
  AddTrayIcon();
  return 0;
}

LRESULT FrameWnd::OnHotspot(int, LPNMHDR header, BOOL&) {
  const NM_HTMLVIEW* note = (const NM_HTMLVIEW*)header;
  switch (MatchHomeLink(note->szTarget)) {
    case kHomeLinkScanNow:
      ScanNow();
      break;
    case kHomeLinkUpdateNow:
      UpdateNow();
      break;
    case kHomeLinkConfigure:
      ShowConfigureSheet();
      configure_.ShowScanPage();
      break;
    case kHomeLinkManage:
      ShowManageSheet();
      break;
    case kHomeLinkNone:
      break;
  }
  return 0;
}

LRESULT FrameWnd::OnDocumentComplete(int, LPNMHDR, BOOL&) {
  // PushPageTexts sends both states as well, so the refreshes below then find no difference unless
  // a setting has just changed. The two dates are not compared and go out at every completion.
  if (pageTextsPending_) {
    PushPageTexts();
    pageTextsPending_ = false;
  }
  RefreshOnAccessState();
  RefreshMessageScanState();
  PushLastScanTime();
  PushLastUpdateTime();
  return 0;
}

LRESULT FrameWnd::OnHelp(UINT, WPARAM, LPARAM, BOOL&) {
  gModule.ShowHelp();
  return 1;
}

LRESULT FrameWnd::OnCommand(UINT, WPARAM w, LPARAM, BOOL& handled) {
  switch (LOWORD(w)) {
    case kCmdScanOptions:
    case kCmdScanOptionsAlt:
      ShowConfigureSheet();
      configure_.ShowScanPage();
      break;
    case kCmdAbout:
    case kCmdAboutAlt:
      ShowConfigureSheet();
      configure_.ShowAboutPage();
      break;
    case kCmdScanNow:
      ScanNow();
      break;
    case kCmdUpdateNow:
      UpdateNow();
      break;
    case kCmdQuarantine:
    case kCmdQuarantineAlt:
      ShowQuarantineViewer();
      break;
    case kCmdActivityLog:
      ShowManageSheet();
      manage_.ShowReportPage();
      break;
    case kCmdHomePage:
      NavigateStartPage();
      break;
    case kCmdExit:
      OnExit();
      break;
    default:
      // Commands not listed here are passed on to the default processing.
      handled = FALSE;
      break;
  }
  return 0;
}

LRESULT FrameWnd::OnExit() {
  HubRef hub;
  gModule.GetServer(&hub);
  if (hub.object()) hub.object()->QueryCloseClients(kUserExit);
  return 0;
}

LRESULT FrameWnd::NavigateStartPage() {
  if (view_) ::SendMessageW(view_, DTM_NAVIGATE, kNavigateReload, 0);
  pageTextsPending_ = true;
  // Minimised, the window is off the screen here: it comes back before it comes forward.
  if (GetStyle() & WS_MINIMIZE) ShowWindow(SW_SHOWNORMAL);
  ::SetForegroundWindow((HWND)((UINT_PTR)m_hWnd | 1));
  return 0;
}

bool FrameWnd::ShowConfigureSheet() {
  // The count is shared by the whole process, so every path from here must reach End; an early
  // return would leave the wait cursor on.
  WaitCursor::Begin();
  ::SetForegroundWindow(m_hWnd);
  // The test is on the window, not on the object: an open sheet is reused, and one whose window is
  // gone is created again from the same object.
  if (!::IsWindow(configure_.m_hWnd)) configure_.Create(m_hWnd);
  if (::IsWindow(configure_.m_hWnd)) {
    ::ShowWindow(configure_.m_hWnd, SW_SHOWNORMAL);
    ::SetForegroundWindow(configure_.m_hWnd);
  }
  WaitCursor::End();
  return true;
}

bool FrameWnd::ShowUpdateOptions() {
  ShowConfigureSheet();
  configure_.ShowUpdatePage();
  return true;
}

bool FrameWnd::ShowManageSheet() {
  ::SetForegroundWindow(m_hWnd);
  if (!::IsWindow(manage_.m_hWnd)) manage_.Create(m_hWnd);
  if (::IsWindow(manage_.m_hWnd)) {
    ::ShowWindow(manage_.m_hWnd, SW_SHOWNORMAL);
    ::SetForegroundWindow(manage_.m_hWnd);
  }
  return true;
}

bool FrameWnd::ShowQuarantineViewer() {
  ShowManageSheet();
  manage_.ShowQuarantinePage();
  return true;
}

HWND FrameWnd::GetQuarantinePageWindow() {
  // Creates the sheet if needed but, unlike ShowManageSheet, neither calls ShowWindow nor takes
  // the foreground.
  if (!::IsWindow(manage_.m_hWnd)) manage_.Create(m_hWnd);
  return manage_.GetQuarantinePage();
}

bool FrameWnd::ScanNow() {
  // A dialog that shows the results of its scan gives way to a fresh one.
  if (scan_.IsWindow() && scan_.IsListShown()) scan_.DestroyWindow();
  ::SetForegroundWindow(m_hWnd);
  // True on first use and after the destruction above. A dialog whose list is not shown keeps its
  // window and only comes forward, so a second tap does not replace it.
  if (!scan_.IsWindow()) {
    scan_.SelectTemplate();
    scan_.Create(m_hWnd);
  }
  if (!scan_.IsWindow()) return true;
  scan_.ShowWindow(SW_SHOWNORMAL);
  ::SetForegroundWindow(scan_.m_hWnd);
  return true;
}

bool FrameWnd::UpdateNow() {
  ::SetForegroundWindow(m_hWnd);
  // Unlike in ScanNow, an open dialog is kept whatever it shows.
  if (!update_.IsWindow()) {
    update_.SelectTemplate();
    update_.Create(m_hWnd);
  }
  if (!update_.IsWindow()) return true;
  update_.ShowWindow(SW_SHOWNORMAL);
  ::SetForegroundWindow(update_.m_hWnd);
  return true;
}
