// OQNZFSD as its callers see it: the on-access event record, the event server interface
// that the protection service binds by name, and the shared epoch of the verdict caches.
#pragma once
#include <stdint.h>

#include "qnzplat/platform.h"

// One record of the shared event ring (808 bytes, little-endian as laid out here).
typedef struct OnAccessEventRecord {
  uint32_t size;        // always 808
  SYSTEMTIME time;      // UTC
  uint32_t dropped;     // events lost since the previous stored record
  uint32_t kind;        // 1 file refused, 2 filter status
  uint8_t payload[776]; // kind 1: UTF-16 name (388 units with its 0); kind 2: u32 status, u32 value
  uint32_t process;     // kind 1: id of the process that asked (0 for renames)
} OnAccessEventRecord;

#define ON_ACCESS_KIND_REFUSED 1u
#define ON_ACCESS_KIND_STATUS 2u

// Filter statuses of kind-2 records.
#define ON_ACCESS_STATUS_NOT_LOADED 2u   // engine libraries not loaded; value: last error
#define ON_ACCESS_STATUS_INIT_FAILED 3u  // common library's initialisation failed
#define ON_ACCESS_STATUS_SETUP_FAILED 4u // entry points, session or watcher not set up
#define ON_ACCESS_STATUS_EXCEPTION 5u    // an exception was raised during a scan

// The event server: its only content is its table of operations; each takes the object first.
typedef struct FSHookEventServer FSHookEventServer;
struct FSHookEventServer {
  int (*GetNextEvent)(FSHookEventServer* self, OnAccessEventRecord* out);
  HANDLE (*GetEventHandle)(FSHookEventServer* self);
  int (*IsVolumeHooked)(FSHookEventServer* self, const WCHAR* volume);
};

typedef FSHookEventServer* (*PFN_FSHGetServerInstance)(void);
typedef void (*PFN_FSHReleaseServerInstance)(FSHookEventServer* server);
// Called by whoever resets the clean-name cache: every volume's verdict cache is cleared
// before its next lookup.
typedef void (*PFN_FSHBumpVerdictEpoch)(void);

#define OQNZFSD_LIBRARY_NAME u"OQNZFSD.dll"
