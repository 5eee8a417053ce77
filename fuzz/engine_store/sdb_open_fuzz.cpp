// Fuzzes krt.sdb as a whole file: open with its checks, the record walk, the index over the
// records and one pre-filter pass, then a delete and a write on the opened database.
#include <stddef.h>
#include <stdint.h>

#include "store/sdb.h"
#include "store/sig_index.h"
#include "store/sig_record.h"
#include "test_stream.h"

static int32_t ReadInput(void* user, uint64_t offset, void* buffer, uint32_t length) {
  const std::vector<uint8_t>* in = (const std::vector<uint8_t>*)user;
  if (offset > in->size() || length > in->size() - offset) return -1;
  memcpy(buffer, in->data() + offset, length);
  return (int32_t)length;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  ZdContext ctx{0};
  TestStream file;
  file.data.assign(data, data + size);
  SdbHandle* db = SdbOpen(&ctx, file.stream());
  if (!db) return 0;
  if (SdbSetMode(db, SDB_MODE_READ) == 0) {
    SdbEntry e;
    std::vector<uint8_t> body;
    for (int more = SdbFirst(db, &e); more == 1; more = SdbNext(db, &e)) {
      body.assign(e.size, 0);
      if (SdbRead(db, 0, body.data(), e.size) != (int32_t)e.size) continue;
      SigRecordInfo info;
      SigRecord::GetInfo(body.data(), e.size, &info);
    }
    SigIndex* index = SigIndex::Build(&ctx, db);
    if (index) {
      for (uint32_t category : {0u, 7u, 62u}) {
        SigMatcher* m = SigMatcher::Create(index, category);
        if (!m) continue;
        SigMatcher::Scan(m, file.data.size(), ReadInput, &file.data);
        const uint8_t* b;
        uint32_t len, key;
        for (int more = SigMatcher::FirstCandidate(m, &b, &len, &key); more == 1;
             more = SigMatcher::NextCandidate(m, &b, &len, &key)) {
        }
        SigMatcher::Destroy(m);
      }
      SigIndex::Destroy(index);
    }
    SdbClose(db);
  }
  // Changing a database that passed the open must keep every chain sound.
  if (SdbSetMode(db, SDB_MODE_WRITE) == 0) {
    SdbEntry e;
    if (SdbFirst(db, &e) == 1) SdbDeleteCurrent(db);
    if (SdbCreate(db, 0x5EED, nullptr) == 0) {
      static const uint8_t bytes[300] = {1};
      SdbWrite(db, 0, bytes, sizeof(bytes));
    }
    for (int more = SdbFirst(db, &e); more == 1; more = SdbNext(db, &e)) {
      if (SdbCheckChain(db, e.inode) != 0) __builtin_trap();
    }
    SdbClose(db);
  }
  SdbFree(db);
  return 0;
}
