// Placeholder of the quarantine store until the store itself lands: every operation fails, so
// a scan that asks for a quarantine copy reports that no copy was made.
#include "quarantine/quarantine_store.h"

int QuarantineCreate(QuarantineStore** store) {
  if (store) *store = nullptr;
  return -1;
}
int QuarantineOpen(QuarantineStore*, const WCHAR*) { return -1; }
void QuarantineDestroy(QuarantineStore*) {}
int QuarantineSetCallback(QuarantineStore*, QuarantineCallback, void*) { return -1; }
QuarantineItem* QuarantineAddFile(QuarantineStore*, const WCHAR*, const WCHAR*, int) { return nullptr; }
int QuarantineRemoveItem(QuarantineStore*, QuarantineItem*) { return -1; }
int QuarantineRemoveAll(QuarantineStore*) { return -1; }
int QuarantineEnumerate(QuarantineStore*, QuarantineVisitor, void*) { return -1; }
int QuarantineGetCount(QuarantineStore*) { return 0; }
int QuarantineSortByTime(QuarantineStore*) { return -1; }
int QuarantineLoad(QuarantineStore*) { return -1; }
void QuarantineItemAddRef(QuarantineItem*) {}
void QuarantineItemRelease(QuarantineItem*) {}
int QuarantineItemGetTime(QuarantineItem*, CmnTimeRecord*) { return -1; }
int QuarantineItemGetOriginalPath(QuarantineItem*, WCHAR*, int) { return -1; }
int64_t QuarantineItemGetFileSize(QuarantineItem*) { return -1; }
int QuarantineItemGetDetectionName(QuarantineItem*, WCHAR*, int) { return kQuarantineNullItem; }
int QuarantineItemGetExtra1(QuarantineItem*, WCHAR*, int) { return kQuarantineNullItem; }
int QuarantineItemGetExtra2(QuarantineItem*, WCHAR*, int) { return kQuarantineNullItem; }
int QuarantineItemGetStatus(QuarantineItem*, int*) { return kQuarantineNullItem; }
int QuarantineItemSetDatVersion(QuarantineItem*, const WCHAR*) { return kQuarantineNullItem; }
int QuarantineItemSetEngineVersion(QuarantineItem*, const WCHAR*) { return kQuarantineNullItem; }
int QuarantineItemSetResult(QuarantineItem*, int) { return kQuarantineNullItem; }
int QuarantineItemSetStatus(QuarantineItem*, int) { return kQuarantineNullItem; }
int QuarantineItemSetDetectionName(QuarantineItem*, const WCHAR*) { return kQuarantineNullItem; }
int QuarantineItemSetValue(QuarantineItem*, int) { return kQuarantineNullItem; }
int QuarantineItemSetExtra1(QuarantineItem*, const WCHAR*) { return kQuarantineNullItem; }
int QuarantineItemSetExtra2(QuarantineItem*, const WCHAR*) { return kQuarantineNullItem; }
int QuarantineItemRewriteTrailer(QuarantineItem*) { return -1; }
int QuarantineItemRestore(QuarantineItem*, const WCHAR*, int, const WCHAR*) { return kQuarantineNullItem; }
