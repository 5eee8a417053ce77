// The main window's side of the home page: the labels, the two states and the two dates it
// pushes through the page's script functions, and the version texts.
#include "ui/main/frame_wnd.h"

#include "core/av_server.h"
#include "settings/setting_ids.h"
#include "ui/app/my_module.h"
#include "util/app_time.h"

namespace {

// Sends texts, states and dates to the home page by calling its script functions with one
// argument, each call ending in RunPageScript on view_. The two states are read from the settings
// through the hub, and the value last sent is kept in onAccessShown_ and messageScanShown_, so
// that a refresh calls the page only on a change. Nothing is queued: a call made before the page
// has a document is lost, and the frame sends again when the document completes.
struct PageLabel {
  const WCHAR* function;
  UINT text;
};
constexpr PageLabel kPageLabels[] = {
    {u"SetRealTimeText", 2195}, {u"SetMessageScannerText", 2196}, {u"SetScanDeviceText", 2199},
    {u"SetUpdateNowText", 2200}, {u"SetSettingsText", 2201},      {u"SetQuarantineText", 2202},
    {u"SetActionText", 2203},   {u"SetLastRunText", 2204},
};
constexpr UINT kTextOn = 2197;
constexpr UINT kTextOff = 2198;
// FormatDateTime's parts: the date alone.
constexpr int kDateOnly = 1;

}  // namespace

bool FrameWnd::CallPageScript(const WCHAR* function, const VARIANT& argument) {
  return RunPageScript(view_, function, argument);
}

bool FrameWnd::CallPageScript(const WCHAR* function, const WCHAR* text) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  // The string is a copy that the VARIANT owns until VariantClear frees it. Null text is sent as
  // an empty string, and a failed allocation returns false without calling the page.
  v.bstrVal = SysAllocString(text ? text : u"");
  bool ok = v.bstrVal && CallPageScript(function, v);
  VariantClear(&v);
  return ok;
}

bool FrameWnd::CallPageScript(const WCHAR* function, LONG number) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = number;
  return CallPageScript(function, v);
}

bool FrameWnd::ReadOnAccessState() {
  HubRef hub;
  gModule.GetServer(&hub);
  ComponentRef<Settings> settings;
  if (hub.object()) hub.object()->GetSettings(&settings);
  int value = 0;
  // Unreadable: shown as off.
  if (!settings.object() || settings.object()->GetInt(kIntFileChangeScanEnabled, &value) != 0) return false;
  return value != 0;
}

bool FrameWnd::ReadMessageScanState() {
  HubRef hub;
  gModule.GetServer(&hub);
  ComponentRef<Settings> settings;
  if (hub.object()) hub.object()->GetSettings(&settings);
  unsigned char value = 0;
  // Unreadable: shown as on.
  if (!settings.object() || settings.object()->GetBool(kBoolMsgScanEnable, &value) != 0) return true;
  return value != 0;
}

void FrameWnd::PushOnAccess(bool on) {
  // Recorded whether or not the calls below reach the page, so a push without a document still
  // counts as shown, and a later refresh with the same value sends nothing.
  onAccessShown_ = on;
  CallPageScript(u"SetOASONOFFSText", gModule.GetResourceString(on ? kTextOn : kTextOff));
  CallPageScript(u"SetOnAccessState", (LONG)(on ? 1 : 0));
}

void FrameWnd::PushMessageScan(bool on) {
  messageScanShown_ = on;
  CallPageScript(u"SetMSGONOFFSText", gModule.GetResourceString(on ? kTextOn : kTextOff));
  CallPageScript(u"SetMessageScanState", (LONG)(on ? 1 : 0));
}

void FrameWnd::PushOnAccessState() { PushOnAccess(ReadOnAccessState()); }

void FrameWnd::PushMessageScanState() { PushMessageScan(ReadMessageScanState()); }

void FrameWnd::RefreshOnAccessState() {
  bool on = ReadOnAccessState();
  // With true shown and the setting now 0, the text and the state both go out; a second refresh at
  // 0 sends nothing.
  if (on != onAccessShown_) PushOnAccess(on);
}

void FrameWnd::RefreshMessageScanState() {
  bool on = ReadMessageScanState();
  if (on != messageScanShown_) PushMessageScan(on);
}

void FrameWnd::PushPageTexts() {
  for (const PageLabel& label : kPageLabels) CallPageScript(label.function, gModule.GetResourceString(label.text));
  // The states go out unconditionally, unlike in the Refresh pair, because a reloaded page has
  // none of the earlier values.
  PushOnAccessState();
  PushMessageScanState();
}

void FrameWnd::PushTime(const WCHAR* function, bool scan) {
  HubRef hub;
  gModule.GetServer(&hub);
  if (!hub.object()) return;
  CmnTimeRecord when{};
  bool known = false;
  if (scan) {
    ComponentRef<ScanManager> scans;
    hub.object()->GetScanManager(&scans);
    known = scans.object() && scans.object()->GetLastScanTime(&when);
  } else {
    ComponentRef<UpdateManager> updates;
    hub.object()->GetUpdateManager(&updates);
    known = updates.object() && updates.object()->GetLastUpdateTime(&when);
  }
  // No such time: the page keeps what it shows.
  if (!known) return;
  WCHAR text[kDateTextChars] = {};
  // A negative result leaves the page's date alone, just as an unknown time does.
  if (FormatDateTime(&when, text, kDateTextChars, 0, kDateOnly) < 0) return;
  CallPageScript(function, text);
}

void FrameWnd::PushLastScanTime() { PushTime(u"SetLastScanTime", true); }

void FrameWnd::PushLastUpdateTime() { PushTime(u"SetLastUpdateTime", false); }

void FrameWnd::ReadVersionStrings() {
  HubRef hub;
  gModule.GetServer(&hub);
  ComponentRef<ScanManager> scans;
  if (hub.object()) hub.object()->GetScanManager(&scans);
  // Without a scan manager both texts keep their earlier values. With one, a failed read empties
  // only its own text, so FormatVersion still has the other part to show.
  if (!scans.object()) return;
  if (scans.object()->GetDatVersionText(datVersion_, kVersionTextChars) != 0) datVersion_[0] = 0;
  if (scans.object()->GetEngineVersionText(engineVersion_, kVersionTextChars) != 0) engineVersion_[0] = 0;
}

void FrameWnd::FormatVersion(WCHAR* buffer, size_t capacity) const {
  ComposeVersion(engineVersion_, datVersion_, buffer, capacity);
}
