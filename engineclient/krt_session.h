// krtengine's session record and the process-wide values its exports share.
#pragma once
#include "krt_transport.h"
#include "krtengine.h"
#include "name_cache.h"

struct KrtSession {
  intptr_t reserved;
  KrtTransport* transport;
  KrtTransport* view;
  KrtDetectionCallback onDetection;
  void* detectionUser;
  KrtPathCallback onFile;
  void* fileUser;
  KrtPathCallback onFolder;
  void* folderUser;
  KrtErrorCallback onScanError;
  void* scanErrorUser;
  KrtUpdateProgressCallback onProgress;
  void* progressUser;
  KrtUpdateErrorCallback onUpdateError;
  void* updateErrorUser;
};

// The library's clean-name cache client, opened at load (or at the first session when the
// process had no device yet).
NameCacheClient* KrtNameCache(void);
void KrtNameCacheOpen(void);
void KrtNameCacheClose(void);
// Registry DWORD under the product key; false when missing.
bool KrtReadProductDword(const WCHAR* name, uint32_t* value);
bool KrtWriteProductDword(const WCHAR* name, uint32_t value);
// Storage-card list and scan-volume mode.
int KrtScanVolumeMode(void);
bool KrtPathOnCard(const WCHAR* path);
void KrtFreeCardList(void);
// Process-wide gate events, shared by every session of the process.
void KrtGatesAcquire(void);
void KrtGatesRelease(void);
void KrtWaitScanGate(void);
void KrtWaitUpdateGate(void);
// The transport's requests on a session: 0, 9 (no session, transport or list) or the error.
// Passes each item of the last scan reply that was not scanned whole (kept by the
// transport) to the scan-error call-back as a KrtScanError, after the detection call-back of
// the same object. Answers r, or the first answer of the call-back other than
// KRT_RESULT_CLEAN (KRT_RESULT_ABORT ends the reports); without a call-back KRT_RESULT_ERROR
// when there is any item.
int KrtReportIncomplete(KrtSession* s, int r);

int KrtRequestScanByName(KrtSession* s, const WCHAR* path, KrtResultList* list, int scanType);
int KrtRequestScanMemory(KrtSession* s, void* data, uint32_t size, KrtResultList* list, int scanType,
                         int64_t* requestedSize);

// The exports, declared once for the table and for the library's own callers.
extern "C" {
#define KRT_DECLARE_EXPORT(ord, ret, name, params) ret name params;
KRT_EXPORTS(KRT_DECLARE_EXPORT)
#undef KRT_DECLARE_EXPORT
}
