// The change monitor: its registration, options, notification handling and ignore list.
#include "changemon/change_monitor.h"

#include <string.h>

#include <string>

#include "changemon/changemon_limits.h"
#include "core/service_names.h"
#include "onaccess/onaccess_listener.h"
#include "qnzplat/device.h"
#include "qnzplat/wstr.h"
#include "scheduler/scheduler_env.h"
#include "scheduler/scheduler_time.h"
#include "settings/setting_ids.h"

namespace {

// These tests compare a single event code, not a mask of several.
bool IsRemoval(LONG event) { return event == SHCNE_MEDIAREMOVED || event == SHCNE_DRIVEREMOVED; }
bool IsInsertion(LONG event) { return event == SHCNE_MEDIAINSERTED || event == SHCNE_DRIVEADD; }
bool IsFileChange(LONG event) {
  return event == SHCNE_UPDATEITEM || event == SHCNE_CREATE || event == SHCNE_RENAMEITEM;
}

// Copies path's first component ("\Storage Card" of "\Storage Card\a\b.txt") into out.
bool FirstComponent(const WCHAR* path, WCHAR* out) {
  // Starts after the leading backslash, so that one does not end the component. "\Storage Card\a"
  // stops at 13.
  int64_t cut = 1;
  if (path[0] != u'\\') return false;
  while (cut < kRecentPathUnits && path[cut] && path[cut] != u'\\') ++cut;
  // A component that fills the buffer is refused, which leaves room for the terminator.
  if (cut >= kRecentPathUnits) return false;
  memcpy(out, path, (size_t)cut * sizeof(WCHAR));
  out[cut] = 0;
  return true;
}

}  // namespace

// The fallback covers both a missing environment and a failed read. Stored values other than zero
// become 1.
int ChangeMonitor::ReadFlag(int id, int fallback) {
  int v = 0;
  if (!env_ || env_->GetBool(id, &v) != 0) return fallback;
  return v ? 1 : 0;
}

int ChangeMonitor::ReadInt(int id, int fallback) {
  int v = 0;
  if (!env_ || env_->GetInt(id, &v) != 0) return fallback;
  return v;
}

int ChangeMonitor::GetMediaInsertionScan() { return ReadFlag(kBoolMediaInsertionScanEnabled, 1); }
int ChangeMonitor::GetScanAfterUpdate() { return ReadFlag(kBoolScanAfterUpdate, 1); }
int ChangeMonitor::GetPostSyncScan() { return ReadFlag(kBoolPostSyncScanEnabled, 0); }
int ChangeMonitor::GetFileChangeScan() { return ReadInt(kIntFileChangeScanEnabled, 0); }

// Removals are watched whatever the options say, because OnChangeNotify resets the clean-name
// cache on them.
uint32_t ChangeMonitor::Mask() const {
  return kMaskRemovals | (mediaInsertion_ ? kMaskInsertions : 0) | (fileChange_ ? kMaskFileChanges : 0);
}

int ChangeMonitor::Init(SchedulerEnv* env, HWND window) {
  env_ = env;
  window_ = window;
  mediaInsertion_ = GetMediaInsertionScan() != 0;
  fileChange_ = GetFileChangeScan();
  const int action = ReadInt(kIntScanAutoAction, 0);
  // An out-of-range stored action becomes 0 here, whereas SetAutoAction rejects it and keeps the
  // current one.
  autoAction_ = action >= 0 && action <= 5 ? action : 0;
  scanAtStartup_ = ReadFlag(kBoolScanAtStartup, 0) != 0;
  scanAfterUpdate_ = GetScanAfterUpdate() != 0;
  postSync_ = GetPostSyncScan() != 0;
  deviceScan_.SetMode(1);
  deviceScan_.SetAutoAction(autoAction_);
  // Once whatever the cached values: the setters below act on changes only. An option that
  // is off at start leaves the switch as the installer or the user's last change left it, so
  // a start never turns the on-access filter off by itself.
  Register();
  if (env_ && fileChange_) env_->SetOnAccessEnable(kOnAccessEnabledValue);
  // Runs last, since it can start the device scan and needs its mode, its action and the start-up
  // flags in place.
  StartUpRule();
  return kMonOk;
}

void ChangeMonitor::Term() {
  // Needs window_, so it must come before the fields are cleared. With env_ null, later
  // notifications are ignored.
  if (registered_ && window_) SHChangeNotifyDeregister(window_);
  registered_ = false;
  mask_ = 0;
  env_ = nullptr;
  window_ = nullptr;
}

void ChangeMonitor::LoadSettings() {
  if (!env_) return;
  const bool media = GetMediaInsertionScan() != 0;
  if (media != mediaInsertion_) {
    // Mask reads this field, so it has to change before Register runs.
    mediaInsertion_ = media;
    Register();
  }
  // Goes through the setter, which compares with the cached value and switches the on-access
  // filter as well as the registration.
  SetFileChangeScan(GetFileChangeScan());
  SetAutoAction(ReadInt(kIntScanAutoAction, 0));
  scanAtStartup_ = ReadFlag(kBoolScanAtStartup, 0) != 0;
  scanAfterUpdate_ = GetScanAfterUpdate() != 0;
  postSync_ = GetPostSyncScan() != 0;
}

int ChangeMonitor::Register() {
  if (!window_) return kMonNoRegistration;
  // The old registration is dropped first, so that the new mask replaces it.
  if (registered_) SHChangeNotifyDeregister(window_);
  SHCHANGENOTIFYENTRY entry{Mask(), nullptr, TRUE};
  registered_ = SHChangeNotifyRegister(window_, &entry) != FALSE;
  mask_ = registered_ ? entry.dwEventMask : 0;
  return registered_ ? kMonOk : kMonNoRegistration;
}

// Applies a value without saving it. The registration and the on-access switch must both accept
// it; if either fails, the cached value goes back and Register runs again with the old mask.
int ChangeMonitor::SetFileChangeScan(int value) {
  if (value == fileChange_) return kMonOk;
  const int old = fileChange_;
  fileChange_ = value;
  int rc = Register();
  if (rc == kMonOk && (!env_ || env_->SetOnAccessEnable(value ? kOnAccessEnabledValue : 0) != 0))
    rc = kMonNoRegistration;
  if (rc != kMonOk) {
    fileChange_ = old;
    Register();
  }
  return rc;
}

int ChangeMonitor::SetAutoAction(int action) {
  if (action < 0 || action > 5) return kMonInvalid;
  if (action == autoAction_) return kMonOk;
  autoAction_ = action;
  deviceScan_.SetAutoAction(action);
  return kMonOk;
}

int ChangeMonitor::SaveFlag(int id, int flag, bool* cached) {
  const bool on = flag != 0;
  if (on == *cached) return kMonOk;
  // The cache changes only after the store accepts the value, so a failed save leaves the old
  // option in force.
  if (!env_ || env_->SetBool(id, on ? 1 : 0) != 0) return kMonSaveFailed;
  *cached = on;
  return kMonOk;
}

int ChangeMonitor::SetMediaInsertionScan(int flag) {
  // SaveFlag writes mediaInsertion_ through the pointer, so the old value is kept to tell whether
  // the mask has changed.
  const bool before = mediaInsertion_;
  int rc = SaveFlag(kBoolMediaInsertionScanEnabled, flag, &mediaInsertion_);
  if (rc != kMonOk || before == mediaInsertion_) return rc;
  return Register();
}

int ChangeMonitor::SetScanAfterUpdate(int flag) { return SaveFlag(kBoolScanAfterUpdate, flag, &scanAfterUpdate_); }
int ChangeMonitor::SetPostSyncScan(int flag) { return SaveFlag(kBoolPostSyncScanEnabled, flag, &postSync_); }

// Unlike SaveFlag, this puts the action in force before saving, so it applies even when
// kMonSaveFailed is returned. An invalid action is ignored with kMonOk.
int ChangeMonitor::SetAutoActionSetting(int action) {
  if (action == autoAction_ || action < 0 || action > 5) return kMonOk;
  autoAction_ = action;
  deviceScan_.SetAutoAction(action);
  return env_ && env_->SetInt(kIntScanAutoAction, action) == 0 ? kMonOk : kMonSaveFailed;
}

int ChangeMonitor::SetFileChangeScanSetting(int value) {
  if (value == fileChange_) return kMonOk;
  // Saved first, so a refused save changes neither the registration nor the filter.
  if (!env_ || env_->SetInt(kIntFileChangeScanEnabled, value) != 0) return kMonSaveFailed;
  return SetFileChangeScan(value);
}

// Coverage is decided for the whole volume: "\Storage Card\a\b.txt" is checked as "\Storage Card".
// With file-change scanning off, nothing counts as covered.
bool ChangeMonitor::IsCoveredOnAccess(const WCHAR* path) {
  if (!fileChange_ || !checker_ || !path) return false;
  WCHAR volume[kRecentPathUnits];
  return FirstComponent(path, volume) && checker_->IsCovered(volume) != 0;
}

const WCHAR* ChangeMonitor::PickPath(const FILECHANGEINFO& info) {
  // The items can be read as strings only when the low byte of the flags says they are paths.
  if ((info.uFlags & 0xFF) != SHCNF_PATH) return nullptr;
  const WCHAR* candidate = (const WCHAR*)info.dwItem1;
  if (info.wEventId == SHCNE_RENAMEITEM) {
    // A rename of a name the service wrote itself: the result is its own too.
    const int own = recent_.Find(candidate);
    if (own >= 0) {
      // The entry is used up by this rename, so a later change to the same name is no longer
      // skipped on its account.
      recent_.RemoveAt(own);
      return nullptr;
    }
    candidate = (const WCHAR*)info.dwItem2;
  }
  if (!candidate || !candidate[0] || recent_.Find(candidate) >= 0) return nullptr;
  // An inserted card is returned before the coverage test, so it is scanned even if the on-access
  // filter covers its volume.
  if (IsInsertion(info.wEventId)) return candidate;
  return IsCoveredOnAccess(candidate) ? nullptr : candidate;
}

// Returns 1 when a scan was requested and 0 when the event was ignored or the scan refused. A
// removal returns the result of the cache reset instead.
int ChangeMonitor::OnChangeNotify(const FILECHANGENOTIFY* notification) {
  if (!env_ || !notification) return 0;
  const FILECHANGEINFO& info = notification->fci;
  const LONG event = info.wEventId;
  if (IsRemoval(event)) return env_->ResetCleanNameCache();
  if (IsInsertion(event)) {
    if (!mediaInsertion_) return 0;
  } else if (!fileChange_ || !IsFileChange(event)) {
    return 0;
  }
  const WCHAR* path = PickPath(info);
  if (!path) return 0;
  // Written before the scan is requested, so the history shows the card even if the scan is
  // refused.
  if (IsInsertion(event)) env_->WriteHistory(kCardHistoryCategory, kCardHistorySeverity, kCardHistoryCode, path);
  fileScan_.SetAutoAction(autoAction_);
  if (!fileScan_.SetPath(path)) return 0;
  fileScan_.SetMode(1);
  const int rc = env_->StartScan(&fileScan_);
  const std::string line = "change monitor: scan of " + PlatWideToUtf8(path) + (rc == 0 ? " requested" : " refused");
  PlatDeviceLog(kServiceLogName, line.c_str());
  return rc == 0 ? 1 : 0;
}

int ChangeMonitor::IgnorePath(const WCHAR* path) {
  const int64_t now = SchedNowMs();
  recent_.Expire(now);
  // A covered path needs no entry, as PickPath already drops file changes there. Old entries are
  // expired even when the call is refused.
  if (!path || IsCoveredOnAccess(path)) return -1;
  return recent_.Add(path, RecentPathList::kExact, now);
}

int ChangeMonitor::IgnoreRestoreTemp(const WCHAR* destination) {
  const int64_t now = SchedNowMs();
  recent_.Expire(now);
  if (!destination || destination[0] != u'\\' || IsCoveredOnAccess(destination)) return -1;
  WCHAR folder[kRecentPathUnits];
  // Ends as the index of the last backslash, so the folder is kept without a trailing one: for
  // "\Docs\a.txt" it is 5 and the folder is "\Docs".
  int64_t slash = 0;
  for (int64_t i = 0; i < kRecentPathUnits && destination[i]; ++i)
    if (destination[i] == u'\\') slash = i;
  if (slash >= kRecentPathUnits - 1) return -1;
  memcpy(folder, destination, (size_t)slash * sizeof(WCHAR));
  folder[slash] = 0;
  return recent_.Add(folder, RecentPathList::kRestoreTemp, now);
}

int ChangeMonitor::UnignorePath(const WCHAR* path) {
  return recent_.RemoveAt(recent_.Find(path)) == 0 ? kMonOk : kMonInvalid;
}

int ChangeMonitor::StartDeviceScan() { return env_ ? env_->StartScan(&deviceScan_) : kMonInvalid; }

void ChangeMonitor::StartUpRule() {
  if (!env_) return;
  // Zero-filled with a spare byte for the terminator, because strcmp reads it as a string.
  char mark[kUpdateCompletedBytes + 1] = {0};
  const bool marked = env_->GetUpdateCompletedMark(mark, (int)sizeof mark) == 0;
  // One scan at most, even when both reasons apply. A mark of "1" counts only if scanning after
  // updates is on.
  if (scanAtStartup_ || (marked && strcmp(mark, "1") == 0 && scanAfterUpdate_)) StartDeviceScan();
  // Cleared whether or not a scan started, so one completed update does not cause a scan at each
  // later start.
  if (marked && strcmp(mark, "0") != 0) env_->SetUpdateCompletedMark("0");
}
