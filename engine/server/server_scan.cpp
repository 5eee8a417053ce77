// The scanning seam of the request handlers: the scan driver, its results as wire records.
#include "server/server_scan.h"

#include "server/scan_driver.h"
#include "server/server_engine.h"
#include "server/server_main.h"
#include "base/engine_limits.h"
#include "base/zd_text.h"

namespace {

// Runs a scan through the driver and flattens its linked detections and incomplete items into
// arrays of fixed-size wire records. Both scan calls pass two local lists to the driver, then to
// ToRecords, which frees them whether it succeeds or not. On success the arrays belong to the
// caller until ServerScanResultsFree. The assertion ties the two list bounds to the frame size, so
// raising either bound may stop the build here.
static_assert(KRT_REPLY_SCAN_HEADER_SIZE + (sizeof(ScanResultRecord) + sizeof(ScanResultInnerName)) *
                      KRT_SCAN_RESULTS_MAX +
                  KRT_INCOMPLETE_COUNT_SIZE + sizeof(ScanIncompleteRecord) * KRT_SCAN_INCOMPLETE_MAX +
                  KRT_INNER_NAMES_COUNT_SIZE <=
              KRT_MESSAGE_MAX,
              "a scan reply at its bounds, names included, fits one frame");

// Frees nothing: it is for results that hold no arrays yet, or whose arrays were just freed.
void Clear(ServerScanResults* out) {
  out->records = nullptr;
  out->innerNames = nullptr;
  out->count = 0;
  out->incomplete = nullptr;
  out->incompleteCount = 0;
}

// Names are cut so every wire field keeps its terminator.
int32_t ToRecords(ZdContext* ctx, ScanResultList* list, ScanIncompleteList* incomplete, ServerScanResults* out) {
  Clear(out);
  int32_t rc = 0;
  // An empty list allocates nothing, so a count of 0 goes with null arrays and is no failure.
  if (list->count > 0) {
    out->records = static_cast<ScanResultRecord*>(ZdAllocZero(ctx, (size_t)list->count * sizeof(ScanResultRecord)));
    out->innerNames =
        static_cast<ScanResultInnerName*>(ZdAllocZero(ctx, (size_t)list->count * sizeof(ScanResultInnerName)));
    if (!out->records || !out->innerNames) rc = -1;
  }
  if (rc == 0 && incomplete->count > 0) {
    out->incomplete = static_cast<ScanIncompleteRecord*>(
        ZdAllocZero(ctx, (size_t)incomplete->count * sizeof(ScanIncompleteRecord)));
    if (!out->incomplete) rc = -1;
  }
  if (rc != 0) {
    // Any of the three arrays may be missing here; Clear at the top made the unallocated ones
    // null.
    ServerScanResultsFree(out);
    ResultListFree(list);
    ScanIncompleteListFree(incomplete);
    return -1;
  }
  uint32_t i = 0;
  // The second condition keeps a chain longer than its count from running past the arrays.
  for (ScanResultNode* n = list->head; n && i < list->count; n = n->next, ++i) {
    ScanResultRecord& r = out->records[i];
    ZdStrNCopy(r.recordName, n->recordName ? n->recordName : "", sizeof r.recordName);
    ZdStrNCopy(r.detectionName, n->detectionName ? n->detectionName : "", sizeof r.detectionName);
    r.value5 = (int32_t)n->value5;
    r.value6 = (int32_t)n->value6;
    ZdStrNCopy(out->innerNames[i].innerName, n->innerName ? n->innerName : "", sizeof out->innerNames[i].innerName);
  }
  // Counts the nodes copied: a list that says 3 but links 2 nodes reports 2.
  out->count = i;
  for (uint32_t k = 0; k < incomplete->count; ++k) {
    ScanIncompleteRecord& r = out->incomplete[k];
    r.error = (int32_t)incomplete->items[k].error;
    ZdStrNCopy(r.innerName, incomplete->items[k].innerName, sizeof r.innerName);
  }
  out->incompleteCount = incomplete->count;
  ResultListFree(list);
  ScanIncompleteListFree(incomplete);
  return 0;
}

}  // namespace

int32_t ServerScanStream(EngineServer* server, EngineStream* stream, ServerScanResults* out) {
  ScanResultList list{0, nullptr, ResultListFree};
  ScanIncompleteList incomplete{nullptr, 0, 0};
  if (ScanStreamObject(ServerEngineScanner(server->engine), stream, SCAN_TYPE_CLEAN, &list, &incomplete) != 0) {
    // The driver leaves both lists empty on failure, so only the output needs setting.
    Clear(out);
    return -1;
  }
  return ToRecords(server->ctx, &list, &incomplete, out);
}

int32_t ServerScanFile(EngineServer* server, const char* utf7Name, int32_t scanType, int32_t contentType,
                       ServerScanResults* out) {
  ScanResultList list{0, nullptr, ResultListFree};
  ScanIncompleteList incomplete{nullptr, 0, 0};
  // ScanFile takes the content type before the scan type, the reverse of this function's
  // parameters; both are int32_t, so a swap would compile unnoticed.
  if (ScanFile(ServerEngineScanner(server->engine), utf7Name, contentType, scanType, &list, &incomplete) != 0) {
    Clear(out);
    return -1;
  }
  return ToRecords(server->ctx, &list, &incomplete, out);
}

void ServerScanResultsFree(ServerScanResults* results) {
  if (!results) return;
  ZdFree(results->records);
  ZdFree(results->innerNames);
  ZdFree(results->incomplete);
  Clear(results);
}
