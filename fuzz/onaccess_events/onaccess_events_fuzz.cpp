// Fuzz target of the on-access ring's drain. Input: consecutive 808-byte records (a short
// last one is padded with zeros) handed out by a stand-in event server. The rescan object
// must end with a whole, terminated path that fits, or none.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "onaccess/onaccess_drain.h"
#include "scan/scan_limits.h"
#include "scan/scan_manager.h"
#include "scan/scan_objects.h"

namespace {

struct Server : FSHookEventServer {
  const uint8_t* data;
  size_t size;
  size_t at;
};

int Next(FSHookEventServer* self, OnAccessEventRecord* out) {
  Server* s = static_cast<Server*>(self);
  if (s->at >= s->size) return 0;
  const size_t n = s->size - s->at < sizeof *out ? s->size - s->at : sizeof *out;
  memset(out, 0, sizeof *out);
  memcpy(out, s->data + s->at, n);
  s->at += n;
  return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Server server;
  server.GetNextEvent = &Next;
  server.GetEventHandle = nullptr;
  server.IsVolumeHooked = nullptr;
  server.data = data;
  server.size = size;
  server.at = 0;
  static ScanManager scans;  // no engine: every rescan is refused after its path is set
  AVFileScan rescan;
  DrainOnAccessRing(&server, &rescan, &scans, nullptr, data && size ? data[0] : 0);
  WCHAR path[kScanPathUnits];
  if (rescan.GetPath(path, kScanPathUnits)) {
    size_t n = 0;
    while (n < kScanPathUnits && path[n]) ++n;
    if (n >= kScanPathUnits) abort();
  }
  return 0;
}
