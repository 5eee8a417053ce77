// What the scheduler's jobs and companions use of the rest of the service: settings, the
// scan and update managers, the battery, network and radio, the history log, the clean-name
// cache, the product key and the hub's client registry. The hub gives the real one; tests give
// their own.
#pragma once
#include "oqnz_common.h"

class AVClient;
class AVScan;
class AVScanEvent;
class AVUpdateEvent;

class SchedulerEnv {
 public:
  virtual ~SchedulerEnv() = default;
  // 0, or -1 when the setting cannot be read or written.
  virtual int GetInt(int id, int* value) = 0;
  virtual int SetInt(int id, int value) = 0;
  virtual int GetBool(int id, int* value) = 0;
  virtual int SetBool(int id, int value) = 0;
  // False when no time is recorded.
  virtual bool GetLastScanTime(CmnTimeRecord* out) = 0;
  virtual bool GetLastUpdateCheck(CmnTimeRecord* out) = 0;
  // The scan manager's answers: 0 requested, non-zero refused (no event follows).
  virtual int StartScan(AVScan* scan) = 0;
  virtual int AdviseScan(AVScanEvent* listener) = 0;
  virtual int UnadviseScan(AVScanEvent* listener) = 0;
  // The update manager's answers: 0 accepted, non-zero refused (no event follows).
  virtual int StartUpdate(int batteryCheck) = 0;
  virtual int AdviseUpdate(AVUpdateEvent* listener) = 0;
  virtual int UnadviseUpdate(AVUpdateEvent* listener) = 0;
  virtual bool UpdateInProgress() = 0;
  virtual int RequestPolicyUpdate(int flag) = 0;
  // 0 with *low set, -1 when the battery cannot be read.
  virtual int IsBatteryLow(int thresholdPercent, int* low) = 0;
  // 0 when the phone radio is on; 1 off, -1 when unknown.
  virtual int IsPhoneRadioOff() = 0;
  // 0 with *unavailable set (0 available, 1 not), -1 when the probe fails.
  virtual int ProbeNetwork(int* unavailable) = 0;
  virtual void WriteHistory(int category, int severity, int code, const WCHAR* text) = 0;
  // 1 when the shared clean-name cache was emptied, else 0.
  virtual int ResetCleanNameCache() = 0;
  // The product key's on-access switch: 0, or -1 when it cannot be written.
  virtual int SetOnAccessEnable(int value) = 0;
  // The mark an update leaves for the after-update scan: 0 with the text, -1 when unreadable.
  virtual int GetUpdateCompletedMark(char* buffer, int size) = 0;
  virtual int SetUpdateCompletedMark(const char* text) = 0;
  virtual int AddClient(AVClient* client) = 0;
  virtual int RemoveClient(AVClient* client) = 0;
};
