// Scans until the scan driver exists: every object is clean.
#include "server/server_scan.h"

#include "server/zd_context.h"

int32_t ServerScanStream(EngineServer*, EngineStream*, ServerScanResults* out) {
  out->records = nullptr;
  out->count = 0;
  return 0;
}

int32_t ServerScanFile(EngineServer*, const char*, int32_t, int32_t, ServerScanResults* out) {
  out->records = nullptr;
  out->count = 0;
  return 0;
}

void ServerScanResultsFree(ServerScanResults* results) {
  if (!results) return;
  ZdFree(results->records);
  results->records = nullptr;
  results->count = 0;
}
