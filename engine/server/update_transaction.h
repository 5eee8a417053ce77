// One update transaction: the engine files an update changes are written beside the live
// ones (UPDATE_STAGED_SUFFIX), then committed by marking krt.cfg and renaming them into
// place, so that a stop at any point leaves the old files or, after the roll-forward at the
// next start, the new ones.
#pragma once
#include <stdint.h>
#include "base/zd_context.h"

struct EngineState;
struct EngineStream;
struct IniStore;
struct SdbHandle;

struct UpdateTxn {
  EngineState* state;
  ZdContext* ctx;
  IniStore* work;         // what krt.cfg becomes, bound to the staged krt.cfg
  EngineStream* cfgNew;
  EngineStream* sdbNew;   // the staged database, once an item needs it
  SdbHandle* db;          // open for writing over sdbNew
  int32_t staged;         // ENGINE_FILE_* written so far
  int32_t writeFailed;    // a file write or database commit failed (NeedReset 2)
};

// Drops files staged by an earlier run and copies the live configuration. 0 or -1.
int32_t UpdateTxnBegin(UpdateTxn* txn, EngineState* state);
// The staged database in write mode, copied from krt.sdb at the first call; null on failure.
SdbHandle* UpdateTxnDatabase(UpdateTxn* txn);
// Writes length bytes read through read into the staged copy of an engine file ("krt.xlm",
// "krt.asd"), cut to that length. 0, or -1 (ZD_E_MODULE_REJECTED for a short body).
int32_t UpdateTxnWriteFile(UpdateTxn* txn, const char* name, int32_t flag,
                           int32_t (*read)(void* user, void* buffer, int32_t n), void* user, uint64_t length);
// Replaces the staged configuration by fresh (which the transaction now owns).
void UpdateTxnReplaceConfig(UpdateTxn* txn, IniStore* fresh);
// Writes the staged files, marks the commit in krt.cfg, renames the staged files into place
// and reloads the engine state from them. The caller holds the exclusive engine lock.
// 0, or -1 (before the mark: nothing changed; after it: the next start completes it).
int32_t UpdateTxnCommit(UpdateTxn* txn);
// Drops everything staged; the live files are as before. Ignores a transaction not begun.
void UpdateTxnAbort(UpdateTxn* txn);

// Test hook: when the engine environment value KRT_UPD_TEST_HOLD names stage, the update
// leaves the engine file krt.hold and waits there (bounded), so a test can stop kvorn at
// that point.
void UpdateTestHold(ZdContext* ctx, const char* stage);
