// The service hub: owns the engine controller and the components, keeps the registry of
// clients whose presence keeps the process running, and carries engine events from worker
// threads to the main thread through a one-slot mailbox. Main thread only, except
// EngineCallback.
#pragma once
#include <atomic>

#include "controller/engine_controller.h"
#include "core/av_client.h"
#include "core/service_limits.h"
#include "history/history_log.h"
#include "message/message_scanner.h"
#include "oqnz_common.h"
#include "quarantine_service/av_quarantine.h"
#include "scan/scan_manager.h"
#include "scheduler/av_scheduler.h"
#include "update/update_manager.h"

// A component slot: the object, created on first request, and the count of handles out.
template <typename T>
struct ComponentHolder {
  T* object = nullptr;
  int count = 0;
};

// A handle to a component: test object() before use, Release() when done.
template <typename T>
class ComponentRef {
 public:
  ComponentRef() = default;
  ~ComponentRef() { Release(); }
  ComponentRef(const ComponentRef&) = delete;
  ComponentRef& operator=(const ComponentRef&) = delete;
  void Take(ComponentHolder<T>* holder) {
    Release();
    holder_ = holder;
    if (holder_) ++holder_->count;
  }
  void Release() {
    if (holder_) --holder_->count;
    holder_ = nullptr;
  }
  T* object() const { return holder_ ? holder_->object : nullptr; }

 private:
  ComponentHolder<T>* holder_ = nullptr;
};

// Forwards the settings accessors to the engine controller.
class Settings {
 public:
  explicit Settings(EngineController* controller) : controller_(controller) {}
  int GetInt(int id, int* value) { return EngineControllerGetIntSetting(controller_, id, value); }
  int SetInt(int id, int value) { return EngineControllerSetIntSetting(controller_, id, value); }
  // Stores 1 for any non-zero value.
  int GetBool(int id, unsigned char* value);
  // True (1) only for a value of 1.
  int SetBool(int id, int value) { return EngineControllerSetBoolSetting(controller_, id, value == 1 ? 1 : 0); }

 private:
  EngineController* controller_;
};

// True on systems of major version 3 (where the on-access filter is not bound).
bool IsWindowsCE3();

class AVServer;
using HubRef = ComponentRef<AVServer>;

class AVServer {
 public:
  // The common library every hub uses; set once before the first Get.
  static void SetCommonApi(const CmnApi* api);
  // The hub handle; creates and starts the hub on the first call. object() is null when
  // the hub could not start.
  static void Get(HubRef* out);
  // Tears the hub down (once, at shutdown).
  static void Destroy();
  // The common library set by SetCommonApi (null before).
  static const CmnApi* CommonApi();

  // 0, or 5 when all slots are taken.
  int AddClient(AVClient* client);
  // 0, or 3 when the client is not registered.
  int RemoveClient(AVClient* client);
  int ClientCount() const { return clientCount_; }
  void QueryCloseClients(int reason);

  void GetScanManager(ComponentRef<ScanManager>* out);
  void GetUpdateManager(ComponentRef<UpdateManager>* out);
  void GetScheduler(ComponentRef<AVScheduler>* out);
  void GetHistoryLog(ComponentRef<HistoryLog>* out);
  void GetSettings(ComponentRef<Settings>* out);
  void GetMessageScanner(ComponentRef<AVMessageScanner>* out);
  // Over the controller's store; made on the main thread, which runs its purges.
  void GetQuarantine(ComponentRef<AVQuarantine>* out);

  // The main loop's mailbox event (it creates and keeps it). The workers run before it is
  // set: an event that came in before is signalled on it at once.
  void SetMailboxEvent(HANDLE event);
  // The texts of the message scanner's part descriptions (resource library texts 499, 600
  // and 601): the user interface hands its text source over once it has loaded its resource
  // library, and null before it frees it; once this returns the old source is not called.
  void SetMessageTexts(MessageTextSource texts, void* user);
  // Worker side: waits for the slot, fills it, sets the event. While closing, events are
  // dropped instead (also by a worker already waiting for the slot).
  static void EngineCallback(void* hub, void* requester, int code, int value);
  // Main thread, after the mailbox event fired; nothing when no event waits.
  void DispatchEngineEvent();
  EngineController* controller() const { return controller_; }

 private:
  AVServer();
  ~AVServer();
  bool Start();
  void Teardown();
  static int IgnoreRestorePath(void* hub, const WCHAR* destination);

  EngineController* controller_ = nullptr;
  AVClient* clients_[kHubMaxClients] = {};
  int clientCount_ = 0;
  ComponentHolder<ScanManager> scanManager_;
  ComponentHolder<UpdateManager> updateManager_;
  ComponentHolder<AVScheduler> scheduler_;
  ComponentHolder<HistoryLog> historyLog_;
  ComponentHolder<Settings> settings_;
  ComponentHolder<AVMessageScanner> messageScanner_;
  ComponentHolder<AVQuarantine> quarantine_;
  std::atomic<HANDLE> mailboxEvent_{nullptr};
  HANDLE mailboxSemaphore_ = nullptr;
  std::atomic<bool> mailboxFull_{false};  // the slot holds an event not yet dispatched
  void* mailboxRequester_ = nullptr;
  int mailboxCode_ = 0;
  int mailboxValue_ = 0;
  std::atomic<bool> closing_{false};
  std::atomic<int> producers_{0};  // workers inside EngineCallback
};
