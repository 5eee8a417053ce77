// The service process: the single-instance rule, the hand-over of a second instance's
// command line, start-up in order, the wait entries' routines, the message pump and the
// shutdown order.
#include "core/server_loop.h"

#include "core/av_server.h"
#include "core/service_limits.h"
#include "core/service_names.h"
#include "qnzplat/device.h"
#include "qnzplat/wstr.h"
#include "settings/setting_ids.h"
#include "util/app_events.h"

namespace {

// Runs one service process from start to end. Start claims the instance mutex, or hands its
// command line to the process that holds it, then sets up events, hub, wait set, interface,
// scheduler, network notification and filter in that order. A wait that finds a signalled entry
// runs its routine: OnWaitEntry picks the action by these type values, while the filter has a
// routine of its own. Handles to the hub are taken anew for each use and dropped at the end of the
// scope. Shutdown takes the parts down, and the destructor closes the events.
enum EntryType {
  kTypeCloseRequest = 0,
  kTypeAfterSync = 1,
  kTypeAfterWakeup = 2,
  kTypeMailbox = 3,
  kTypeInput = 4,
  kTypeNetConnect = 5,
  kTypeFilter = 6
};

void Log(const char* line) { PlatDeviceLog(kServiceLogName, line); }

template <typename Call>
void WithScheduler(Call call) {
  HubRef hub;
  AVServer::Get(&hub);
  if (!hub.object()) return;
  ComponentRef<AVScheduler> scheduler;
  hub.object()->GetScheduler(&scheduler);
  if (scheduler.object()) call(scheduler.object());
}

}  // namespace

ServerLoop::~ServerLoop() {
  // Storage order reversed: filter, mailbox, input, network, wake-up, sync, close.
  filter_.Close();
  mailbox_.Close();
  input_.Close();
  netConnect_.Close();
  afterWakeup_.Close();
  afterSync_.Close();
  close_.Close();
  // The listed entries were emptied above, so closing them again here does nothing; input_ is not
  // in the list and relies on its own Close.
  waitSet_.Clear();
}

void ServerLoop::SignalRunningInstance(const WCHAR* argument) {
  if (!argument) return;
  const WCHAR* name = nullptr;
  if (!WStrCmp(argument, kArgRunAtNetConnect))
    name = kNetConnectEventName;
  else if (!WStrCmp(argument, kArgRunAfterSync))
    name = kAfterSyncEventName;
  else if (!WStrCmp(argument, kArgRunAfterWakeup))
    name = kAfterWakeupEventName;
  if (!name) return;
  HANDLE e = EventCreateNamed(name);
  if (!e) return;
  // The first instance holds its own handle to this event, so the signal outlives the close below.
  EventSet(e);
  HandleClose(e);
}

bool ServerLoop::OpenNamedEvents() {
  // Made right after the mutex is taken, so a second instance that comes during start-up
  // sets the event this instance will wait on instead of one that vanishes.
  struct {
    WaitEntry* entry;
    const WCHAR* name;
    int type;
  } const named[] = {{&close_, kCloseRequestEventName, kTypeCloseRequest},
                     {&afterSync_, kAfterSyncEventName, kTypeAfterSync},
                     {&afterWakeup_, kAfterWakeupEventName, kTypeAfterWakeup},
                     {&input_, nullptr, kTypeInput},
                     {&netConnect_, kNetConnectEventName, kTypeNetConnect}};
  for (const auto& n : named) {
    n.entry->event = EventCreateNamed(n.name);
    // Events made before a failure are closed by the destructor; Start returns here without
    // calling Shutdown.
    if (!n.entry->event) return false;
    n.entry->routine = &ServerLoop::OnWaitEntry;
    n.entry->context = this;
    n.entry->type = n.type;
  }
  return true;
}

bool ServerLoop::CreateEngineEvent() {
  mailbox_.event = EventCreateNamed(nullptr);
  if (!mailbox_.event) return false;
  mailbox_.routine = &ServerLoop::OnWaitEntry;
  mailbox_.context = this;
  mailbox_.type = kTypeMailbox;
  // Added first, so it gets index 0: mailbox 0, close 1, sync 2, wake-up 3, network 4, filter 5.
  // When several events are signalled, the wait returns the lowest index.
  if (!waitSet_.Add(&mailbox_)) return false;
  HubRef hub;
  AVServer::Get(&hub);
  if (!hub.object()) return false;
  hub.object()->SetMailboxEvent(mailbox_.event);
  return true;
}

bool ServerLoop::AddNamedEntries() {
  if (!waitSet_.Add(&close_) || !waitSet_.Add(&afterSync_) || !waitSet_.Add(&afterWakeup_) ||
      !waitSet_.Add(&netConnect_))
    return false;
  waitSet_.SetInputEntry(&input_);
  return true;
}

bool ServerLoop::StartScheduler() {
  HubRef hub;
  AVServer::Get(&hub);
  if (!hub.object()) return false;
  ComponentRef<AVScheduler> scheduler;
  hub.object()->GetScheduler(&scheduler);
  return scheduler.object() && scheduler.object()->Start(hub.object()) == 0;
}

bool ServerLoop::RegisterNetConnectNotification() {
  static WCHAR app[sizeof kNetConnectNotifyApp / sizeof(WCHAR)];
  // The trigger takes a non-const pointer, so the name is copied to a writable buffer, whose size
  // counts the terminator.
  WStrCopyN(app, kNetConnectNotifyApp, sizeof app / sizeof(WCHAR));
  CE_NOTIFICATION_TRIGGER trigger{};
  trigger.dwSize = CE_NOTIFICATION_TRIGGER_SIZE;
  trigger.dwType = CNT_EVENT;
  trigger.dwEvent = NOTIFICATION_EVENT_NET_CONNECT;
  // A name under NamedEvents makes the system set that event instead of starting a program, which
  // is what fires the network entry.
  trigger.lpszApplication = app;
  notification_ = CeSetUserNotificationEx(nullptr, &trigger, nullptr);
  return notification_ != nullptr;
}

bool ServerLoop::StartOnAccess() {
  if (IsWindowsCE3()) return true;  // no filter on these systems
  if (!onAccess_.Bind()) {
    Log("start-up: the on-access filter could not be bound");
    return false;
  }
  {
    HubRef hub;
    AVServer::Get(&hub);
    if (!hub.object()) return false;
    ComponentRef<AVScheduler> scheduler;
    hub.object()->GetScheduler(&scheduler);
    if (scheduler.object()) scheduler.object()->SetOnAccessChecker(&onAccess_);
  }
  // filter_ takes the handle over, and the destructor closes it with the other entries.
  filter_.event = onAccess_.TakeEventHandle();
  filter_.routine = &ServerLoop::OnFilterEntry;
  filter_.context = this;
  filter_.type = kTypeFilter;
  return filter_.event && waitSet_.Add(&filter_);
}

void ServerLoop::OnFilterEntry(void* context, int) {
  ServerLoop* self = (ServerLoop*)context;
  HubRef hub;
  AVServer::Get(&hub);
  if (!hub.object()) return;
  ComponentRef<ScanManager> scans;
  ComponentRef<HistoryLog> history;
  ComponentRef<Settings> settings;
  hub.object()->GetScanManager(&scans);
  hub.object()->GetHistoryLog(&history);
  hub.object()->GetSettings(&settings);
  int autoAction = 0;
  // A missing settings component or a failed read falls back to 0, even if the call had written
  // something.
  if (!settings.object() || settings.object()->GetInt(kIntScanAutoAction, &autoAction) != 0) autoAction = 0;
  self->onAccess_.OnFilterEvent(scans.object(), history.object(), autoAction);
}

int ServerLoop::Start(HINSTANCE instance, const WCHAR* commandLine) {
  if (AcquireSingleInstanceMutex(kInstanceMutexName) == 1) {
    // The prefix is exactly 25 units long and more may follow it. A shorter, non-empty argument
    // fails here and goes to SignalRunningInstance, which ignores anything that is not a keyword.
    if (commandLine && !WStrNCmp(commandLine, kArgHiddenPrefix, kHiddenPrefixUnits) &&
        WStrLen(commandLine) >= (size_t)kHiddenPrefixUnits) {
      ShowWindow(GetForegroundWindow(), SW_HIDE);
    } else if (commandLine && commandLine[0]) {
      SignalRunningInstance(commandLine);
    } else {
      ui_->ActivateRunningInstance();
    }
    return 0;
  }
  if (!OpenNamedEvents()) return 0;
  {
    HubRef hub;
    AVServer::Get(&hub);
    if (!hub.object()) {
      Log("start-up: the service hub did not start");
      return 0;
    }
    hubStarted_ = true;
  }
  bool ok = CreateEngineEvent() && AddNamedEntries();
  if (ok) {
    // Set before the call, so that a half-finished InitInstance, say a window made but no client
    // added, is still undone by ExitInstance.
    uiStarted_ = true;
    ok = ui_->InitInstance(instance) != 0;
  }
  ok = ok && StartScheduler() && RegisterNetConnectNotification() && StartOnAccess();
  if (!ok) {
    Log("start-up: a step failed; tearing down what started");
    Shutdown();
    return 0;
  }
  Log("start-up: running");
  return 1;
}

bool ServerLoop::HasClients() const {
  HubRef hub;
  AVServer::Get(&hub);
  return hub.object() && hub.object()->ClientCount() > 0;
}

// The order matters: ExitInstance removes its client through the hub, and the scheduler has to
// drop its pointer to onAccess_ before the listener is released, so the hub goes last. The cleared
// flags and the null notification make a second call skip those steps.
void ServerLoop::Shutdown() {
  if (notification_) CeClearUserNotification(notification_);
  notification_ = nullptr;
  if (uiStarted_) ui_->ExitInstance();
  uiStarted_ = false;
  if (hubStarted_) {
    // This block ends before Destroy, so the handles taken in it are released by the time the hub
    // goes.
    HubRef hub;
    AVServer::Get(&hub);
    ComponentRef<AVScheduler> scheduler;
    if (hub.object()) hub.object()->GetScheduler(&scheduler);
    if (scheduler.object()) scheduler.object()->SetOnAccessChecker(nullptr);
  }
  onAccess_.Release();
  if (hubStarted_) AVServer::Destroy();
  hubStarted_ = false;
}

void ServerLoop::OnWaitEntry(void* context, int type) {
  ServerLoop* self = (ServerLoop*)context;
  switch (type) {
    case kTypeCloseRequest: {
      HubRef hub;
      AVServer::Get(&hub);
      // This asks the clients and does not stop the loop itself; the loop ends once ClientCount
      // falls to zero.
      if (hub.object()) hub.object()->QueryCloseClients(1);
      break;
    }
    case kTypeAfterSync:
      WithScheduler([](AVScheduler* s) { s->OnAfterSync(); });
      break;
    case kTypeAfterWakeup:
      WithScheduler([](AVScheduler* s) { s->OnWakeup(); });
      break;
    case kTypeMailbox: {
      HubRef hub;
      AVServer::Get(&hub);
      if (hub.object()) hub.object()->DispatchEngineEvent();
      // The mailbox has the lowest index and can win one wait after another, so window messages
      // are pumped here too.
      self->PumpMessages();
      break;
    }
    case kTypeInput:
      self->PumpMessages();
      break;
    case kTypeNetConnect:
      WithScheduler([](AVScheduler* s) { s->OnNetConnect(); });
      break;
    default:
      break;
  }
}

void ServerLoop::PumpMessages() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (ui_->ProcessMessage(&msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}
