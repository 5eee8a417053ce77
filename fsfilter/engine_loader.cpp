// One volume's engine loader and its unload watcher.
#include "engine_loader.h"

#include <mutex>
#include <new>
#include <set>

#include "../common/include/oqnz_common.h"
#include "event_server.h"
#include "fsfilter_limits.h"
#include "verdict_cache.h"

namespace fsf {
namespace {

CRITICAL_SECTION gScanLock;
HANDLE gUnloadEvent = nullptr;

// Every live loader, so that the library's detach can stop their watchers.
std::mutex gLoadersLock;
std::set<EngineLoader*>* gLoaders = new std::set<EngineLoader*>;

// A watcher left at detach gets this long to end (it only waits on its events).
constexpr DWORD kDetachJoinMs = 2000;

HANDLE UnloadEvent() {
  // Created once per process; every loader's watcher duplicates it.
  static HANDLE h = CreateEventW(nullptr, TRUE, FALSE, FSF_UNLOAD_EVENT_NAME);
  return h;
}

}  // namespace

void GlobalLockInit() {
  static bool done = [] {
    InitializeCriticalSection(&gScanLock);
    gUnloadEvent = UnloadEvent();
    return true;
  }();
  (void)done;
}
void GlobalLockEnter() { EnterCriticalSection(&gScanLock); }
void GlobalLockLeave() { LeaveCriticalSection(&gScanLock); }

bool UnloadRequested() { return gUnloadEvent && WaitForSingleObject(gUnloadEvent, 0) == WAIT_OBJECT_0; }

struct EngineLoader::Watcher {
  EngineLoader* loader;
  HANDLE stop;
  HANDLE thread;
};

DWORD EngineLoader::WatcherMain(void* param) {
  auto* w = static_cast<Watcher*>(param);
  HANDLE events[2] = {w->stop, gUnloadEvent};
  const DWORD r = WaitForMultipleObjects(2, events, FALSE, INFINITE);
  if (r == WAIT_OBJECT_0 + 1) {
    GlobalLockEnter();
    // A stop that came while this thread waited for the lock means the loader may be
    // going away: leave it alone.
    if (WaitForSingleObject(w->stop, 0) != WAIT_OBJECT_0 && w->loader->watcher_ == w) w->loader->Unload();
    GlobalLockLeave();
  }
  return 0;
}

EngineLoader* EngineLoader::Create(VerdictCache* verdicts) {
  auto* loader = new (std::nothrow) EngineLoader;
  if (!loader) return nullptr;
  loader->verdicts_ = verdicts;
  {
    std::lock_guard<std::mutex> l(gLoadersLock);
    gLoaders->insert(loader);
  }
  if (loader->Ensure()) return loader;
  Destroy(loader);
  return nullptr;
}

void EngineLoader::ReapFinishedWatchers() {
  for (size_t i = 0; i < retired_.size();) {
    Watcher* w = retired_[i];
    if (WaitForSingleObject(w->thread, 0) == WAIT_OBJECT_0) {
      CloseHandle(w->thread);
      CloseHandle(w->stop);
      delete w;
      retired_.erase(retired_.begin() + (long)i);
    } else {
      ++i;
    }
  }
}

int EngineLoader::Ensure() {
  if (common_ && adapter_) return 1;
  ReapFinishedWatchers();
  // The libraries are being replaced: stay away until the launcher clears the event.
  if (UnloadRequested()) return 0;
  common_ = LoadLibraryW(u"OQNZCommon.dll");
  adapter_ = common_ ? LoadLibraryW(QNV_LIBRARY_NAME) : nullptr;
  if (!common_ || !adapter_) {
    const DWORD err = GetLastError();
    if (common_) FreeLibrary(common_);
    common_ = nullptr;
    adapter_ = nullptr;
    PostStatusEvent(ON_ACCESS_STATUS_NOT_LOADED, err);
    return 0;
  }
  cmnInit_ = reinterpret_cast<int (*)()>(GetProcAddressW(common_, MAKEINTRESOURCEW(CMN_ORD_CmnInit)));
  cmnTerm_ = reinterpret_cast<int (*)()>(GetProcAddressW(common_, MAKEINTRESOURCEW(CMN_ORD_CmnTerm)));
  open_ = reinterpret_cast<QnvFn_QnvOpen>(GetProcAddressW(adapter_, MAKEINTRESOURCEW(QNV_ORD_QnvOpen)));
  close_ = reinterpret_cast<QnvFn_QnvClose>(GetProcAddressW(adapter_, MAKEINTRESOURCEW(QNV_ORD_QnvClose)));
  setDetection_ = reinterpret_cast<QnvFn_QnvSetDetectionCallback>(
      GetProcAddressW(adapter_, MAKEINTRESOURCEW(QNV_ORD_QnvSetDetectionCallback)));
  runScanObject_ = reinterpret_cast<QnvFn_QnvRunScanObject>(
      GetProcAddressW(adapter_, MAKEINTRESOURCEW(QNV_ORD_QnvRunScanObject)));
  bool ok = cmnInit_ && cmnTerm_ && open_ && close_ && setDetection_ && runScanObject_;
  if (ok && cmnInit_() != 0) {
    PostStatusEvent(ON_ACCESS_STATUS_INIT_FAILED, GetLastError());
    ok = false;
  }
  if (ok) {
    commonInitialised_ = true;
    session_ = open_();
    ok = session_ != nullptr;
  }
  if (ok) {
    auto* w = new (std::nothrow) Watcher{this, CreateEventW(nullptr, TRUE, FALSE, nullptr), nullptr};
    if (w && w->stop) w->thread = CreateThread(nullptr, kWatcherStack, WatcherMain, w, 0, nullptr);
    if (w && w->thread) {
      watcher_ = w;
    } else {
      if (w && w->stop) CloseHandle(w->stop);
      delete w;
      ok = false;
    }
  }
  if (ok) return 1;
  PostStatusEvent(ON_ACCESS_STATUS_SETUP_FAILED, GetLastError());
  Unload();
  return 0;
}

void EngineLoader::Unload() {
  // The next engine may hold other signatures: nothing the released one found clean stays.
  if (verdicts_) verdicts_->Clear();
  if (watcher_) {
    SetEvent(watcher_->stop);
    retired_.push_back(watcher_);
    watcher_ = nullptr;
  }
  if (session_ && close_) close_(session_);
  if (commonInitialised_ && cmnTerm_) cmnTerm_();
  if (adapter_) FreeLibrary(adapter_);
  if (common_) FreeLibrary(common_);
  session_ = nullptr;
  cmnInit_ = cmnTerm_ = nullptr;
  open_ = nullptr;
  close_ = nullptr;
  setDetection_ = nullptr;
  runScanObject_ = nullptr;
  common_ = adapter_ = nullptr;
  commonInitialised_ = false;
}

void EngineLoader::Destroy(EngineLoader* loader) {
  if (!loader) return;
  GlobalLockEnter();
  loader->Unload();
  std::vector<Watcher*> joined;
  joined.swap(loader->retired_);
  GlobalLockLeave();
  // Outside the lock: a watcher may be waiting for it, and sees its stop once it gets it.
  for (Watcher* w : joined) {
    WaitForSingleObject(w->thread, INFINITE);
    CloseHandle(w->thread);
    CloseHandle(w->stop);
    delete w;
  }
  {
    std::lock_guard<std::mutex> l(gLoadersLock);
    gLoaders->erase(loader);
  }
  delete loader;
}

void EngineLoader::StopAllWatchers() {
  std::lock_guard<std::mutex> l(gLoadersLock);
  if (gLoaders->empty()) return;  // the global lock exists once a loader was made
  std::vector<HANDLE> threads;
  GlobalLockEnter();
  for (EngineLoader* loader : *gLoaders) {
    if (loader->watcher_) loader->retired_.push_back(loader->watcher_);
    loader->watcher_ = nullptr;
    for (Watcher* w : loader->retired_) {
      SetEvent(w->stop);
      threads.push_back(w->thread);
    }
  }
  GlobalLockLeave();
  // Outside the lock: a watcher waiting for it sees its stop and ends.
  for (HANDLE t : threads) WaitForSingleObject(t, kDetachJoinMs);
}

namespace {
// The library is being unloaded (or the process ends): no watcher may run on into freed code.
__attribute__((destructor)) void DetachWatchers() { EngineLoader::StopAllWatchers(); }
}  // namespace

}  // namespace fsf
