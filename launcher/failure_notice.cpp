// The failure notification: a bubble with texts 10 and 11, kept for a while, then removed.
#include "failure_notice.h"

#include "launcher_limits.h"
#include "launcher_log.h"
#include "launcher_text.h"
#include "qnzplat/bubbles.h"
#include "qnzplat/kernel.h"

namespace {
// Loads both texts first, so a missing one means no bubble at all, then adds a notification and
// later removes it. The class id and kNotifyId together identify it, so both calls must use the
// same pair.
const CLSID kNoticeClass = {0x120EB162, 0x6717, 0x46DA, {0x9B, 0x73, 0xF8, 0x8A, 0x06, 0x53, 0xC4, 0x47}};
}

void ShowFailureNotice() {
  WCHAR title[kNotifyTitleUnits], html[kNotifyHtmlUnits];
  if (!LauncherLoadText(kTextCaption, title, kNotifyTitleUnits) ||
      !LauncherLoadText(kTextFailureHtml, html, kNotifyHtmlUnits))
    return;
  SHNOTIFICATIONDATA d{};
  d.cbStruct = sizeof d;
  d.dwID = kNotifyId;
  d.npPriority = SHNP_INFORM;
  d.csDuration = kNotifyDurationSec;
  d.clsid = kNoticeClass;
  d.pszHTML = html;
  d.pszTitle = title;
  if (SHNotificationAdd(&d) != ERROR_SUCCESS) {
    LauncherLog("failure notice: cannot be shown");
    return;
  }
  LauncherLog("failure notice: shown");
  // Blocks the calling thread for 30 seconds, longer than the 20 second display duration.
  Sleep(kNotifyKeepMs);
  SHNotificationRemove(&kNoticeClass, kNotifyId);
}
