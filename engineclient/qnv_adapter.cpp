// QNVSeng: wraps a krtengine session, turns detection lists into wide texts and update
// progress into records, scans every scan root, and forwards the remaining calls.
#include "qnvseng.h"

#include <string.h>

#include <mutex>

#include "oqnz_common.h"

namespace {

// Calls run through two function tables shared by the whole process: the first QnvOpen binds them
// and they stay bound until the library is unloaded. A session pairs an engine session with the
// caller's detection call-back and, while that call-back runs, the object and list being reported.
// QnvCleanObject and QnvDeleteObject act on that object, so they work only from inside the
// call-back. Path and folder scans build a temporary record or enumerator, hand it to the engine
// and free it before returning.
std::mutex gBindLock;
KrtApi gKrt;
CmnApi gCmn;
// True only while both tables are bound; a failed Bind leaves it false, so the next QnvOpen tries
// again.
bool gBound = false;

bool Bind() {
  std::lock_guard<std::mutex> hold(gBindLock);
  if (gBound) return true;
  if (KrtApiBind(&gKrt) != 0) return false;
  if (CmnApiBind(&gCmn) != 0) {
    // Gives the first table back, so that a retry starts with neither bound.
    KrtApiUnbind(&gKrt);
    return false;
  }
  gBound = true;
  return true;
}

__attribute__((destructor)) void QnvLibraryUnload() {
  if (!gBound) return;
  CmnApiUnbind(&gCmn);
  KrtApiUnbind(&gKrt);
  gBound = false;
}

// Carries two values through the engine's single user pointer; it lives on QnvRunUpdate's stack
// for one run.
struct UpdateRelayData {
  QnvUpdateCallback callback;
  void* user;
};

// Joins name and variant with a dot and passes the wide text on; the call-back's answer goes back
// to the engine. The text is freed on return, so a call-back that needs it longer must copy it.
int DetectionRelay(void* user, KrtSession* engine, ScanObjectOps* object, KrtResultList* list) {
  auto* s = static_cast<QnvSession*>(user);
  const WCHAR* path = object && object->GetName ? object->GetName(object, 0) : nullptr;
  // Set before the call-back runs, so that QnvGetVerdict, QnvCleanObject and QnvDeleteObject can
  // be called from within it.
  s->currentObject = object;
  s->reserved = 0;
  s->currentList = list;
  const char* name = gKrt.KrtGetDetectionName(engine, list);
  const char* variant = gKrt.KrtGetDetectionVariant(engine, list);
  if (!name) name = "";
  if (!variant) variant = "";
  const size_t a = strlen(name), b = strlen(variant);
  WCHAR* text = nullptr;
  // The two extra bytes are the dot and the terminator: lengths 3 and 2 take 7 bytes, with the dot
  // at 3, the variant at 4 and the zero at 6. If memory runs out the detection is still reported,
  // with a null text.
  if (char* joined = static_cast<char*>(gCmn.CmnAlloc(a + b + 2))) {
    memcpy(joined, name, a);
    joined[a] = '.';
    memcpy(joined + a + 1, variant, b);
    joined[a + b + 1] = 0;
    text = gCmn.CmnUtf8ToWideDup(joined);
    gCmn.CmnFree(joined);
  }
  const int r = s->onDetection ? s->onDetection(s->detectionUser, s, path, text) : KRT_RESULT_CLEAN;
  if (text) gCmn.CmnFree(text);
  // The object and the list die with the call-back; later calls must not reach them.
  s->currentObject = nullptr;
  s->currentList = nullptr;
  return r;
}

// Translates the engine's kinds: 1 becomes code 0 without a record, 0 becomes code 1 with one. Any
// other kind, or a missing pair, is answered with 0 and not passed on.
int UpdateRelay(void* user, int kind, int32_t* pair) {
  auto* d = static_cast<UpdateRelayData*>(user);
  if (!d || !d->callback) return 0;
  if (kind == 1) return d->callback(d->user, 0, nullptr);
  if (kind == 0 && pair) {
    // The pair is swapped, and the first field says whether its second number is non-zero: {30,
    // 120} becomes {1, 120, 30}, and {30, 0} becomes {0, 0, 30}.
    QnvUpdateProgress p = {pair[1] != 0 ? 1u : 0u, (uint32_t)pair[1], (uint32_t)pair[0]};
    return d->callback(d->user, 1, &p);
  }
  return 0;
}

// Path and attributes into a record; false when the path (with a folder's backslash) does
// not fit, since a cut path would name another file.
bool MakePathRecord(PathRecord* record, const WCHAR* path) {
  if (!path) return false;
  const size_t n = WStrLen(path);
  if (n + 1 > KRT_PATH_UNITS) return false;
  DWORD attributes = GetFileAttributesW(path);
  // A path whose attributes cannot be read is not refused here: it goes on as a plain file,
  // without a backslash.
  if (attributes == INVALID_FILE_ATTRIBUTES) attributes = 0;
  const bool addSlash = (attributes & FILE_ATTRIBUTE_DIRECTORY) && (n == 0 || path[n - 1] != u'\\');
  // Checked again because the backslash takes a unit: a path of KRT_PATH_UNITS - 1 units fits as a
  // file, but not as a folder that still needs one.
  if (n + (addSlash ? 1 : 0) + 1 > KRT_PATH_UNITS) return false;
  memcpy(record->path, path, n * sizeof(WCHAR));
  size_t end = n;
  if (addSlash) record->path[end++] = u'\\';
  record->path[end] = 0;
  record->attributes = attributes;
  return true;
}

}  // namespace

extern "C" {

// Null on any failure, with no session left behind. The zeroed session has no call-back and no
// current object.
QnvSession* QnvOpen(void) {
  if (!Bind()) return nullptr;
  auto* s = static_cast<QnvSession*>(gCmn.CmnAlloc(sizeof(QnvSession)));
  if (!s) return nullptr;
  memset(s, 0, sizeof *s);
  s->engine = gKrt.KrtOpen();
  if (!s->engine) {
    gCmn.CmnFree(s);
    return nullptr;
  }
  return s;
}

int QnvClose(QnvSession* s) {
  if (!s) return 0;
  // The engine goes first, since it may hold the session as DetectionRelay's user pointer.
  gKrt.KrtClose(s->engine);
  s->engine = nullptr;
  gCmn.CmnFree(s);
  return 0;
}

KrtSession* QnvSetFileCallback(QnvSession* s, KrtPathCallback cb, void* user) {
  return s ? gKrt.KrtSetFileCallback(s->engine, cb, user) : nullptr;
}
KrtSession* QnvSetDirCallback(QnvSession* s, KrtPathCallback cb, void* user) {
  return s ? gKrt.KrtSetDirCallback(s->engine, cb, user) : nullptr;
}
KrtSession* QnvSetDetectionCallback(QnvSession* s, QnvDetectionCallback cb, void* user) {
  if (!s) return nullptr;
  s->onDetection = cb;
  s->detectionUser = user;
  // The relay is installed even for a null cb; detections are then answered with KRT_RESULT_CLEAN.
  return gKrt.KrtSetDetectionCallback(s->engine, DetectionRelay, s);
}
KrtSession* QnvSetErrorCallback(QnvSession* s, KrtErrorCallback cb, void* user) {
  return s ? gKrt.KrtSetErrorCallback(s->engine, cb, user) : nullptr;
}
KrtSession* QnvSetUpdateErrorCallback(QnvSession* s, KrtUpdateErrorCallback cb, void* user) {
  return s ? gKrt.KrtSetUpdateErrorCallback(s->engine, cb, user) : nullptr;
}

int QnvRunScanDirectory(QnvSession* s, const WCHAR* folder, int depth) {
  if (!s) return KRT_RESULT_ERROR;
  KrtDirEnum* e = static_cast<KrtDirEnum*>(gCmn.CmnAlloc(sizeof(KrtDirEnum)));
  if (!e) return KRT_RESULT_ERROR;
  int r = KRT_RESULT_ERROR;
  if (KrtDirEnumOpen(e, folder) == 0) r = gKrt.KrtScanDirectory(s->engine, e, depth);
  KrtDirEnumClose(e);
  gCmn.CmnFree(e);
  return r;
}

// Scans the roots in turn until one gives anything but KRT_RESULT_CLEAN, and returns that result.
// No roots at all counts as clean, a negative count as an error.
int QnvRunScanAll(QnvSession* s, int depth) {
  if (!s) return KRT_RESULT_ERROR;
  gKrt.KrtLoadCardList();
  WCHAR* roots[QNV_SCAN_ROOT_MAX] = {};
  const int count = gCmn.CmnGetScanRoots(roots);
  int r = count < 0 ? KRT_RESULT_ERROR : KRT_RESULT_CLEAN;
  // The loop runs on after a stop because each root string must still be freed: if the second of
  // three ends the scan, the third is only released.
  for (int i = 0; i < count && i < QNV_SCAN_ROOT_MAX; ++i) {
    if (r == KRT_RESULT_CLEAN && roots[i] && gCmn.CmnIsScanRootUsable(roots[i]))
      r = QnvRunScanDirectory(s, roots[i], depth);
    if (roots[i]) gCmn.CmnFree(roots[i]);
  }
  gKrt.KrtResetScanVolume();
  return r;
}

// A null or overlong path gives KRT_RESULT_ERROR without reaching the engine.
int QnvRunScanPath(QnvSession* s, const WCHAR* path, int depth) {
  if (!s) return KRT_RESULT_ERROR;
  PathRecord* record = static_cast<PathRecord*>(gCmn.CmnAlloc(sizeof(PathRecord)));
  if (!record) return KRT_RESULT_ERROR;
  const int r = MakePathRecord(record, path) ? gKrt.KrtScanPath(s->engine, record, depth, KRT_KIND_EXPLICIT)
                                             : KRT_RESULT_ERROR;
  gCmn.CmnFree(record);
  return r;
}

// Only the object's name is used: the engine gets a path record, not the object itself.
int QnvRunScanObject(QnvSession* s, ScanObjectOps* object, int depth, int readOnly) {
  if (!s || !object || !object->GetName) return KRT_RESULT_ERROR;
  PathRecord* record = static_cast<PathRecord*>(gCmn.CmnAlloc(sizeof(PathRecord)));
  if (!record) return KRT_RESULT_ERROR;
  int r = KRT_RESULT_ERROR;
  if (MakePathRecord(record, object->GetName(object, 0))) {
    // An open never walks a folder's tree; only files are scanned here.
    r = (record->attributes & FILE_ATTRIBUTE_DIRECTORY)
            ? KRT_RESULT_CLEAN
            : gKrt.KrtScanPath(s->engine, record, depth, readOnly ? KRT_KIND_READONLY : KRT_KIND_EXPLICIT);
  }
  gCmn.CmnFree(record);
  return r;
}

int QnvGetVerdict(QnvSession* s) { return s ? gKrt.KrtGetVerdict(s->engine, s->currentList) : KRT_VERDICT_CLEAN; }
// Needs no session; before the tables are bound it answers with the built-in constant.
int QnvGetActionCaps(QnvSession*) { return gBound ? gKrt.KrtGetActionCaps(nullptr) : KRT_ACTION_CAPS; }
int QnvCleanObject(QnvSession* s) {
  return s && s->currentObject ? gKrt.KrtCleanObject(s->engine, s->currentObject) : KRT_RESULT_ERROR;
}
int QnvDeleteObject(QnvSession* s) {
  return s && s->currentObject ? gKrt.KrtDeleteObject(s->engine, s->currentObject) : KRT_RESULT_ERROR;
}

// Returns 0 even when an argument is null, and then leaves out untouched.
int QnvGetDataVersion(QnvSession* s, QnvVersion* out) {
  if (!s || !out) return 0;
  *out = QnvVersion{gKrt.KrtGetVerXLM(s->engine), gKrt.KrtGetVerSDB(s->engine), 0, 0};
  return 0;
}

int QnvGetEngineVersion(QnvSession* s, QnvVersion* out) {
  if (!s || !out) return 0;
  *out = QnvVersion{gKrt.KrtGetVerENG(s->engine), gKrt.KrtGetVerKRT(s->engine), 0, 0};
  return 0;
}

// The call-back is registered for this run only. Any non-zero engine result becomes
// QNV_UPDATE_FAILED.
int QnvRunUpdate(QnvSession* s, QnvUpdateCallback cb, void* user) {
  if (!s) return QNV_UPDATE_FAILED;
  UpdateRelayData data = {cb, user};
  gKrt.KrtSetUpdateProgressCallback(s->engine, UpdateRelay, &data);
  const int r = gKrt.KrtRunUpdate(s->engine);
  gKrt.KrtSetUpdateProgressCallback(s->engine, nullptr, nullptr);  // data lives on this stack only
  return r == 0 ? QNV_UPDATE_OK : QNV_UPDATE_FAILED;
}

int QnvGetEngineInfo(QnvSession* s, void* info) {
  return s && info ? gKrt.KrtGetEngineInfo(s->engine, info) : 0;
}

int QnvRunScanBuffer(QnvSession* s, void* data, uint32_t size) {
  return s ? gKrt.KrtScanBuffer(s->engine, data, size) : KRT_RESULT_ERROR;
}

int QnvCleanBuffer(QnvSession* s, void* data, uint32_t size) {
  return s ? gKrt.KrtCleanBuffer(s->engine, data, size) : KRT_RESULT_ERROR;
}

}  // extern "C"

namespace {
// Entries carry an ordinal and no name. QnvApiBind expands the same QNV_EXPORTS list, which keeps
// both sides on the same ordinals.
#define QNV_TABLE_ENTRY(ord, ret, name, params) {(WORD)ord, nullptr, reinterpret_cast<FARPROC>(&name)},
const PLAT_EXPORT kQnvExports[] = {QNV_EXPORTS(QNV_TABLE_ENTRY)};
#undef QNV_TABLE_ENTRY
}  // namespace

PLAT_DEFINE_EXPORT_TABLE(kQnvExports);
