// One volume's engine loader: the common library and the engine adapter loaded by name,
// the adapter's session, and a watcher thread that unloads them while the named unload
// event is set. Every call but Destroy runs under the filter's global scan lock.
#pragma once
#include <vector>

#include "../engineclient/include/qnvseng.h"
#include "qnzplat/platform.h"

namespace fsf {

class VerdictCache;

// The library-wide lock that serialises scans, loads and unloads.
void GlobalLockInit();
void GlobalLockEnter();
void GlobalLockLeave();
// The unload event is set: nothing may be loaded now.
bool UnloadRequested();

class EngineLoader {
 public:
  // Allocates and readies; null when that fails (the failure has been posted).
  // Verdicts are the engine's: `verdicts` (may be null) is cleared at every unload.
  static EngineLoader* Create(class VerdictCache* verdicts);
  // Unloads, stops and waits for every watcher, frees. Called without the global lock.
  static void Destroy(EngineLoader* loader);
  // Library detach: tells every watcher of every loader to stop and waits for them.
  static void StopAllWatchers();

  // 1 when the engine is ready (loads it when needed and the unload event is clear).
  int Ensure();
  // Releases the session and the libraries; the watcher is told to stop (not waited for).
  void Unload();

  QnvSession* session() const { return session_; }
  QnvFn_QnvSetDetectionCallback setDetection() const { return setDetection_; }
  QnvFn_QnvRunScanObject runScanObject() const { return runScanObject_; }

 private:
  struct Watcher;
  static DWORD WatcherMain(void* param);
  void ReapFinishedWatchers();

  VerdictCache* verdicts_ = nullptr;
  QnvSession* session_ = nullptr;
  int (*cmnInit_)() = nullptr;
  int (*cmnTerm_)() = nullptr;
  QnvFn_QnvOpen open_ = nullptr;
  QnvFn_QnvClose close_ = nullptr;
  QnvFn_QnvSetDetectionCallback setDetection_ = nullptr;
  QnvFn_QnvRunScanObject runScanObject_ = nullptr;
  HMODULE common_ = nullptr;
  HMODULE adapter_ = nullptr;
  bool commonInitialised_ = false;
  Watcher* watcher_ = nullptr;           // the running one
  std::vector<Watcher*> retired_;        // told to stop, joined outside the global lock
};

}  // namespace fsf
