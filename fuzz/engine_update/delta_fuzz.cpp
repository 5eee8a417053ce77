// Fuzzes the signature-database delta: the descrambling reader with its record checks, then
// the same bytes applied to a small database.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "store/sdb.h"
#include "test_stream.h"
#include "update/sdb_delta.h"

struct Input {
  const uint8_t* data;
  size_t size;
  size_t at;
};

static int32_t ReadInput(void* user, void* buffer, int32_t n) {
  Input* in = static_cast<Input*>(user);
  size_t take = in->size - in->at < (size_t)n ? in->size - in->at : (size_t)n;
  memcpy(buffer, in->data + in->at, take);
  in->at += take;
  return (int32_t)take;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  ZdContext ctx{0};
  Input in{data, size, 0};
  DeltaSource source{ReadInput, &in};
  SdbDelta* d = SdbDelta::Create(&ctx, DescrambleReadCallback, &source);
  if (!d) return 0;
  SdbDeltaOp op;
  for (int i = 0; i < 1000000 && SdbDelta::Next(d, &op) == 1; ++i) {
  }
  SdbDelta::Destroy(d);

  TestStream file;
  if (SdbFormat(&ctx, file.stream(), "f", 16384, 64, 64) != 0) return 0;
  SdbHandle* db = SdbOpen(&ctx, file.stream());
  if (!db) return 0;
  if (SdbSetMode(db, SDB_MODE_WRITE) == 0) {
    in.at = 0;
    SdbRange range{1, 0xFFFFFFFEu};
    SdbApplyDelta(&ctx, db, &range, DescrambleReadCallback, &source);
    SdbClose(db);
    SdbFree(db);
    // What the delta left must open again whole.
    SdbHandle* again = SdbOpen(&ctx, file.stream());
    if (!again) __builtin_trap();
    SdbFree(again);
  } else {
    SdbFree(db);
  }
  return 0;
}
