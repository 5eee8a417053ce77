// Fuzzes one signature record body: the item walk, the reported info, and indexing it; the
// pre-filter over the record as an object, read whole and fed in pieces, must agree.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <memory>
#include <vector>

#include "store/sig_index.h"
#include "store/sig_record.h"
#include "store_fixtures.h"

// Collects the candidates' keys in the order the matcher gives them, so comparing two results also
// catches a changed order or a repeated key. Any answer other than 1 ends the walk.
static std::vector<uint32_t> CandidateKeys(SigMatcher* m) {
  std::vector<uint32_t> keys;
  const uint8_t* body;
  uint32_t length, key;
  for (int more = SigMatcher::FirstCandidate(m, &body, &length, &key); more == 1;
       more = SigMatcher::NextCandidate(m, &body, &length, &key))
    keys.push_back(key);
  return keys;
}

// Answers a range only when it lies wholly inside the record, never a shortened one. Testing the
// offset first and then subtracting keeps offset plus length from wrapping.
static int32_t ReadInput(void* user, uint64_t offset, void* buffer, uint32_t length) {
  const Bytes* in = (const Bytes*)user;
  if (offset > in->size() || length > in->size() - offset) return -1;
  memcpy(buffer, in->data() + offset, length);
  return (int32_t)length;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > SDB_MAX_RECORD_END) return 0;
  // The exact size, so a walk past the body is caught.
  std::unique_ptr<uint8_t[]> body(new uint8_t[size ? size : 1]);
  if (size) memcpy(body.get(), data, size);
  SigTlv walk;
  SigTlvItem item;
  for (int more = SigTlv::First(&walk, body.get(), (uint32_t)size, &item); more; more = SigTlv::Next(&walk, &item)) {
    // An item takes four bytes beyond its length: offset 10 with length 6 needs a size of at least
    // 20. The sum is 64-bit so it cannot wrap.
    if ((uint64_t)item.offset + 4 + item.length > size) __builtin_trap();
    SigPatternItem p;
    if (item.type == SIG_ITEM_PATTERN && SigRecord::ParsePattern(&item, &p) == 0 &&
        p.bytes + p.length > body.get() + size)
      __builtin_trap();
  }
  SigRecordInfo info;
  // The result is ignored on purpose of the check below: name and category count must be in bounds
  // even for a body GetInfo refuses.
  SigRecord::GetInfo(body.get(), (uint32_t)size, &info);
  if (info.name[SIG_NAME_FIELD - 1] != 0 || info.categoryCount > SIG_CATEGORY_COUNT) __builtin_trap();

  ZdContext ctx{0};
  TestStream file;
  Bytes record(data, data + size);
  SdbHandle* db = MakeDb(&ctx, file, {{1, record}, {2, Body({{7}, "plain", {}})}});
  if (!db) return 0;
  SigIndex* index = SigIndex::Build(&ctx, db);
  if (index) {
    for (uint32_t category = 0; category < SIG_CATEGORY_COUNT; category += 7) {
      SigMatcher* m = SigMatcher::Create(index, category);
      if (!m) continue;
      const bool scanned = SigMatcher::Scan(m, record.size(), ReadInput, &record) == 0;
      const std::vector<uint32_t> keys = CandidateKeys(m);
      // Copied now because the matcher is destroyed before the fed one is compared with it.
      const uint64_t at = m->at;
      SigMatcher::Destroy(m);
      SigMatcher* fed = scanned ? SigMatcher::Create(index, category) : nullptr;
      if (fed && SigMatcher::FeedBegin(fed, record.size()) == 0) {
        // Pieces are 1 to 97 bytes: a first byte of 100 gives 4, so a 10-byte record is fed as 4,
        // 4 and 2.
        const size_t piece = 1 + (size ? data[0] % 97u : 0);
        for (size_t i = 0; i < record.size(); i += piece)
          SigMatcher::Feed(fed, record.data() + i, (uint32_t)(record.size() - i < piece ? record.size() - i : piece));
        if (SigMatcher::FeedEnd(fed) != 0 || CandidateKeys(fed) != keys || fed->at != at) __builtin_trap();
      }
      SigMatcher::Destroy(fed);
    }
    SigIndex::Destroy(index);
  }
  SdbFree(db);
  return 0;
}
