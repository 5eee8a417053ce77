// The scanning seam of the request handlers, served by the scan driver.
#pragma once
#include <stdint.h>

#include "channel/protocol.h"
#include "base/zd_context.h"

struct EngineServer;
struct EngineStream;

// Detections of one scan, in result order, with where inside the object each was found,
// and the items it could not scan whole (error code and inner name, "" for the object
// itself); every array allocated with ZdAlloc.
struct ServerScanResults {
  ScanResultRecord* records;
  ScanResultInnerName* innerNames;  // count entries, like records
  uint32_t count;
  ScanIncompleteRecord* incomplete;
  uint32_t incompleteCount;
};

// Scans an object the client holds (request 1, scan type 2). 0 or -1 with the error.
int32_t ServerScanStream(EngineServer* server, EngineStream* stream, ServerScanResults* out);
// Scans a file by its absolute UTF-7 engine name (request 9). 0 or -1 with the error.
int32_t ServerScanFile(EngineServer* server, const char* utf7Name, int32_t scanType, int32_t contentType,
                       ServerScanResults* out);
void ServerScanResultsFree(ServerScanResults* results);
