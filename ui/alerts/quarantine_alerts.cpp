// The quarantine alerts: the listener's hand-over to the window, the daily check, the trim
// and the bubble.
#include "ui/alerts/quarantine_alerts.h"

#include "qnzplat/resource.h"
#include "qnzplat/systime.h"
#include "qnzplat/wstr.h"
#include "ui/alerts/alert_time.h"
#include "ui/app/my_module.h"
#include "ui/classlib/module.h"
#include "ui/main/frame_wnd.h"
#include "util/app_registry.h"

namespace {

// {7BDAB679-F54F-485A-90F7-8DF7AE5A776D}
const CLSID kAlertsBubbleClass = {0x7BDAB679, 0xF54F, 0x485A, {0x90, 0xF7, 0x8D, 0xF7, 0xAE, 0x5A, 0x77, 0x6D}};
DWORD gNextAlertId = kAlertsFirstId;

// Bits of pending_.
constexpr int kItemAdded = 1;
constexpr int kAllRemoved = 2;

FILETIME Now() {
  SYSTEMTIME now{};
  GetSystemTime(&now);
  FILETIME out{};
  SystemTimeToFileTime(&now, &out);
  return out;
}

}  // namespace

QuarantineAlerts::QuarantineAlerts() {
  bubble_.cbStruct = sizeof(SHNOTIFICATIONDATA);
  bubble_.npPriority = SHNP_INFORM;
  bubble_.csDuration = kAlertsDurationSec;
  bubble_.grfFlags = SHNF_STRAIGHTTOTRAY;
  bubble_.clsid = kAlertsBubbleClass;
  bubble_.pszTitle = u"Quendra";
  bubble_.pszHTML = text_;
  bubble_.lParam = 0;
}

QuarantineAlerts::~QuarantineAlerts() {
  Stop();
  if (bubble_.hicon) DestroyIcon(bubble_.hicon);
}

DWORD QuarantineAlerts::PeekNextId() { return gNextAlertId; }

void QuarantineAlerts::Start(HWND owner, AVQuarantine* quarantine) {
  Stop();
  owner_ = owner;
  quarantine_ = quarantine;
  pending_ = 0;
  if (!bubble_.hicon)
    bubble_.hicon = (HICON)LoadImageW(ClassLibResourceInstance(), MAKEINTRESOURCEW(kAlertsIconId), IMAGE_ICON,
                                      GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0);
  if (quarantine_) advised_ = quarantine_->Advise(this) == 1;
  if (owner_) ::SetTimer(owner_, kAlertsTimerId, kAlertsPeriodMs, nullptr);
}

void QuarantineAlerts::Stop() {
  // Once Unadvise returns no report runs any more: owner_ may be let go.
  if (advised_ && quarantine_) quarantine_->Unadvise(this);
  advised_ = false;
  quarantine_ = nullptr;
  RemoveBubble();
  if (owner_ && ::IsWindow(owner_)) ::KillTimer(owner_, kAlertsTimerId);
  owner_ = nullptr;
  pending_ = 0;
}

// --- The listener: only a note and one post while the window has not read it ---

void QuarantineAlerts::Post(int what) {
  if (pending_.fetch_or(what) != 0 || !owner_) return;
  // A message that could not be queued must not keep later ones from being posted.
  if (!::PostMessageW(owner_, kAlertsChangedMessage, 0, 0)) pending_.fetch_and(~what);
}

void QuarantineAlerts::OnItemAdded(QuarantineItem*) { Post(kItemAdded); }

void QuarantineAlerts::OnAllRemoved() { Post(kAllRemoved); }

LRESULT QuarantineAlerts::OnChanged(UINT, WPARAM, LPARAM, BOOL&) {
  const int what = pending_.exchange(0);
  if (!quarantine_) return 0;
  // Emptied: the next time the limit is reached the alert comes at once.
  if (what & kAllRemoved) DeleteProductValue(kAlertsLastTimeValue);
  if (what & kItemAdded) {
    // The quarantine's own purge after an addition first (it keeps the item just added);
    // only what is still at the limit after it is worth telling.
    quarantine_->RunPendingPurge();
    CheckLimit(false);
  }
  return 0;
}

// --- The check ---

void QuarantineAlerts::Check() { CheckLimit(true); }

void QuarantineAlerts::CheckLimit(bool trim) {
  if (!quarantine_) return;
  const int64_t limit = quarantine_->GetSizeLimit();
  // At the limit counts as full, as for the quarantine's own purge and the page's trim,
  // which both keep the total below it.
  if (limit <= 0 || quarantine_->GetTotalSize() < limit) return;
  if (trim) Trim();
  WCHAR stored[kAlertsTimeUnits] = {};
  const bool known = GetProductString(kAlertsLastTimeValue, stored, kAlertsTimeUnits);
  if (AlertDue(known ? stored : nullptr, Now())) ShowAlert(limit);
}

void QuarantineAlerts::Trim() {
  // The page trims when it has a window, so its rows follow; a sheet is never made for it.
  FrameWnd* frame = gModule.frame();
  HWND page = frame ? frame->manageSheet().GetQuarantinePage() : nullptr;
  if (page && ::IsWindow(page)) {
    ::PostMessageW(page, kAlertsTrimMessage, 0, 0);
  } else {
    quarantine_->EnforceSizeLimit();
  }
}

void QuarantineAlerts::ShowAlert(int64_t limit) {
  WCHAR size[kAlertsSizeUnits] = {};
  FormatAlertSize(limit, gModule.GetResourceString(kAlertsTextBytes), gModule.GetResourceString(kAlertsTextKb),
                  gModule.GetResourceString(kAlertsTextMb), size, kAlertsSizeUnits);
  WStrFormat(text_, kAlertsTextUnits, gModule.GetResourceString(kAlertsTextBubble), size);
  // One alert bubble at a time: the tray keeps a bubble until it is removed.
  RemoveBubble();
  bubble_.hwndSink = owner_;
  bubble_.pszHTML = text_;
  bubble_.dwID = gNextAlertId++;
  shownId_ = SHNotificationAdd(&bubble_) == ERROR_SUCCESS ? bubble_.dwID : 0;
  // Recorded even when the shell refused the bubble: the next try is a day later.
  WCHAR now[kAlertsTimeUnits] = {};
  FormatAlertTime(Now(), now, kAlertsTimeUnits);
  SetProductString(kAlertsLastTimeValue, now);
}

void QuarantineAlerts::RemoveBubble() {
  if (shownId_) SHNotificationRemove(&bubble_.clsid, shownId_);
  shownId_ = 0;
}

// --- The window's messages ---

LRESULT QuarantineAlerts::OnTimer(UINT, WPARAM w, LPARAM, BOOL& handled) {
  if (w != kAlertsTimerId) {
    handled = FALSE;
    return 0;
  }
  Check();
  return 0;
}

LRESULT QuarantineAlerts::OnCommand(UINT, WPARAM w, LPARAM l, BOOL& handled) {
  const int id = LOWORD(w);
  if (!shownId_ || (DWORD)l != shownId_ || (id != kAlertsCmdOpen && id != kAlertsCmdDismiss)) {
    handled = FALSE;
    return 0;
  }
  // The shell took the bubble down before it told the link.
  shownId_ = 0;
  if (id == kAlertsCmdOpen) {
    if (FrameWnd* frame = gModule.frame()) frame->ShowQuarantineViewer();
  }
  return 0;
}
