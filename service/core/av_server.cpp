// The service hub: start-up of the components, the client registry and close protocol, the
// engine-event mailbox and the teardown order.
#include "core/av_server.h"

#include <new>

#include "core/service_names.h"
#include "onaccess/name_cache_service.h"
#include "qnzplat/kernel.h"
#include "qnzplat/sysinfo.h"

namespace {

const CmnApi* g_api = nullptr;
ComponentHolder<AVServer> g_hub;

// An update that needs a restart asks every client to close.
void RestartAfterUpdate(void* hub) { ((AVServer*)hub)->QueryCloseClients(0); }

template <typename T, typename Make>
void Provide(ComponentHolder<T>* holder, ComponentRef<T>* out, Make make) {
  if (!holder->object) holder->object = make();
  out->Take(holder);
}

template <typename T>
void Free(ComponentHolder<T>* holder) {
  T* object = holder->object;
  holder->object = nullptr;  // nulled before the object goes
  delete object;
}

}  // namespace

int Settings::GetBool(int id, unsigned char* value) {
  int v = 0;
  int rc = EngineControllerGetBoolSetting(controller_, id, &v);
  if (rc == 0 && value) *value = v ? 1 : 0;
  return rc;
}

bool IsWindowsCE3() {
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  return GetVersionExW(&info) && info.dwPlatformId == VER_PLATFORM_WIN32_CE && info.dwMajorVersion == 3;
}

void AVServer::SetCommonApi(const CmnApi* api) { g_api = api; }
const CmnApi* AVServer::CommonApi() { return g_api; }

AVServer::AVServer() { mailboxSemaphore_ = CreateSemaphoreW(nullptr, 1, 1, nullptr); }

AVServer::~AVServer() { Teardown(); }

void AVServer::Get(HubRef* out) {
  if (!g_hub.object) {
    AVServer* hub = new (std::nothrow) AVServer();
    if (hub && !hub->Start()) {
      delete hub;
      hub = nullptr;
    }
    g_hub.object = hub;
  }
  out->Take(&g_hub);
}

void AVServer::Destroy() {
  AVServer* hub = g_hub.object;
  g_hub.object = nullptr;
  delete hub;
}

bool AVServer::Start() {
  if (!g_api || !mailboxSemaphore_) return false;
  WCHAR defaults[CMN_PATH_MAX];
  if (!g_api->CmnExpandPath(kDefaultsFile, defaults, CMN_PATH_MAX)) return false;
  controller_ = EngineControllerCreate(g_api, defaults);
  if (!controller_) return false;
  EngineControllerSetCallback(controller_, &AVServer::EngineCallback, this);

  ComponentRef<AVMessageScanner> scanner;
  GetMessageScanner(&scanner);
  if (!scanner.object()) return false;
  // Without the stand-in requester, on-arrival detections would reach the scan manager
  // with no scan to own them: start-up fails instead.
  AVRealTimeMsgScan* cookie = new (std::nothrow) AVRealTimeMsgScan();
  if (!cookie) return false;
  scanner.object()->SetCookie(cookie);
  scanner.object()->SetCallback(&AVServer::EngineCallback, this);
  // A device without messaging leaves the scanner down: its requests are refused.
  scanner.object()->Start(controller_);

  ComponentRef<Settings> settings;
  GetSettings(&settings);
  if (!settings.object()) return false;
  ComponentRef<HistoryLog> history;
  GetHistoryLog(&history);
  if (!history.object()) return false;
  history.object()->Open();
  ComponentRef<ScanManager> scans;
  GetScanManager(&scans);
  if (!scans.object()) return false;
  scans.object()->Attach(controller_, scanner.object(), history.object());
  ComponentRef<UpdateManager> updates;
  GetUpdateManager(&updates);
  if (!updates.object()) return false;
  updates.object()->Attach(controller_, history.object());
  updates.object()->SetHooks(&ResetCleanNameCache, &RestartAfterUpdate, this);
  return true;
}

void AVServer::Teardown() {
  // The quarantine object goes while the controller's store still exists: a worker with work
  // left sees the stop below at once and frees the store as it ends. Its destructor waits
  // for a store report in flight.
  Free(&quarantine_);
  // The engine work is cancelled before a worker blocked on the mailbox is let go, so the
  // scan it came from acts on no further file.
  if (controller_) EngineControllerStopWork(controller_);
  // No worker may block on the mailbox or deliver into freed components from here on.
  closing_ = true;
  if (controller_) EngineControllerSetClosing(controller_);
  // The message scanner stops before the object it hands out as requester goes, and before
  // the controller whose settings it reads.
  if (AVMessageScanner* scanner = messageScanner_.object) {
    scanner->Stop();
    AVRealTimeMsgScan* cookie = scanner->GetCookie();
    scanner->SetCookie(nullptr);
    delete cookie;
  }
  // The controller cancels what its worker runs and frees nothing until the worker ended.
  EngineController* controller = controller_;
  controller_ = nullptr;
  EngineControllerDestroy(controller);
  // A worker waiting for the slot sees the closing mode within one check; nothing below
  // goes while one is still inside.
  while (producers_.load() > 0) Sleep(kMailboxCloseCheckMs / 10);
  Free(&messageScanner_);
  Free(&scheduler_);
  Free(&settings_);
  Free(&scanManager_);
  Free(&updateManager_);
  Free(&historyLog_);
  if (mailboxSemaphore_) CloseHandle(mailboxSemaphore_);
  mailboxSemaphore_ = nullptr;
}

int AVServer::AddClient(AVClient* client) {
  for (AVClient*& slot : clients_)
    if (!slot) {
      slot = client;
      ++clientCount_;
      return 0;
    }
  return 5;
}

int AVServer::RemoveClient(AVClient* client) {
  for (AVClient*& slot : clients_)
    if (slot && slot == client) {
      slot = nullptr;
      --clientCount_;
      return 0;
    }
  return 3;
}

void AVServer::QueryCloseClients(int reason) {
  int veto = -1;
  for (int i = 0; i < kHubMaxClients && veto < 0; ++i)
    if (clients_[i] && clients_[i]->QueryClose(reason) == 1) veto = i;
  if (veto < 0) {
    for (int i = 0; i < kHubMaxClients; ++i)
      if (clients_[i]) clients_[i]->Close();
    return;
  }
  for (int i = 0; i < veto; ++i)
    if (clients_[i]) clients_[i]->CloseCancelled();
}

void AVServer::GetScanManager(ComponentRef<ScanManager>* out) {
  Provide(&scanManager_, out, [] { return new (std::nothrow) ScanManager(); });
}
void AVServer::GetUpdateManager(ComponentRef<UpdateManager>* out) {
  Provide(&updateManager_, out, [] { return new (std::nothrow) UpdateManager(); });
}
void AVServer::GetScheduler(ComponentRef<AVScheduler>* out) {
  Provide(&scheduler_, out, [] { return new (std::nothrow) AVScheduler(); });
}
void AVServer::GetHistoryLog(ComponentRef<HistoryLog>* out) {
  Provide(&historyLog_, out, [] { return new (std::nothrow) HistoryLog(g_api); });
}
void AVServer::GetSettings(ComponentRef<Settings>* out) {
  EngineController* c = controller_;
  Provide(&settings_, out, [c] { return new (std::nothrow) Settings(c); });
}
void AVServer::GetMessageScanner(ComponentRef<AVMessageScanner>* out) {
  Provide(&messageScanner_, out, [] { return new (std::nothrow) AVMessageScanner(g_api); });
}

void AVServer::GetQuarantine(ComponentRef<AVQuarantine>* out) {
  EngineController* c = controller_;
  AVServer* hub = this;
  Provide(&quarantine_, out, [c, hub] {
    AVQuarantine* q = c ? new (std::nothrow) AVQuarantine(c) : nullptr;
    if (q) q->SetIgnorePathHook(&AVServer::IgnoreRestorePath, hub);
    return q;
  });
}

// A restore's temporary file and its rename into place start no change scan.
int AVServer::IgnoreRestorePath(void* hub, const WCHAR* destination) {
  AVScheduler* scheduler = ((AVServer*)hub)->scheduler_.object;
  return scheduler ? scheduler->IgnoreRestore(destination) : -1;
}

void AVServer::EngineCallback(void* context, void* requester, int code, int value) {
  AVServer* hub = (AVServer*)context;
  if (!hub) return;
  struct Inside {
    explicit Inside(std::atomic<int>* n) : n(n) { ++*n; }
    ~Inside() { --*n; }
    std::atomic<int>* n;
  } inside(&hub->producers_);
  for (;;) {
    if (hub->closing_) return;
    DWORD w = WaitForSingleObject(hub->mailboxSemaphore_, kMailboxCloseCheckMs);
    if (w == WAIT_OBJECT_0) break;
    if (w != WAIT_TIMEOUT) return;
  }
  if (hub->closing_) {
    ReleaseSemaphore(hub->mailboxSemaphore_, 1, nullptr);
    return;
  }
  hub->mailboxRequester_ = requester;
  hub->mailboxCode_ = code;
  hub->mailboxValue_ = value;
  hub->mailboxFull_ = true;
  // Before the main loop set its event the slot stays full; setting the event signals it.
  if (HANDLE event = hub->mailboxEvent_.load()) SetEvent(event);
}

void AVServer::SetMailboxEvent(HANDLE event) {
  mailboxEvent_ = event;
  if (event && mailboxFull_) SetEvent(event);
}

void AVServer::SetMessageTexts(MessageTextSource texts, void* user) {
  if (AVMessageScanner* scanner = messageScanner_.object) scanner->SetTextSource(texts, user);
}

void AVServer::DispatchEngineEvent() {
  // Both the worker and SetMailboxEvent may signal one event: the second finds it taken.
  if (!mailboxFull_.exchange(false)) return;
  void* requester = mailboxRequester_;
  int code = mailboxCode_;
  int value = mailboxValue_;
  ReleaseSemaphore(mailboxSemaphore_, 1, nullptr);
  ComponentRef<ScanManager> scans;
  ComponentRef<UpdateManager> updates;
  GetScanManager(&scans);
  GetUpdateManager(&updates);
  if (scans.object() && scans.object()->OnEngineEvent(requester, code, value)) return;
  if (updates.object()) updates.object()->OnEngineEvent(requester, code, value);
}
