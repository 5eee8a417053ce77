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

// The stream a scan object's OpenStream hands out over the file's bytes (mode 2 write,
// 3 read and write, any other read). Every operation takes the stream first.
#define FSD_STREAM_WRITE 2
#define FSD_STREAM_READ_WRITE 3
#define FSD_SEEK_CURRENT 1
#define FSD_SEEK_END 2
typedef struct FsdStreamOps FsdStreamOps;
struct FsdStreamOps {
  uint32_t (*Read)(FsdStreamOps* self, void* buffer, uint32_t n);        // bytes read; 0 at the end or on error
  uint32_t (*Write)(FsdStreamOps* self, const void* data, uint32_t n);  // bytes written; 0 on error
  int64_t (*Tell)(FsdStreamOps* self);                                   // position, negative on error
  int (*Seek)(FsdStreamOps* self, int64_t offset, int origin);           // 0, or -1 while in error
  int (*IsEof)(FsdStreamOps* self);
  int (*HasError)(FsdStreamOps* self);
  int (*SetSize)(FsdStreamOps* self, int64_t length);                    // 0 or -1
  int (*Reopen)(FsdStreamOps* self, int mode);                           // 0 or -1
  int (*Sync)(FsdStreamOps* self, int flag);                             // 2 when asked or broken, else 0
  void (*Close)(FsdStreamOps* self);
  void (*Destroy)(FsdStreamOps* self);
};

#define OQNZFSD_LIBRARY_NAME u"OQNZFSD.dll"
