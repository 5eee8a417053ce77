// The change monitor: turns file changes, storage-card insertions, start-up, a completed
// update and a desktop synchronisation into scans; empties the clean-name cache when a card
// goes; keeps the service's own writes out of change scanning. Its file-change option is
// also the product's on-access switch. Main thread only.
#pragma once
#include "changemon/recent_path_list.h"
#include "qnzplat/changenotify.h"
#include "qnzplat/window.h"
#include "scan/scan_objects.h"

class OnAccessVolumeChecker;
class SchedulerEnv;

class ChangeMonitor {
 public:
  ChangeMonitor() = default;
  ChangeMonitor(const ChangeMonitor&) = delete;
  ChangeMonitor& operator=(const ChangeMonitor&) = delete;

  // Registers the window for notifications whatever the options say and turns the on-access
  // switch on when file-change scanning is on, then may start the start-up or after-update
  // device scan. 0 (a failed registration leaves the monitor deaf but the service running).
  int Init(SchedulerEnv* env, HWND window);
  void Term();
  // The options again; registers anew when the media or file-change option changed.
  void LoadSettings();
  void OnSettingsChanged() { LoadSettings(); }
  // 0, or 6 when the registration fails.
  int Register();
  // 0, or 6 when the registration or the on-access switch fails (the old value is kept).
  int SetFileChangeScan(int value);
  // 0, or 3 outside 0 to 5.
  int SetAutoAction(int action);

  // 1 when a scan was started, else 0 (or the cache reset's answer for a removal).
  int OnChangeNotify(const FILECHANGENOTIFY* notification);
  // The entry's index, or -1 for null, a path the on-access filter covers, or no room.
  int IgnorePath(const WCHAR* path);
  // Ignores the temporary names the quarantine store writes beside destination; the same
  // answers as IgnorePath.
  int IgnoreRestoreTemp(const WCHAR* destination);
  // 0, or 3 when the path is not in the list.
  int UnignorePath(const WCHAR* path);

  bool AfterSyncScanEnabled() const { return postSync_; }
  // The monitor's unattended device scan through the scan manager: its answer (0 started).
  int StartDeviceScan();

  // The option pages' setters: 0 (also unchanged), 3 invalid, 6 registration, 10 not saved.
  int SetMediaInsertionScan(int flag);
  int SetScanAfterUpdate(int flag);
  int SetPostSyncScan(int flag);
  int SetAutoActionSetting(int action);
  int SetFileChangeScanSetting(int value);
  int GetMediaInsertionScan();
  int GetScanAfterUpdate();
  int GetPostSyncScan();
  int GetFileChangeScan();

  void SetOnAccessChecker(OnAccessVolumeChecker* checker) { checker_ = checker; }
  OnAccessVolumeChecker* onAccessChecker() const { return checker_; }
  uint32_t registeredMask() const { return registered_ ? mask_ : 0; }
  const RecentPathList& recent() const { return recent_; }
  const AVDeviceScan* deviceScan() const { return &deviceScan_; }
  const AVFileScan* fileScan() const { return &fileScan_; }

 private:
  uint32_t Mask() const;
  int ReadFlag(int id, int fallback);
  int ReadInt(int id, int fallback);
  int SaveFlag(int id, int flag, bool* cached);
  bool IsCoveredOnAccess(const WCHAR* path);
  // The path a notification should scan, or null.
  const WCHAR* PickPath(const FILECHANGEINFO& info);
  void StartUpRule();

  SchedulerEnv* env_ = nullptr;
  HWND window_ = nullptr;
  // Members, so a scan still reporting after Term finds its object.
  AVDeviceScan deviceScan_;
  AVFileScan fileScan_;
  bool scanAtStartup_ = false;
  bool scanAfterUpdate_ = true;
  bool postSync_ = false;
  bool mediaInsertion_ = true;
  int fileChange_ = 0;
  int autoAction_ = 0;
  OnAccessVolumeChecker* checker_ = nullptr;
  RecentPathList recent_;
  bool registered_ = false;
  uint32_t mask_ = 0;
};
