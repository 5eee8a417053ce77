// The signature-database delta ("dru" item): its reader, which undoes the scramble and
// hands out checked operations, and the routine that applies it to krt.sdb.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "base/zd_context.h"
#include "store/sdb.h"

// Reads up to n bytes; the count, 0 at the end, -1 on failure.
typedef int32_t (*DeltaReadFn)(void* user, void* buffer, int32_t n);

// A byte source whose bytes are stored scrambled.
struct DeltaSource {
  DeltaReadFn read;
  void* user;
};
// A DeltaReadFn over a DeltaSource (user) that undoes the scramble byte on every byte read.
int32_t DescrambleReadCallback(void* user, void* buffer, int32_t n);

// One operation. data is valid until the next call.
struct SdbDeltaOp {
  uint32_t op;      // UPD_DELTA_OP_*
  uint32_t id;      // add, delete: the record id; delete range: the first id
  uint32_t lastId;  // delete range: the last id
  const uint8_t* data;
  uint32_t length;
};

struct SdbDelta {
  ZdContext* ctx;
  DeltaReadFn read;
  void* user;
  uint8_t* data;
  uint32_t capacity;
  int32_t ended;  // the end mark was read

  static SdbDelta* Create(ZdContext* ctx, DeltaReadFn read, void* user);
  // 1 with the next operation, 0 at the end mark, -1 with the error: ZD_E_DELTA_END (the
  // bytes end before the end mark or inside an operation), ZD_E_DELTA_OP, ZD_E_SDB_RANGE
  // (an add longer than one database write takes), or the signature index's refusal of an
  // add's record (no categories, a category above 63, too many or malformed patterns).
  static int32_t Next(SdbDelta* delta, SdbDeltaOp* op);
  static void Destroy(SdbDelta* delta);  // ignores null
};

// 0 when the signature index would take body as a record, else -1 with its error.
int32_t SdbDeltaCheckRecord(ZdContext* ctx, uint32_t id, const uint8_t* body, uint32_t length);

// Applies a delta to a database open for writing: adds and deletes whose ids lie in range
// (bounds inclusive; a range delete only when both ends do). 0, or -1 with the error; the
// operations applied before a failure stay (the caller commits).
int32_t SdbApplyDelta(ZdContext* ctx, SdbHandle* db, const SdbRange* range, DeltaReadFn read, void* user);
