// Draining the filter's event ring into history entries and rescans.
#include "onaccess/onaccess_drain.h"

#include <stdio.h>
#include <string.h>

#include <new>

#include "core/service_names.h"
#include "history/history_log.h"
#include "onaccess/onaccess_limits.h"
#include "qnzplat/device.h"
#include "scan/scan_manager.h"
#include "scan/scan_objects.h"

namespace {

// History codes of filter statuses; 0 writes nothing.
int StatusCode(uint32_t status) {
  // Any status without its own case yields 0, which makes OnStatus drop the record silently.
  switch (status) {
    case 0: return kHistoryOnAccessStatus0;
    case 1:
    case ON_ACCESS_STATUS_INIT_FAILED:
    case ON_ACCESS_STATUS_SETUP_FAILED: return kHistoryOnAccessStatusOther;
    case ON_ACCESS_STATUS_NOT_LOADED: return kHistoryOnAccessLoadFailed;
    case ON_ACCESS_STATUS_EXCEPTION: return kHistoryOnAccessException;
    default: return 0;
  }
}

// Zero-extends each byte, so only ASCII text comes out right. Longer text is cut to units - 1
// characters, and units must be at least 1 because the terminator is written in any case.
void Widen(WCHAR* out, size_t units, const char* text) {
  size_t i = 0;
  for (; i + 1 < units && text[i]; ++i) out[i] = (WCHAR)(unsigned char)text[i];
  out[i] = 0;
}

// Copies the bytes out because the payload is a plain byte array with no promised alignment.
uint32_t ReadU32(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, sizeof v);
  return v;
}

void OnRefused(const OnAccessEventRecord& record, AVFileScan* rescan, ScanManager* scans, HistoryLog* history,
               int autoAction) {
  // The ring is writable by any process: its name field is terminated here before use.
  WCHAR path[kOnAccessNameUnits];
  memcpy(path, record.payload, sizeof path);
  path[kOnAccessNameUnits - 1] = 0;
  // Written before the rescan checks, so a refusal is recorded even when no scan can be started.
  if (history) history->AddEntry(kHistoryCategoryOnAccess, kHistorySeverityWarning, kHistoryOnAccessDenied, path,
                                 nullptr, nullptr);
  if (!scans || !rescan) return;
  // A name the scan cannot hold whole is not scanned: a cut name could be another file.
  if (!rescan->SetPath(path)) {
    PlatDeviceLog(kServiceLogName, "on-access: refused file not rescanned, its name is too long");
    return;
  }
  // One rescan object serves every refused record, so path, action and mode are set again before
  // each start.
  rescan->SetAutoAction(autoAction);
  rescan->SetMode(0);
  scans->StartScan(rescan);  // a path already queued is refused by the queue
}

void OnStatus(const OnAccessEventRecord& record, HistoryLog* history) {
  const uint32_t status = ReadU32(record.payload);
  const uint32_t value = ReadU32(record.payload + 4);
  const int code = StatusCode(status);
  if (!code || !history) return;
  WCHAR text[16] = {0};
  // Only this status carries its value into the entry: 0xC0000005 becomes "0xc0000005", ten
  // characters. For the others text stays empty and null is passed instead.
  if (status == ON_ACCESS_STATUS_EXCEPTION) {
    char narrow[16];
    snprintf(narrow, sizeof narrow, "0x%08x", value);
    Widen(text, 16, narrow);
  }
  history->AddEntry(kHistoryCategoryOnAccess, kHistorySeverityFault, code, text[0] ? text : nullptr, nullptr, nullptr);
}

}  // namespace

void DrainOnAccessRing(FSHookEventServer* server, AVFileScan* rescan, ScanManager* scans, HistoryLog* history,
                       int autoAction) {
  if (!server || !server->GetNextEvent) return;
  OnAccessEventRecord* record = new (std::nothrow) OnAccessEventRecord;
  if (!record) return;
  uint64_t dropped = 0;
  for (int n = 0; n < kOnAccessDrainMax; ++n) {
    // Clearing on each pass keeps the previous record's payload and dropped count from being read
    // again; size has to be set afterwards because the clearing wipes it.
    memset(record, 0, sizeof *record);
    record->size = sizeof *record;
    // Any answer but 1 ends the drain, a failure just like an empty ring.
    if (server->GetNextEvent(server, record) != 1) break;
    // Added before the kind is looked at, so losses carried by a record of an unhandled kind still
    // count.
    dropped += record->dropped;
    if (record->kind == ON_ACCESS_KIND_REFUSED)
      OnRefused(*record, rescan, scans, history, autoAction);
    else if (record->kind == ON_ACCESS_KIND_STATUS)
      OnStatus(*record, history);
  }
  delete record;
  // Losses are summed over the whole drain: records carrying 3, 0 and 2 give one entry with the
  // text "5". The 24 units hold the longest 64-bit count, 20 digits.
  if (dropped && history) {
    char narrow[24];
    snprintf(narrow, sizeof narrow, "%llu", (unsigned long long)dropped);
    WCHAR text[24];
    Widen(text, 24, narrow);
    history->AddEntry(kHistoryCategoryOnAccess, kHistorySeverityWarning, kHistoryOnAccessEventsLost, text, nullptr,
                      nullptr);
  }
}

