// The ids of the service's options and the keys they are stored under.
#pragma once

enum IntSettingId {
  kIntSchedulerTickSize = 0,
  kIntSchedUpdateDelta = 1,
  kIntRetryUpdateDelta = 2,
  kIntSchedScanDelta = 3,
  kIntRetryScanDelta = 4,
  kIntPowerThreshold = 5,
  kIntBatteryCheckInterval = 6,
  kIntScanAutoAction = 7,
  kIntPointerToCurrentLogEntry = 8,
  kIntIpUpDelay = 9,
  kIntWakeupDelay = 10,
  kIntLogHistorySize = 11,
  kIntScanUserInterfaceAction = 12,
  kIntScanUserInterfaceVolume = 13,
  kIntFileChangeScanEnabled = 14,
  kIntPolicyUpdateInterval = 15,
  kIntQuarantineSizeLimitKB = 16,
  kIntLogSizeLimit = 17,
  kIntMsgReceiptScanFlag = 18,
  kIntMsgDemandScanFlag = 19,
  kIntSettingCount = 20
};

enum BoolSettingId {
  kBoolUpdateOnRestart = 0,
  kBoolPeriodicScanEnabled = 1,
  kBoolPeriodicUpdateEnabled = 2,
  kBoolMediaInsertionScanEnabled = 3,
  kBoolScanAtStartup = 4,
  kBoolScanAfterUpdate = 5,
  kBoolPostSyncScanEnabled = 6,
  kBoolNetProbeEnabled = 7,
  kBoolOverwriteLogHistoryFlag = 8,
  kBoolPolicyUpdateEnabled = 9,
  kBoolMsgScanEnable = 10,
  kBoolPeriodicUpdateOnNetworkEnabled = 11,
  kBoolScanWithoutPrompt = 12,
  kBoolUpdateWithoutPrompt = 14,
  kBoolSettingCount = 15  // ids 13 and 15 up are not assigned
};

enum TimeSettingId { kTimeLastScan = 0, kTimeLastUpdate = 1, kTimeLastUpdateCheck = 2, kTimeSettingCount = 3 };

// Key of an id, or null for an id outside the table.
const char* IntSettingKey(int id);
const char* BoolSettingKey(int id);
const char* TimeSettingKey(int id);

// PowerThreshold when neither file holds a usable value.
constexpr int kDefaultPowerThreshold = 20;
