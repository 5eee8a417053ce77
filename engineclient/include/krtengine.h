// The engine client krtengine as its callers see it: records, call-back types, result
// codes and the ordinals of its exports (bound at run time with GetProcAddressW).
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "qnzplat/platform.h"
#include "krtengine_limits.h"

// Answers of the scan, clean and delete functions and of the caller's call-backs.
enum KrtResultCode : int {
  KRT_RESULT_CLEAN = -1,  // clean, done, go on
  KRT_RESULT_ABORT = -2,  // the walk ends
  KRT_RESULT_SKIP = -3,   // skip this file (per-file call-back only)
  KRT_RESULT_ERROR = -4,  // no session, no memory, not cleaned or not deleted
};

#define KRT_VERDICT_INFECTED 3
#define KRT_VERDICT_CLEAN 5
#define KRT_ACTION_CAPS 2

// Scan kinds: they steer only the clean-name cache.
#define KRT_KIND_WALK 0      // an entry met by a folder walk
#define KRT_KIND_EXPLICIT 1  // an explicit scan or a file that was written
#define KRT_KIND_READONLY 2  // a file opened for reading only

// fScanVolume modes.
#define KRT_VOLUME_NO_CARDS 0
#define KRT_VOLUME_CARDS_ONLY 1
#define KRT_VOLUME_ALL 2

typedef struct KrtSession KrtSession;

typedef struct KrtResultNode {
  struct KrtResultNode* next;
  char* name;     // first text of the wire record
  char* variant;  // second text
  int32_t second; // the record's second 32-bit value
  int32_t first;  // the record's first 32-bit value
  char* innerName; // where inside the scanned object ("a.zip/e.com" style, "" for the
                   // object itself); null when the reply names no places
} KrtResultNode;

typedef struct KrtResultList {
  int32_t count;
  KrtResultNode* head;  // the last record of the reply comes first
  void (*freeList)(struct KrtResultList* list);  // null while never filled
} KrtResultList;

// A wide path (a folder's ends with a backslash) and its file attributes.
typedef struct PathRecord {
  WCHAR path[KRT_PATH_UNITS];
  uint32_t attributes;
} PathRecord;

// The seven operations at the start of every scan object; the object's data follows.
typedef struct ScanObjectOps ScanObjectOps;
struct ScanObjectOps {
  const WCHAR* (*GetName)(ScanObjectOps* object, int flag);  // flag 0: full path, else null
  int (*Query)(ScanObjectOps* object, int flag);
  int (*Reserved)(ScanObjectOps* object);
  void* (*OpenStream)(ScanObjectOps* object, int mode);
  int (*Delete)(ScanObjectOps* object);
  int (*Rename)(ScanObjectOps* object, const WCHAR* newName);
  intptr_t (*Pass)(intptr_t value);
};

// A folder being walked: the search and the folder path with its trailing backslash.
typedef struct KrtDirEnum {
  HANDLE find;  // null before the first step
  int finished;
  WCHAR folder[KRT_PATH_UNITS];
} KrtDirEnum;

// Prepares a walk of folder (a trailing backslash is added when missing); -1 when the
// folder's path leaves no room for its entries.
static inline int KrtDirEnumOpen(KrtDirEnum* e, const WCHAR* folder) {
  e->find = nullptr;
  e->finished = 0;
  e->folder[0] = 0;
  if (!folder) return -1;
  size_t n = 0;
  while (n < KRT_PATH_UNITS && folder[n]) ++n;
  const bool slash = n > 0 && folder[n - 1] == u'\\';
  if (n + (slash ? 0 : 1) + 2 > KRT_PATH_UNITS) return -1;  // the search adds "*"
  for (size_t i = 0; i < n; ++i) e->folder[i] = folder[i];
  if (!slash) e->folder[n++] = u'\\';
  e->folder[n] = 0;
  return 0;
}

static inline void KrtDirEnumClose(KrtDirEnum* e) {
  if (e && e->find && e->find != INVALID_HANDLE_VALUE) FindClose(e->find);
  if (e) e->find = nullptr;
}

typedef int (*KrtDetectionCallback)(void* user, KrtSession* session, ScanObjectOps* object, KrtResultList* list);
typedef int (*KrtPathCallback)(void* user, PathRecord* record);
typedef int (*KrtErrorCallback)(void* user, int32_t* code);
// What the scan-error call-back's code points at: the engine's error code, then the inner
// name (UTF-8) of an item of the scanned object that was not scanned whole ("" for the
// object itself), or null when the object could not be scanned at all. A file that could
// not be scanned has code 1 (the scan-error code) and engineCode the engine's reason (the
// reply's error word; 0 when no reply came); otherwise engineCode repeats code.
typedef struct KrtScanError {
  int32_t code;
  int32_t engineCode;
  const char* innerName;
} KrtScanError;
// kind 1 with null: may the update start or go on; kind 0 with {done, total}.
typedef int (*KrtUpdateProgressCallback)(void* user, int kind, int32_t* pair);
typedef void (*KrtUpdateErrorCallback)(void* user, int32_t* code);

// Export ordinals.
enum KrtOrdinal {
  KRT_ORD_Open = 1,
  KRT_ORD_ScanPath = 2,
  KRT_ORD_ScanDirectory = 3,
  KRT_ORD_ScanFile = 4,
  KRT_ORD_DeleteObject = 5,
  KRT_ORD_CleanObject = 6,
  KRT_ORD_GetActionCaps = 7,
  KRT_ORD_Close = 8,
  KRT_ORD_SetFileCallback = 9,
  KRT_ORD_SetDirCallback = 10,
  KRT_ORD_SetDetectionCallback = 11,
  KRT_ORD_GetDetectionVariant = 12,
  KRT_ORD_GetVerdict = 13,
  KRT_ORD_GetDetectionName = 14,
  KRT_ORD_GetVerENG = 15,
  KRT_ORD_GetVerKRT = 16,
  KRT_ORD_GetVerXLM = 17,
  KRT_ORD_GetVerSDB = 18,
  KRT_ORD_SetUpdateProgressCallback = 19,
  KRT_ORD_RunUpdate = 20,
  KRT_ORD_SetErrorCallback = 21,
  KRT_ORD_SetUpdateErrorCallback = 22,
  KRT_ORD_GetEngineInfo = 23,
  KRT_ORD_ScanBuffer = 24,
  KRT_ORD_LoadCardList = 25,
  KRT_ORD_CleanBuffer = 26,
  KRT_ORD_ResetScanVolume = 27,
};

// Every export: X(ordinal name, return type, name, parameters).
#define KRT_EXPORTS(X)                                                                          \
  X(Open, KrtSession*, KrtOpen, (void))                                                         \
  X(ScanPath, int, KrtScanPath, (KrtSession * s, PathRecord * record, int depth, int kind))     \
  X(ScanDirectory, int, KrtScanDirectory, (KrtSession * s, KrtDirEnum * dir, int depth))        \
  X(ScanFile, int, KrtScanFile, (KrtSession * s, PathRecord * record, int depth, int kind))     \
  X(DeleteObject, int, KrtDeleteObject, (KrtSession * s, ScanObjectOps * object))               \
  X(CleanObject, int, KrtCleanObject, (KrtSession * s, ScanObjectOps * object))                 \
  X(GetActionCaps, int, KrtGetActionCaps, (void* ignored))                                      \
  X(Close, void, KrtClose, (KrtSession * s))                                                    \
  X(SetFileCallback, KrtSession*, KrtSetFileCallback, (KrtSession * s, KrtPathCallback cb, void* user)) \
  X(SetDirCallback, KrtSession*, KrtSetDirCallback, (KrtSession * s, KrtPathCallback cb, void* user)) \
  X(SetDetectionCallback, KrtSession*, KrtSetDetectionCallback,                                 \
    (KrtSession * s, KrtDetectionCallback cb, void* user))                                      \
  X(GetDetectionVariant, const char*, KrtGetDetectionVariant, (KrtSession * s, KrtResultList * list)) \
  X(GetVerdict, int, KrtGetVerdict, (KrtSession * s, KrtResultList * list))                     \
  X(GetDetectionName, const char*, KrtGetDetectionName, (KrtSession * s, KrtResultList * list)) \
  X(GetVerENG, uint32_t, KrtGetVerENG, (KrtSession * s))                                        \
  X(GetVerKRT, uint32_t, KrtGetVerKRT, (KrtSession * s))                                        \
  X(GetVerXLM, uint32_t, KrtGetVerXLM, (KrtSession * s))                                        \
  X(GetVerSDB, uint32_t, KrtGetVerSDB, (KrtSession * s))                                        \
  X(SetUpdateProgressCallback, KrtSession*, KrtSetUpdateProgressCallback,                       \
    (KrtSession * s, KrtUpdateProgressCallback cb, void* user))                                 \
  X(RunUpdate, int, KrtRunUpdate, (KrtSession * s))                                             \
  X(SetErrorCallback, KrtSession*, KrtSetErrorCallback, (KrtSession * s, KrtErrorCallback cb, void* user)) \
  X(SetUpdateErrorCallback, KrtSession*, KrtSetUpdateErrorCallback,                             \
    (KrtSession * s, KrtUpdateErrorCallback cb, void* user))                                    \
  X(GetEngineInfo, int, KrtGetEngineInfo, (KrtSession * s, void* info))                         \
  X(ScanBuffer, int, KrtScanBuffer, (KrtSession * s, void* data, uint32_t size))                \
  X(LoadCardList, void, KrtLoadCardList, (void))                                                \
  X(CleanBuffer, int, KrtCleanBuffer, (KrtSession * s, void* data, uint32_t size))              \
  X(ResetScanVolume, int, KrtResetScanVolume, (void))

#define KRT_DECLARE_TYPE(ord, ret, name, params) typedef ret(*KrtFn_##name) params;
KRT_EXPORTS(KRT_DECLARE_TYPE)
#undef KRT_DECLARE_TYPE

// krtengine bound by ordinal: the module, then one slot per export.
typedef struct KrtApi {
  HMODULE module;
#define KRT_DECLARE_SLOT(ord, ret, name, params) KrtFn_##name name;
  KRT_EXPORTS(KRT_DECLARE_SLOT)
#undef KRT_DECLARE_SLOT
} KrtApi;

#define KRT_LIBRARY_NAME u"krtengine.dll"

// Loads krtengine by name and binds every export by ordinal; 0, or -1 (api cleared).
int KrtApiBind(KrtApi* api);
void KrtApiUnbind(KrtApi* api);
