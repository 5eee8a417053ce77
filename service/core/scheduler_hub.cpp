// The scheduler's environment over the hub: settings, scan and update managers and the
// history log held through handles from Start to Stop, the common library's battery, network
// and registry calls, the radio check, the clean-name cache and the client registry.
#include "scheduler/av_scheduler.h"

#include <new>

#include "changemon/changemon_limits.h"
#include "changemon/radio_check.h"
#include "core/av_server.h"
#include "onaccess/name_cache_service.h"
#include "util/app_registry.h"

namespace {

// Adapts the hub to the interface the scheduler works through. The constructor fetches four
// component handles, Start gives the object up unless ready() finds all four, and the methods then
// use those handles without checking them. Battery, network and registry-mark calls go to the
// common library instead, looked up on each call and answered with -1 while it is not set. Client
// registration goes straight to the hub.
class HubSchedulerEnv : public SchedulerEnv {
 public:
  explicit HubSchedulerEnv(AVServer* hub) : hub_(hub) {
    hub->GetSettings(&settings_);
    hub->GetScanManager(&scans_);
    hub->GetUpdateManager(&updates_);
    hub->GetHistoryLog(&history_);
  }
  bool ready() const { return settings_.object() && scans_.object() && updates_.object() && history_.object(); }

  int GetInt(int id, int* value) override { return settings_.object()->GetInt(id, value) == 0 ? 0 : -1; }
  int SetInt(int id, int value) override { return settings_.object()->SetInt(id, value) == 0 ? 0 : -1; }
  int GetBool(int id, int* value) override {
    // Settings hands a bool back through an unsigned char, so a local of that type takes it first;
    // *value stays untouched when the read fails.
    unsigned char v = 0;
    if (settings_.object()->GetBool(id, &v) != 0) return -1;
    *value = v;
    return 0;
  }
  int SetBool(int id, int value) override { return settings_.object()->SetBool(id, value) == 0 ? 0 : -1; }
  bool GetLastScanTime(CmnTimeRecord* out) override { return scans_.object()->GetLastScanTime(out); }
  bool GetLastUpdateCheck(CmnTimeRecord* out) override { return updates_.object()->GetLastCheckTime(out); }
  // The component's own result is passed on as it is, unlike the settings calls above, which turn
  // any non-zero result into -1.
  int StartScan(AVScan* scan) override { return scans_.object()->StartScan(scan); }
  int AdviseScan(AVScanEvent* listener) override { return scans_.object()->Advise(listener); }
  int UnadviseScan(AVScanEvent* listener) override { return scans_.object()->Unadvise(listener); }
  int StartUpdate(int batteryCheck) override { return updates_.object()->StartUpdate(batteryCheck); }
  int AdviseUpdate(AVUpdateEvent* listener) override { return updates_.object()->Advise(listener); }
  int UnadviseUpdate(AVUpdateEvent* listener) override { return updates_.object()->Unadvise(listener); }
  bool UpdateInProgress() override { return updates_.object()->startedHere(); }
  int RequestPolicyUpdate(int flag) override { return updates_.object()->RequestPolicyUpdate(flag); }
  int IsBatteryLow(int threshold, int* low) override {
    const CmnApi* api = AVServer::CommonApi();
    if (!api || !low) return -1;
    return api->CmnIsBatteryLow(threshold, low) == 0 ? 0 : -1;
  }
  // The leading :: picks the free function; without it the method would call itself without end.
  int IsPhoneRadioOff() override { return ::IsPhoneRadioOff(); }
  int ProbeNetwork(int* unavailable) override {
    const CmnApi* api = AVServer::CommonApi();
    if (!api || !unavailable) return -1;
    return api->CmnProbeNetwork(unavailable) == 0 ? 0 : -1;
  }
  void WriteHistory(int category, int severity, int code, const WCHAR* text) override {
    history_.object()->AddEntry(category, severity, code, text, nullptr, nullptr);
  }
  int ResetCleanNameCache() override { return ::ResetCleanNameCache(); }
  // SetProductDword's result is read as non-zero for success, the reverse of the settings calls,
  // hence the swapped values.
  int SetOnAccessEnable(int value) override { return SetProductDword(u"fOnAccessEnable", (DWORD)value) ? 0 : -1; }
  int GetUpdateCompletedMark(char* buffer, int size) override {
    const CmnApi* api = AVServer::CommonApi();
    if (!api) return -1;
    return api->CmnRegGetStringPrefixed(kUpdateCompletedName, kUpdateCompletedPrefix, buffer, size) == 0 ? 0 : -1;
  }
  int SetUpdateCompletedMark(const char* text) override {
    const CmnApi* api = AVServer::CommonApi();
    if (!api) return -1;
    return api->CmnRegSetStringPrefixed(kUpdateCompletedName, kUpdateCompletedPrefix, text) == 0 ? 0 : -1;
  }
  int AddClient(AVClient* client) override { return hub_->AddClient(client); }
  int RemoveClient(AVClient* client) override { return hub_->RemoveClient(client); }

 private:
  // A plain pointer that holds no reference, so the hub must outlive this object.
  AVServer* hub_;
  ComponentRef<Settings> settings_;
  ComponentRef<ScanManager> scans_;
  ComponentRef<UpdateManager> updates_;
  ComponentRef<HistoryLog> history_;
};

}  // namespace

int AVScheduler::Start(AVServer* hub) {
  if (!hub) return kSchedInvalid;
  HubSchedulerEnv* env = new (std::nothrow) HubSchedulerEnv(hub);
  if (!env) return kSchedNoMemory;
  // A component the hub could not supply is reported with the same code as a failed allocation.
  // env has not been handed on yet, so it is deleted here.
  if (!env->ready()) {
    delete env;
    return kSchedNoMemory;
  }
  return StartWith(env, true);
}
