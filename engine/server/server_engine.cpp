// The engine-state seam of the request handlers: the engine state and the scanner behind
// configuration values, engine information, scans and the update.
#include "server/server_engine.h"

#include <string.h>

#include "server/engine_state.h"
#include "server/scan_driver.h"
#include "server/update_driver.h"
#include "base/zd_text.h"

// Holds one engine state and the scanner built over it, and gives the request handlers their calls
// on both. Apart from creation and destruction, each call first marks the start of a request on
// the state, then uses the scanner, a short-lived configuration handle or the update driver. The
// handle lives only inside one call, while the scanner is lent out and stays owned here.
struct ServerEngine {
  ZdContext* ctx;
  EngineState* state;
  Scanner* scanner;
};

ServerEngine* ServerEngineCreate(ZdContext* ctx) {
  auto* e = static_cast<ServerEngine*>(ZdAllocZero(ctx, sizeof(ServerEngine)));
  if (!e) return nullptr;
  e->ctx = ctx;
  e->state = EngineStateCreate(ctx);
  e->scanner = e->state ? ScannerCreate(e->state) : nullptr;
  // A missing state leaves the scanner null too, so this one test covers both failures.
  if (!e->scanner) {
    ServerEngineDestroy(e);
    return nullptr;
  }
  return e;
}

void ServerEngineDestroy(ServerEngine* e) {
  if (!e) return;
  // The scanner goes first because it holds a pointer to the state.
  ScannerDestroy(e->scanner);
  EngineClose(e->state);
  ZdFree(e);
}

Scanner* ServerEngineScanner(ServerEngine* e) {
  EngineBeginRequest(e->state);
  return e->scanner;
}

int32_t ServerConfigGet(ServerEngine* e, const char* name, char* out, size_t size) {
  EngineBeginRequest(e->state);
  ConfigHandle* h = ConfigHandleOpen(e->state);
  if (!h) return -1;
  int32_t rc = ConfigGetValue(h, name, out, size);
  ZdFree(h);  // nothing was set: no save
  return rc;
}

int32_t ServerConfigSet(ServerEngine* e, const char* name, const char* value) {
  EngineBeginRequest(e->state);
  ConfigHandle* h = ConfigHandleOpen(e->state);
  if (!h) return -1;
  // A refused value frees the handle without ConfigHandleClose, so nothing is saved.
  if (ConfigSetValue(h, name, value) != 0) {
    ZdFree(h);
    return -1;
  }
  return ConfigHandleClose(h);
}

int32_t ServerEngineInfo(ServerEngine* e, char slots[KRT_INFO_SLOT_COUNT][KRT_INFO_SLOT_SIZE]) {
  EngineBeginRequest(e->state);
  memset(slots, 0, KRT_INFO_SLOT_COUNT * KRT_INFO_SLOT_SIZE);
  EngineInfo info;
  if (ScannerGetEngineInfo(e->scanner, &info) != 0) return -1;
  // The position in this array decides the slot a text lands in.
  const char* fields[KRT_INFO_SLOT_COUNT] = {info.maker,  info.model,  info.subModel, info.softVer,
                                             info.verKrt, info.verEng, info.verXlm,   info.verSdb};
  for (uint32_t i = 0; i < KRT_INFO_SLOT_COUNT; ++i) ZdStrNCopy(slots[i], fields[i], KRT_INFO_SLOT_SIZE);
  return 0;
}

int32_t ServerEngineUpdate(ServerEngine* e, ServerUpdateProgress progress, void* user) {
  EngineBeginRequest(e->state);
  return EngineUpdate(e->state, progress, user);
}
