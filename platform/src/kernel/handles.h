// The per-process handle table shared by every kind of handle (kernel objects, files,
// searches, snapshots, modules). Internal to the platform library.
#pragma once
#include "qnzplat/types.h"

enum PlatHandleKind : DWORD {
  kHandleNone = 0,
  kHandleEvent,
  kHandleSemaphore,
  kHandleMutex,
  kHandleMapping,
  kHandleThread,
  kHandleProcess,
  kHandleSnapshot,
  kHandleModule,
  kHandleIcmp,
  kHandleFile,    // device files (file-system manager)
  kHandleSearch,  // file searches
  kHandleOther,
  kHandleRegKey,  // opened registry keys
  kHandleResModule,  // resource libraries loaded as data files
  kHandleUiObject,   // icons, cursors, fonts, device contexts of the window layer
};

// What a handle holds. close runs once, when the last handle value to it is closed;
// wait kinds answer through the kernel object layer.
struct PlatHandleObject {
  DWORD kind;
  void (*close)(PlatHandleObject* self);
  // Optional: a new handle value to the same object (DuplicateHandle). Null: not duplicable.
  PlatHandleObject* (*duplicate)(PlatHandleObject* self);
  int refs;  // managed by the table: one for the table, one per acquire in progress
};

// Registers obj under a fresh handle value (never null or INVALID_HANDLE_VALUE); null when
// the table is full (ERROR_TOO_MANY_OPEN_FILES): obj then holds one reference, which
// PlatHandleRelease gives back (running close).
HANDLE PlatHandleAlloc(PlatHandleObject* obj);
// The object behind h when its kind is `kind` (kHandleNone: any kind); null with
// ERROR_INVALID_HANDLE otherwise. The object stays valid until PlatHandleRelease.
PlatHandleObject* PlatHandleAcquire(HANDLE h, DWORD kind);
void PlatHandleRelease(PlatHandleObject* obj);
// Removes h from the table and closes its object once no call is using it; FALSE with
// ERROR_INVALID_HANDLE when h is not open (or of another kind when kind != kHandleNone).
BOOL PlatHandleClose(HANDLE h, DWORD kind);
