// The signature-database delta: descrambling source, operation reader with record checks,
// and applying it to the database.
#include "update/sdb_delta.h"

#include <string.h>

#include "krt_constants.h"
#include "store/sig_index.h"
#include "support/byte_order.h"
#include "update/update_limits.h"

// Reads a stream of delta operations and applies them to the signature database. SdbApplyDelta
// pulls one operation at a time from SdbDelta::Next, which gathers its bytes through ReadAll from
// the read callback it was given; DescrambleReadCallback can serve as that callback, XORing the
// bytes another source delivers. An add reaches SdbApplyDelta only after SdbDeltaCheckRecord has
// filed it in a throwaway index. The operations share one data buffer, so an add must be written
// before Next is called again.
int32_t DescrambleReadCallback(void* user, void* buffer, int32_t n) {
  DeltaSource* source = static_cast<DeltaSource*>(user);
  int32_t got = source->read(source->user, buffer, n);
  uint8_t* p = static_cast<uint8_t*>(buffer);
  for (int32_t i = 0; i < got; ++i) p[i] ^= (uint8_t)KRT_SCRAMBLE_BYTE;
  return got;
}

namespace {

// 1 with all n bytes, 0 when the source ended before the first byte, -1 when it ended (or
// failed) after some of them.
int32_t ReadAll(SdbDelta* d, void* buffer, uint32_t n) {
  uint8_t* p = static_cast<uint8_t*>(buffer);
  uint32_t done = 0;
  // A source may deliver fewer bytes than asked, so reading goes on until n are there. With n = 4,
  // a read of 3 and then 0 leaves done at 3 and gives -1, while 0 on the first read gives 0. A
  // count above what was asked for is refused too, since done would pass n.
  while (done < n) {
    int32_t got = d->read(d->user, p + done, (int32_t)(n - done));
    if (got <= 0 || (uint32_t)got > n - done) return done == 0 && got == 0 ? 0 : -1;
    done += (uint32_t)got;
  }
  return 1;
}

int32_t Fail(SdbDelta* d, uint32_t code) {
  ZdSetError(d->ctx, code);
  return -1;
}

}  // namespace

SdbDelta* SdbDelta::Create(ZdContext* ctx, DeltaReadFn read, void* user) {
  SdbDelta* d = static_cast<SdbDelta*>(ZdAllocZero(ctx, sizeof(SdbDelta)));
  if (!d) return nullptr;
  d->ctx = ctx;
  d->read = read;
  d->user = user;
  d->data = static_cast<uint8_t*>(ZdAlloc(ctx, UPD_DELTA_BUFFER_FIRST));
  if (!d->data) {
    ZdFree(d);
    return nullptr;
  }
  d->capacity = UPD_DELTA_BUFFER_FIRST;
  return d;
}

void SdbDelta::Destroy(SdbDelta* d) {
  if (!d) return;
  ZdFree(d->data);
  ZdFree(d);
}

// Files the record alone in an empty index, so the verdict depends on this body and not on records
// already in the database.
int32_t SdbDeltaCheckRecord(ZdContext* ctx, uint32_t id, const uint8_t* body, uint32_t length) {
  // The index's own filing rules decide: a record it would refuse makes the whole index
  // fail to build, which would turn detection off until the next update.
  SigIndex* index = static_cast<SigIndex*>(ZdAllocZero(ctx, sizeof(SigIndex)));
  if (!index) return -1;
  index->ctx = ctx;
  int32_t rc = -1;
  SigIndexRecord* record = nullptr;
  if (HashTable::Init(ctx, &index->byKey, 1) != 0) goto done;
  for (uint32_t c = 0; c < SIG_CATEGORY_COUNT; ++c) {
    if (HashTable::Init(ctx, &index->plain[c], 1) != 0 || HashTable::Init(ctx, &index->patterned[c], 1) != 0)
      goto done;
  }
  record = static_cast<SigIndexRecord*>(ZdAllocZero(ctx, sizeof(SigIndexRecord)));
  if (!record) goto done;
  record->key = id;
  record->length = length;
  record->body = const_cast<uint8_t*>(body);
  // Until Insert succeeds the index does not know the record, so this path frees it here;
  // afterwards it is left to SigIndex::Destroy.
  if (!HashTable::Insert(&index->byKey, id, record, nullptr)) {
    ZdFree(record);
    goto done;
  }
  rc = SigIndex::AddRecord(index, record);
  record->body = nullptr;  // borrowed: Destroy must not free it
done:
  SigIndex::Destroy(index);
  return rc;
}

int32_t SdbDelta::Next(SdbDelta* d, SdbDeltaOp* op) {
  memset(op, 0, sizeof *op);
  if (d->ended) return 0;
  uint8_t head[3];
  int32_t got = ReadAll(d, head, 2);
  // Even an end exactly between two operations is an error, because only the end mark may finish a
  // delta.
  if (got <= 0) return Fail(d, ZD_E_DELTA_END);
  uint32_t length = LoadLe16(head);
  // The mark stands where a length would and has no operation byte after it, so it must be tested
  // before the third byte is read.
  if (length == UPD_DELTA_END) {
    d->ended = 1;
    return 0;
  }
  if (ReadAll(d, head + 2, 1) != 1) return Fail(d, ZD_E_DELTA_END);
  op->op = head[2];
  uint8_t ids[8];
  switch (op->op) {
    case UPD_DELTA_OP_ADD:
      // One database write takes at most SDB_MAX_IO_OFFSET bytes; a longer record would be
      // cut short, not refused.
      if (length > SDB_MAX_IO_OFFSET) return Fail(d, ZD_E_SDB_RANGE);
      if (ReadAll(d, ids, 4) != 1) return Fail(d, ZD_E_DELTA_END);
      op->id = LoadLe32(ids);
      // The extra byte holds the terminating zero written below: a 300-byte record needs a
      // capacity of 301.
      if ((uint64_t)length + 1 > d->capacity) {
        uint8_t* grown = static_cast<uint8_t*>(ZdAlloc(d->ctx, (size_t)length + 1));
        if (!grown) return -1;
        // The old bytes belong to the previous operation, so nothing is copied over.
        ZdFree(d->data);
        d->data = grown;
        d->capacity = length + 1;
      }
      if (length && ReadAll(d, d->data, length) != 1) return Fail(d, ZD_E_DELTA_END);
      d->data[length] = 0;
      op->data = d->data;
      op->length = length;
      return SdbDeltaCheckRecord(d->ctx, op->id, d->data, length) == 0 ? 1 : -1;
    case UPD_DELTA_OP_DELETE:
      if (ReadAll(d, ids, 4) != 1) return Fail(d, ZD_E_DELTA_END);
      op->id = LoadLe32(ids);
      return 1;
    case UPD_DELTA_OP_DELETE_RANGE:
      if (ReadAll(d, ids, 8) != 1) return Fail(d, ZD_E_DELTA_END);
      op->id = LoadLe32(ids);
      op->lastId = LoadLe32(ids + 4);
      return 1;
    default:
      return Fail(d, ZD_E_DELTA_OP);
  }
}

namespace {

int InRange(const SdbRange* r, uint32_t id) { return id >= r->low && id <= r->high; }

}  // namespace

int32_t SdbApplyDelta(ZdContext* ctx, SdbHandle* db, const SdbRange* range, DeltaReadFn read, void* user) {
  SdbDelta* d = SdbDelta::Create(ctx, read, user);
  if (!d) return -1;
  int32_t rc = -1;
  for (;;) {
    SdbDeltaOp op;
    int32_t more = SdbDelta::Next(d, &op);
    if (more < 0) goto done;
    if (more == 0) break;
    if (op.op == UPD_DELTA_OP_ADD) {
      // Next has already checked the record, so a malformed add stops the delta even when its id
      // is out of range.
      if (!InRange(range, op.id)) continue;
      uint32_t inode = 0;
      if (SdbCreate(db, op.id, &inode) != 0 || SdbWrite(db, 0, op.data, op.length) != (int32_t)op.length) {
        // The clean-up calls may set errors of their own, so the first one is saved and put back.
        // The delete keeps a partly written record from staying in the database.
        uint32_t kept = ZdGetError(ctx);
        if (SdbFind(db, op.id) == 0) SdbDeleteCurrent(db);
        ZdSetError(ctx, kept);
        goto done;
      }
    } else if (op.op == UPD_DELTA_OP_DELETE) {
      // An id that is not found is passed over, not treated as a failure.
      if (InRange(range, op.id) && SdbFind(db, op.id) == 0 && SdbDeleteCurrent(db) != 0) goto done;
    } else {
      // A span is not clipped: with a range of 100 to 200, deleting 150 to 250 removes nothing.
      if (!InRange(range, op.id) || !InRange(range, op.lastId)) continue;
      SdbRange r{op.id, op.lastId};
      if (SdbDeleteRange(db, &r) < 0) goto done;
    }
  }
  rc = 0;
done:
  SdbDelta::Destroy(d);
  return rc;
}
