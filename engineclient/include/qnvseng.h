// The engine adapter QNVSeng as its callers see it: the session, call-back types, records
// and export ordinals (bound at run time with GetProcAddressW).
#pragma once
#include <stdint.h>

#include "krtengine.h"

typedef struct QnvSession QnvSession;
typedef int (*QnvDetectionCallback)(void* user, QnvSession* session, const WCHAR* path, const WCHAR* text);

// The adapter's session. The current object and list are set only while the detection
// call-back runs (a caller may read the list's names there).
struct QnvSession {
  KrtSession* engine;
  QnvDetectionCallback onDetection;
  void* detectionUser;
  ScanObjectOps* currentObject;
  intptr_t reserved;
  KrtResultList* currentList;
  intptr_t unused[2];
};

// The detection call-back above gets the wide text "name.variant", or null when it could
// not be made.

// The engine rates every object's text for spam as well; that verdict (record name "SPAM",
// second value 2) is meant for message parts. True when a list holds nothing else: in a file
// such a list is no threat.
static inline int QnvListHoldsOnlySpamVerdicts(const KrtResultList* list) {
  if (!list || !list->head) return 0;
  for (const KrtResultNode* n = list->head; n; n = n->next) {
    const char* name = n->name;
    if (n->second != 2 || !name || name[0] != 'S' || name[1] != 'P' || name[2] != 'A' || name[3] != 'M' || name[4])
      return 0;
  }
  return 1;
}
// kind 0 with null: may the update start or go on; kind 1 with a QnvUpdateProgress.
typedef int (*QnvUpdateCallback)(void* user, int kind, void* data);

typedef struct QnvUpdateProgress {
  uint32_t hasTotal;
  uint32_t total;
  uint32_t done;
} QnvUpdateProgress;

typedef struct QnvVersion {
  uint32_t major;
  uint32_t minor;
  uint32_t reserved1;
  uint32_t reserved2;
} QnvVersion;

#define QNV_UPDATE_OK 0
#define QNV_UPDATE_FAILED 2

// Every export: X(ordinal, return type, name, parameters).
#define QNV_EXPORTS(X)                                                                           \
  X(100, QnvSession*, QnvOpen, (void))                                                           \
  X(101, int, QnvClose, (QnvSession * s))                                                        \
  X(102, KrtSession*, QnvSetFileCallback, (QnvSession * s, KrtPathCallback cb, void* user))      \
  X(103, KrtSession*, QnvSetDirCallback, (QnvSession * s, KrtPathCallback cb, void* user))       \
  X(104, KrtSession*, QnvSetDetectionCallback, (QnvSession * s, QnvDetectionCallback cb, void* user)) \
  X(105, int, QnvRunScanAll, (QnvSession * s, int depth))                                        \
  X(106, int, QnvRunScanDirectory, (QnvSession * s, const WCHAR* folder, int depth))             \
  X(107, int, QnvRunScanPath, (QnvSession * s, const WCHAR* path, int depth))                    \
  X(110, int, QnvGetVerdict, (QnvSession * s))                                                   \
  X(111, int, QnvGetActionCaps, (QnvSession * s))                                                \
  X(112, int, QnvCleanObject, (QnvSession * s))                                                  \
  X(113, int, QnvDeleteObject, (QnvSession * s))                                                 \
  X(114, int, QnvGetDataVersion, (QnvSession * s, QnvVersion * out))                             \
  X(115, int, QnvGetEngineVersion, (QnvSession * s, QnvVersion * out))                           \
  X(116, int, QnvRunScanObject, (QnvSession * s, ScanObjectOps * object, int depth, int readOnly)) \
  X(117, int, QnvRunUpdate, (QnvSession * s, QnvUpdateCallback cb, void* user))                  \
  X(118, KrtSession*, QnvSetErrorCallback, (QnvSession * s, KrtErrorCallback cb, void* user))    \
  X(119, KrtSession*, QnvSetUpdateErrorCallback, (QnvSession * s, KrtUpdateErrorCallback cb, void* user)) \
  X(120, int, QnvGetEngineInfo, (QnvSession * s, void* info))                                    \
  X(121, int, QnvRunScanBuffer, (QnvSession * s, void* data, uint32_t size))                     \
  X(122, int, QnvCleanBuffer, (QnvSession * s, void* data, uint32_t size))

#define QNV_DECLARE_TYPE(ord, ret, name, params) typedef ret(*QnvFn_##name) params;
QNV_EXPORTS(QNV_DECLARE_TYPE)
#undef QNV_DECLARE_TYPE

#define QNV_DECLARE_ORDINAL(ord, ret, name, params) QNV_ORD_##name = ord,
enum QnvOrdinal { QNV_EXPORTS(QNV_DECLARE_ORDINAL) };
#undef QNV_DECLARE_ORDINAL

// QNVSeng bound by ordinal: the module, then one slot per export.
typedef struct QnvApi {
  HMODULE module;
#define QNV_DECLARE_SLOT(ord, ret, name, params) QnvFn_##name name;
  QNV_EXPORTS(QNV_DECLARE_SLOT)
#undef QNV_DECLARE_SLOT
} QnvApi;

#define QNV_LIBRARY_NAME u"QNVSeng.dll"

// Loads QNVSeng by name and binds every export by ordinal; 0, or -1 (api cleared).
int QnvApiBind(QnvApi* api);
void QnvApiUnbind(QnvApi* api);
