// Fixed values of the quarantine alerts: the daily timer, the bubble, the stored time of the
// last alert and the texts.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "qnzplat/window.h"

// The daily check on the main window's timer.
constexpr UINT_PTR kAlertsTimerId = 921;
constexpr UINT kAlertsPeriodMs = 86400000;
// A timer that comes round a little early (or a check that took a while) still finds the
// last alert a day old: without this slack a daily timer would alert every other day.
constexpr int64_t kAlertsDueSlackMs = 60000;

// Posted by the quarantine listener to the owner window: the quarantine changed. The
// number is the alerts' own (the main window has no other message there).
constexpr UINT kAlertsChangedMessage = WM_APP + 35;
// The quarantine page's trim request.
constexpr UINT kAlertsTrimMessage = WM_USER + 13;

// The bubble's links ("cmd:N" posts WM_COMMAND(N, bubble id)).
constexpr int kAlertsCmdOpen = 10;
constexpr int kAlertsCmdDismiss = 4;

// The bubble.
constexpr unsigned kAlertsFirstId = 200;
constexpr unsigned kAlertsDurationSec = 60;
constexpr int kAlertsIconId = 103;
constexpr size_t kAlertsTextUnits = 1024;
constexpr size_t kAlertsSizeUnits = 32;

// Texts: the bubble (one "%s", the size) and the size in bytes, kilobytes, megabytes.
constexpr UINT kAlertsTextBubble = 83;
constexpr UINT kAlertsTextBytes = 516;
constexpr UINT kAlertsTextKb = 517;
constexpr UINT kAlertsTextMb = 518;

// The product value with the time of the last alert: 16 hexadecimal digits, high part first.
constexpr char16_t kAlertsLastTimeValue[] = u"LastQuarantineAlertTime";
constexpr size_t kAlertsTimeUnits = 17;
