// Key texts of the option ids, exactly as stored in the settings files.
#include "settings/setting_ids.h"

namespace {

// Option ids become stored key texts by array position, so each table must keep the order of its
// enum; the lookups answer null for an id outside it.
const char* const kIntKeys[kIntSettingCount] = {
    "SchedulerTickSize",     "SchedUpdateDelta",        "RetryUpdateDelta",
    "SchedScanDelta",        "RetryScanDelta",          "PowerThreshold",
    "BatteryCheckInterval",  "ScanAutoAction",          "PointerToCurrentLogEntry",
    "IpUpDelay",             "WakeupDelay",             "LogHistorySize",
    "ScanUserInterfaceAction", "ScanUserInterfaceVolume", "FileChangeScanEnabled",
    "ASCI",                  "QuarantineSizeLimitKB",   "LogSizeLimit",
    "nMsgReceiptScanFlag",   "nMsgDemandScanFlag"};

// Position 13 holds a null so that 14 still lands on its own key. BoolSettingKey(13) therefore
// answers null, and the catalogue refuses it like an id out of range.
const char* const kBoolKeys[kBoolSettingCount] = {
    "UpdateOnRestart",   "PeriodicScanEnabled",     "PeriodicUpdateEnabled",
    "MediaInsertionScanEnabled", "ScanAtStartup",   "ScanAfterUpdate",
    "PostSyncScanEnabled", "NetProbeEnabled",       "OverwriteLogHistoryFlag",
    "PolicyUpdateEnabled", "bMsgScanEnable",        "PeriodicUpdateOnNetworkEnabled",
    "ScanWithoutPrompt", nullptr,                   "UpdateWithoutPrompt"};

const char* const kTimeKeys[kTimeSettingCount] = {"szCMgrLastScan", "szCMgrLastUpdate", "szCMgrLastUpdateCheck"};

}  // namespace

// The text can differ from the id's name: 15, kIntPolicyUpdateInterval, is stored as "ASCI".
const char* IntSettingKey(int id) { return id >= 0 && id < kIntSettingCount ? kIntKeys[id] : nullptr; }
const char* BoolSettingKey(int id) { return id >= 0 && id < kBoolSettingCount ? kBoolKeys[id] : nullptr; }
const char* TimeSettingKey(int id) { return id >= 0 && id < kTimeSettingCount ? kTimeKeys[id] : nullptr; }
