// krtengine's sessions: open and close, call-back setters, gate events, buffer scans and
// cleans, deletes, updates and engine information.
#include "krt_session.h"

#include <stdlib.h>
#include <string.h>

#include <mutex>

namespace {

// Turns callers' requests into transport calls, and the replies into call-backs and result codes.
// KrtOpen builds a session around one transport and joins the process-wide gates; KrtClose undoes
// both. Scans and cleans pass through KrtRequestScanMemory or KrtRequestScanByName, which fill a
// result list that must be freed here. Items left unscanned stay in the transport only until its
// next request, so they have to be read before another one is sent.
std::mutex gGateLock;
HANDLE gScanGate = nullptr;
HANDLE gUpdateGate = nullptr;
int gGateUsers = 0;

void ListFree(KrtResultList* list) {
  if (list->freeList) list->freeList(list);
}

// Fetches the whole information record and reads one text field as decimal. Reading stops at the
// first non-digit, so "12.5" gives 12. A value over UINT32_MAX, such as 4294967296, gives 0, the
// same answer as a failed request.
uint32_t DecimalField(KrtSession* s, uint32_t fieldIndex) {
  uint8_t info[KRT_INFO_SIZE];
  memset(info, 0, sizeof info);
  if (!s || KrtCallGetInfo(s->transport, info) != 0) return 0;
  const char* text = reinterpret_cast<const char*>(info + KRT_INFO_MAKER_SIZE + fieldIndex * KRT_INFO_FIELD_SIZE);
  uint64_t v = 0;
  for (size_t i = 0; i < KRT_INFO_FIELD_SIZE && text[i] >= '0' && text[i] <= '9'; ++i) {
    v = v * 10 + (uint64_t)(text[i] - '0');
    if (v > UINT32_MAX) return 0;
  }
  return (uint32_t)v;
}

// Field order of the engine information after the maker.
enum { INFO_MODEL, INFO_SUBMODEL, INFO_SOFTVER, INFO_VERKRT, INFO_VERENG, INFO_VERXLM, INFO_VERSDB };

// Runs while the server waits for its answer, so a closed update gate holds the update here. A
// negative answer makes the transport reply with KRT_UPDATE_CANCELLED; without a call-back the 0
// lets the update go on.
int ProgressRelay(void* session, int kind, int32_t* pair) {
  auto* s = static_cast<KrtSession*>(session);
  KrtWaitUpdateGate();
  if (!s || !s->onProgress) return 0;
  return kind == 2 ? s->onProgress(s->progressUser, 0, pair) : s->onProgress(s->progressUser, 1, nullptr);
}

}  // namespace

// Must run before the session sends anything else, since every transport request starts by
// emptying the list. With r clean on entry, items answered CLEAN, ERROR, ABORT give ERROR and end
// at the third.
int KrtReportIncomplete(KrtSession* s, int r) {
  if (!s || !s->transport) return r;
  const uint32_t n = KrtTransportIncompleteCount(s->transport);
  if (n > 0 && !s->onScanError) return KRT_RESULT_ERROR;
  for (uint32_t i = 0; i < n; ++i) {
    const ScanIncompleteRecord* item = KrtTransportIncompleteAt(s->transport, i);
    // A request made from inside the call-back replaces the list, so an index below n may no
    // longer have an item.
    if (!item) break;
    // The record's name field always ends in a NUL (the transport checks the trailer).
    KrtScanError e = {item->error, item->error, item->innerName};
    const int a = s->onScanError(s->scanErrorUser, &e.code);
    if (a != KRT_RESULT_CLEAN && r == KRT_RESULT_CLEAN) r = a;
    if (a == KRT_RESULT_ABORT) break;
  }
  return r;
}

// The gate handles are process-wide and counted, so one session closing never takes them
// from another session of the same process.
void KrtGatesAcquire(void) {
  std::lock_guard<std::mutex> hold(gGateLock);
  if (gGateUsers++ == 0) {
    gScanGate = CreateEventW(nullptr, TRUE, FALSE, KRT_SCAN_GATE_NAME);
    gUpdateGate = CreateEventW(nullptr, TRUE, FALSE, KRT_UPDATE_GATE_NAME);
  }
  // Set for every new session, not just the first, so opening one also reopens a gate that was
  // reset.
  if (gScanGate) SetEvent(gScanGate);
  if (gUpdateGate) SetEvent(gUpdateGate);
}

void KrtGatesRelease(void) {
  std::lock_guard<std::mutex> hold(gGateLock);
  // With two sessions the first release leaves 1 and returns; the second reaches 0 and closes the
  // handles.
  if (gGateUsers == 0 || --gGateUsers > 0) return;
  if (gScanGate) CloseHandle(gScanGate);
  if (gUpdateGate) CloseHandle(gUpdateGate);
  gScanGate = nullptr;
  gUpdateGate = nullptr;
}

void KrtWaitScanGate(void) {
  HANDLE h = gScanGate;
  if (h) WaitForSingleObject(h, INFINITE);
}

void KrtWaitUpdateGate(void) {
  HANDLE h = gUpdateGate;
  if (h) WaitForSingleObject(h, INFINITE);
}

// Answers 9 also when the path cannot be encoded. The call is synchronous, so the encoded name can
// be freed straight after it.
int KrtRequestScanByName(KrtSession* s, const WCHAR* path, KrtResultList* list, int scanType) {
  if (!s || !s->transport || !list || !path) return 9;
  char* name = Utf7Encode(path, WStrLen(path));
  if (!name) return 9;
  const int r = KrtCallScanName(s->transport, name, KRT_CONTENT_TYPE, scanType, list);
  free(name);
  return r < 0 ? (int)KrtGetError(s->transport) : 0;
}

// obj and record can live on the stack because the transport serves the server's call-backs inside
// the call. requestedSize is written even when the request fails, but not on the early 9, so
// callers must preset it.
int KrtRequestScanMemory(KrtSession* s, void* data, uint32_t size, KrtResultList* list, int scanType,
                         int64_t* requestedSize) {
  if (!s || !s->transport || !list) return 9;
  MemObj obj;
  KrtStreamObject record;
  MemObjInit(&obj, &record, data, size, scanType);
  const int r = KrtCallScanStream(s->transport, &record, list);
  if (requestedSize) *requestedSize = obj.requestedSize;
  if (r < 0) return (int)KrtGetError(s->transport);
  return r;  // a non-zero status is an answer of its own
}

extern "C" {

KrtSession* KrtOpen(void) {
  KrtNameCacheOpen();
  auto* s = static_cast<KrtSession*>(calloc(1, sizeof(KrtSession)));
  if (!s) return nullptr;
  s->transport = KrtTransportOpen();
  if (!s->transport) {
    free(s);
    return nullptr;
  }
  s->view = KrtTransportShare(s->transport);
  // Taken last, so the failure paths above have no gate count to give back.
  KrtGatesAcquire();
  return s;
}

void KrtClose(KrtSession* s) {
  if (!s) return;
  // The view is the transport itself and its release does nothing; the close below frees it.
  KrtTransportRelease(s->view);
  KrtTransportClose(s->transport);
  free(s);
  KrtGatesRelease();
}

KrtSession* KrtSetFileCallback(KrtSession* s, KrtPathCallback cb, void* user) {
  // The comma keeps both assignments under the null check, so call-back and user pointer change
  // together.
  if (s) s->onFile = cb, s->fileUser = user;
  return s;
}
KrtSession* KrtSetDirCallback(KrtSession* s, KrtPathCallback cb, void* user) {
  if (s) s->onFolder = cb, s->folderUser = user;
  return s;
}
KrtSession* KrtSetDetectionCallback(KrtSession* s, KrtDetectionCallback cb, void* user) {
  if (s) s->onDetection = cb, s->detectionUser = user;
  return s;
}
KrtSession* KrtSetErrorCallback(KrtSession* s, KrtErrorCallback cb, void* user) {
  if (s) s->onScanError = cb, s->scanErrorUser = user;
  return s;
}
KrtSession* KrtSetUpdateProgressCallback(KrtSession* s, KrtUpdateProgressCallback cb, void* user) {
  if (s) s->onProgress = cb, s->progressUser = user;
  return s;
}
KrtSession* KrtSetUpdateErrorCallback(KrtSession* s, KrtUpdateErrorCallback cb, void* user) {
  if (s) s->onUpdateError = cb, s->updateErrorUser = user;
  return s;
}

int KrtGetActionCaps(void*) { return KRT_ACTION_CAPS; }

const char* KrtGetDetectionName(KrtSession* s, KrtResultList* list) {
  return s && list && list->head ? list->head->name : nullptr;
}
const char* KrtGetDetectionVariant(KrtSession* s, KrtResultList* list) {
  return s && list && list->head ? list->head->variant : nullptr;
}
int KrtGetVerdict(KrtSession* s, KrtResultList* list) {
  return s && list && list->count > 0 ? KRT_VERDICT_INFECTED : KRT_VERDICT_CLEAN;
}

// Each of these four getters sends its own request, which also empties the transport's list of
// unscanned items.
uint32_t KrtGetVerENG(KrtSession* s) { return DecimalField(s, INFO_VERENG); }
uint32_t KrtGetVerKRT(KrtSession* s) { return DecimalField(s, INFO_VERKRT); }
uint32_t KrtGetVerXLM(KrtSession* s) { return DecimalField(s, INFO_VERXLM); }
uint32_t KrtGetVerSDB(KrtSession* s) { return DecimalField(s, INFO_VERSDB); }

// info needs room for all KRT_INFO_SIZE bytes, not just the four cleared here. Answers 1 for
// success, where the transport uses 0.
int KrtGetEngineInfo(KrtSession* s, void* info) {
  if (!s || !info) return 0;
  memset(info, 0, 4);
  return KrtCallGetInfo(s->transport, static_cast<uint8_t*>(info)) == 0 ? 1 : 0;
}

// Blocks until the update ends, so the handler can sit on the stack. The error call-back cannot
// change the -1 returned.
int KrtRunUpdate(KrtSession* s) {
  if (!s) return -1;
  KrtWaitUpdateGate();
  KrtProgressHandler handler = {ProgressRelay, s};
  if (KrtCallUpdate(s->transport, &handler) >= 0) return 0;
  int32_t code = (int32_t)KrtGetError(s->transport);
  if (s->onUpdateError) s->onUpdateError(s->updateErrorUser, &code);
  return -1;
}

int KrtScanBuffer(KrtSession* s, void* data, uint32_t size) {
  if (!s) return KRT_RESULT_ERROR;
  KrtResultList list = {0, nullptr, nullptr};
  const int code = KrtRequestScanMemory(s, data, size, &list, KRT_SCAN_TYPE_SCAN, nullptr);
  // A buffer's failure hands over the transport's error as the code itself.
  KrtScanError failed = {code, code, nullptr};
  int r = KRT_RESULT_CLEAN;
  if (failed.code != 0) {
    if (s->onScanError) r = s->onScanError(s->scanErrorUser, &failed.code);
  } else {
    // Detections are reported before unscanned items. The object is null because a buffer has no
    // file to name.
    if (list.count > 0 && s->onDetection) r = s->onDetection(s->detectionUser, s, nullptr, &list);
    r = KrtReportIncomplete(s, r);
  }
  ListFree(&list);
  return r;
}

int KrtCleanBuffer(KrtSession* s, void* data, uint32_t size) {
  if (!s) return KRT_RESULT_ERROR;
  KrtResultList list = {0, nullptr, nullptr};
  // -1 means no other length was asked for. With size 1000, a request for 900 ends in
  // KRT_RESULT_ERROR, while -1 or 1000 leaves r alone.
  int64_t requested = -1;
  const int code = KrtRequestScanMemory(s, data, size, &list, KRT_SCAN_TYPE_CLEAN, &requested);
  // What was not scanned whole is not known to be clean.
  int r = code == 0 && list.count == 0 && KrtTransportIncompleteCount(s->transport) == 0 ? KRT_RESULT_CLEAN
                                                                                          : KRT_RESULT_ERROR;
  // A clean that wanted another length cannot be carried out on a buffer of fixed size.
  if (requested >= 0 && requested != (int64_t)size) r = KRT_RESULT_ERROR;
  ListFree(&list);
  return r;
}

int KrtDeleteObject(KrtSession* s, ScanObjectOps* object) {
  if (!s || !object || !object->GetName) return KRT_RESULT_ERROR;
  const WCHAR* path = object->GetName(object, 0);
  if (!path) return KRT_RESULT_ERROR;
  if (DeleteFileW(path)) return KRT_RESULT_CLEAN;
  const DWORD attributes = GetFileAttributesW(path);
  // INVALID_FILE_ATTRIBUTES has all bits set, so it must be ruled out before the read-only bit
  // means anything.
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_READONLY)) return KRT_RESULT_ERROR;
  SetFileAttributesW(path, FILE_ATTRIBUTE_NORMAL);
  return DeleteFileW(path) ? KRT_RESULT_CLEAN : KRT_RESULT_ERROR;
}

int KrtCleanObject(KrtSession* s, ScanObjectOps* object) {
  if (!s || !object || !object->GetName) return KRT_RESULT_ERROR;
  const WCHAR* path = object->GetName(object, 0);
  if (!path) return KRT_RESULT_ERROR;
  KrtResultList list = {0, nullptr, nullptr};
  const int code = KrtRequestScanByName(s, path, &list, KRT_SCAN_TYPE_CLEAN);
  // The count is read right after the clean, while the transport still holds that reply's items.
  const int r = code == 0 && list.count == 0 && KrtTransportIncompleteCount(s->transport) == 0 ? KRT_RESULT_CLEAN
                                                                                                : KRT_RESULT_ERROR;
  ListFree(&list);
  return r;
}

}  // extern "C"
