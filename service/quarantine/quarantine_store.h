// The quarantine store: one hidden item file per quarantined file (the file's bytes under a
// one-byte scramble, then a trailer describing the item) in the quarantine folder, one
// in-memory item per item file, and one change call-back. Flat and handle-based: functions
// take the store or item first and answer 0 or a negative code. The store never deletes or
// moves the quarantined file itself; the caller does that after a successful add.
//
// Items are reference counted so a holder never meets a freed record: the store's list holds
// one reference, QuarantineAddFile hands the caller one more, and whoever keeps an item beyond
// the call that gave it takes its own with QuarantineItemAddRef. A removed item stays readable
// until its last reference is released; it is no longer in the list and its file is gone.
#pragma once
#include "oqnz_common.h"
#include "quarantine/quarantine_limits.h"

struct QuarantineStore;
struct QuarantineItem;

// Change call-back events.
enum QuarantineEvent {
  kQuarantineItemAdded = 0,
  kQuarantineItemRemoved = 1,
  kQuarantineItemChanged = 2,
  kQuarantineAllRemoved = 3,
};
// Masks of kQuarantineItemChanged.
enum {
  kQuarantineMaskResult = 1,
  kQuarantineMaskDetectionName = 128,
};

// Result codes beyond 0 / -1.
enum {
  kQuarantineRestoreBadSize = -196,
  kQuarantineRestoreCannotWrite = -198,
  kQuarantineRestoreExists = -199,
  kQuarantineNullItem = -200,
};

// Item status.
enum {
  kQuarantineStatusNone = 0,
  kQuarantineStatusInfected = 1,
  kQuarantineStatusClean = 2,
};

// Runs on the thread that made the change, with the store lock held.
typedef void (*QuarantineCallback)(int event, QuarantineItem* item, int mask, void* user);
// Non-zero ends the walk.
typedef int (*QuarantineVisitor)(QuarantineItem* item, void* user);

// The common library table the store calls (a program that bound the library passes its
// table; a tool linked with the static copy passes one filled from it). Without one the
// store binds the library itself on first use. The table must outlive every store.
void QuarantineSetCommonApi(const CmnApi* api);

int QuarantineCreate(QuarantineStore** store);
int QuarantineOpen(QuarantineStore* store, const WCHAR* folder);
void QuarantineDestroy(QuarantineStore* store);
int QuarantineSetCallback(QuarantineStore* store, QuarantineCallback callback, void* user);
// The new item with one reference for the caller (release it), or null. Nothing is left
// behind on failure: success means the whole body, the trailer and the truncate reached
// the item file and it was flushed. Null too when the change call-back removed the item
// again (no copy is kept then).
QuarantineItem* QuarantineAddFile(QuarantineStore* store, const WCHAR* path, const WCHAR* detectionName, int status);
int QuarantineRemoveItem(QuarantineStore* store, QuarantineItem* item);
// Items whose file cannot be deleted stay listed: event 3, then event 0 for each of them.
int QuarantineRemoveAll(QuarantineStore* store);
int QuarantineEnumerate(QuarantineStore* store, QuarantineVisitor visitor, void* user);
int QuarantineGetCount(QuarantineStore* store);
int QuarantineSortByTime(QuarantineStore* store);
int QuarantineLoad(QuarantineStore* store);

void QuarantineItemAddRef(QuarantineItem* item);
void QuarantineItemRelease(QuarantineItem* item);

int QuarantineItemGetTime(QuarantineItem* item, CmnTimeRecord* time);
int QuarantineItemGetOriginalPath(QuarantineItem* item, WCHAR* buffer, int chars);
int64_t QuarantineItemGetFileSize(QuarantineItem* item);
int QuarantineItemGetDetectionName(QuarantineItem* item, WCHAR* buffer, int chars);
int QuarantineItemGetExtra1(QuarantineItem* item, WCHAR* buffer, int chars);
int QuarantineItemGetExtra2(QuarantineItem* item, WCHAR* buffer, int chars);
int QuarantineItemGetStatus(QuarantineItem* item, int* status);
int QuarantineItemSetDatVersion(QuarantineItem* item, const WCHAR* version);
int QuarantineItemSetEngineVersion(QuarantineItem* item, const WCHAR* version);
int QuarantineItemSetResult(QuarantineItem* item, int result);
int QuarantineItemSetStatus(QuarantineItem* item, int status);
int QuarantineItemSetDetectionName(QuarantineItem* item, const WCHAR* name);
int QuarantineItemSetValue(QuarantineItem* item, int value);
int QuarantineItemSetExtra1(QuarantineItem* item, const WCHAR* text);
int QuarantineItemSetExtra2(QuarantineItem* item, const WCHAR* text);
int QuarantineItemRewriteTrailer(QuarantineItem* item);
// destination null: the original path (refused with -1 when the stored path was cut). The
// destination must be an absolute device path without "." or ".." parts. The bytes go to a
// temporary file in the destination's folder, which replaces the destination only once it
// is complete and flushed; on any failure the destination is left as it was.
// temporaryPath is accepted for compatibility and not used. 0, -1 or a restore code above.
int QuarantineItemRestore(QuarantineItem* item, const WCHAR* destination, int overwrite, const WCHAR* temporaryPath);

// Whether the item file still has its trailer at dataSize: 1, 0, or -200 for a null item.
int QuarantineHasTrailer(QuarantineItem* item);
// Reads an item file into a record that belongs to no store, with one reference for the
// caller; null when the file is not a readable item file.
QuarantineItem* QuarantineReadItemFile(const WCHAR* path);

// Every field of an item at once (texts cut to the buffers).
typedef struct QuarantineItemInfo {
  int result;
  int status;
  int extraValue;
  uint32_t dataSize;
  uint32_t attributes;
  CmnTimeRecord time;
  int pathCut;  // originalPath is shorter than the path the file came from
  WCHAR originalPath[CMN_PATH_MAX];
  WCHAR itemFilePath[CMN_PATH_MAX];
  WCHAR detectionName[CMN_PATH_MAX];
  WCHAR engineVersion[kQuarantineVersionUnits];
  WCHAR datVersion[kQuarantineVersionUnits];
  WCHAR extraText1[kQuarantineReadExtraMax + 1];
  WCHAR extraText2[kQuarantineReadExtraMax + 1];
} QuarantineItemInfo;
int QuarantineItemGetInfo(QuarantineItem* item, QuarantineItemInfo* info);
