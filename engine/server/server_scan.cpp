// The scanning seam of the request handlers: the scan driver, its results as wire records.
#include "server/server_scan.h"

#include "server/scan_driver.h"
#include "server/server_engine.h"
#include "server/server_main.h"
#include "base/zd_text.h"

namespace {

// Names are cut to 63 characters so every wire field keeps its terminator.
int32_t ToRecords(ZdContext* ctx, ScanResultList* list, ServerScanResults* out) {
  out->records = nullptr;
  out->count = 0;
  out->incomplete = nullptr;
  out->incompleteCount = 0;
  if (list->count > 0) {
    out->records = static_cast<ScanResultRecord*>(ZdAllocZero(ctx, (size_t)list->count * sizeof(ScanResultRecord)));
    if (!out->records) {
      ResultListFree(list);
      return -1;
    }
  }
  uint32_t i = 0;
  for (ScanResultNode* n = list->head; n && i < list->count; n = n->next, ++i) {
    ScanResultRecord& r = out->records[i];
    ZdStrNCopy(r.recordName, n->recordName ? n->recordName : "", sizeof r.recordName);
    ZdStrNCopy(r.detectionName, n->detectionName ? n->detectionName : "", sizeof r.detectionName);
    r.value5 = (int32_t)n->value5;
    r.value6 = (int32_t)n->value6;
  }
  out->count = i;
  ResultListFree(list);
  return 0;
}

}  // namespace

int32_t ServerScanStream(EngineServer* server, EngineStream* stream, ServerScanResults* out) {
  ScanResultList list{0, nullptr, ResultListFree};
  if (ScanStreamObject(ServerEngineScanner(server->engine), stream, SCAN_TYPE_CLEAN, &list) != 0) {
    *out = ServerScanResults{};
    return -1;
  }
  return ToRecords(server->ctx, &list, out);
}

int32_t ServerScanFile(EngineServer* server, const char* utf7Name, int32_t scanType, int32_t contentType,
                       ServerScanResults* out) {
  ScanResultList list{0, nullptr, ResultListFree};
  if (ScanFile(ServerEngineScanner(server->engine), utf7Name, contentType, scanType, &list) != 0) {
    *out = ServerScanResults{};
    return -1;
  }
  return ToRecords(server->ctx, &list, out);
}

void ServerScanResultsFree(ServerScanResults* results) {
  if (!results) return;
  ZdFree(results->records);
  ZdFree(results->incomplete);
  *results = ServerScanResults{};
}
