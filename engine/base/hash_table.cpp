// HashTable: an integer-keyed chained hash table with prime bucket counts, and the number
// helpers it sizes itself with.
#include "base/base_library.h"

// Maps 32-bit keys to caller-supplied values through singly linked chains, one per bucket, with
// the bucket index being the key modulo a prime. Insert puts new entries at the head of a chain
// and lets the table grow once it averages two entries per bucket. Growing relinks entries without
// moving them, so entry pointers stay valid, but it replaces the bucket array. An iterator holds
// the address of a link, so nothing may be inserted during a walk; removal goes through
// UnlinkCurrent.
int32_t IsPrime(uint32_t n) {
  // 0 and 1 are accepted too, which lets a table have a single bucket.
  if (n < 4) return 1;
  if (n % 2 == 0) return 0;
  // An odd composite has an odd factor no larger than its square root.
  for (uint64_t i = 3; i * i <= n; i += 2) {
    if (n % i == 0) return 0;
  }
  return 1;
}

uint32_t FloorLog2(uint64_t n) {
  uint32_t k = 0;
  while (n > 1) {
    n >>= 1;
    k++;
  }
  return k;
}

// The smallest number of at least from that IsPrime accepts; 0 past the 32-bit range.
static uint32_t PrimeFrom(uint64_t from) {
  for (uint64_t n = from; n <= 0xFFFFFFFFull; n++) {
    if (IsPrime(static_cast<uint32_t>(n))) return static_cast<uint32_t>(n);
  }
  return 0;
}

static HashEntry** NewBuckets(ZdContext* ctx, uint32_t n) {
  return static_cast<HashEntry**>(ZdAllocZero(ctx, static_cast<size_t>(n) * sizeof(HashEntry*)));
}

int32_t HashTable::Init(ZdContext* ctx, HashTable* table, uint32_t n) {
  table->ctx = ctx;
  table->count = 0;
  // Widened before adding, so the largest n cannot wrap to 0. A request for 10 gives 11 buckets,
  // one for 11 gives 13.
  table->buckets = PrimeFrom(static_cast<uint64_t>(n) + 1);
  table->bucket = table->buckets ? NewBuckets(ctx, table->buckets) : nullptr;
  if (!table->bucket) {
    table->buckets = 0;
    ZdSetError(ctx, ZD_E_NO_MEMORY);
    return -1;
  }
  return 0;
}

int32_t HashTable::Grow(HashTable* table) {
  // With 11 buckets and 22 entries the search starts at 45 and gives 47 buckets. Nothing in the
  // table changes until the new array exists.
  uint32_t n = PrimeFrom(2ull * table->count + 1);
  if (n == 0) return -1;
  HashEntry** fresh = NewBuckets(table->ctx, n);
  if (!fresh) return -1;
  for (uint32_t b = 0; b < table->buckets; b++) {
    HashEntry* e = table->bucket[b];
    while (e) {
      HashEntry* next = e->next;
      HashEntry** head = &fresh[e->key % n];
      // Pushing at the head reverses entries that share a key, so callers cannot rely on which
      // duplicate Lookup finds first.
      e->next = *head;
      *head = e;
      e = next;
    }
  }
  ZdFree(table->bucket);
  table->bucket = fresh;
  table->buckets = n;
  return 0;
}

HashEntry* HashTable::Lookup(const HashTable* table, uint32_t key) {
  if (table->buckets == 0) return nullptr;
  for (HashEntry* e = table->bucket[key % table->buckets]; e; e = e->next) {
    if (e->key == key) return e;
  }
  return nullptr;
}

HashEntry* HashTable::Insert(HashTable* table, uint32_t key, void* value, int32_t* unique) {
  if (table->buckets == 0) return nullptr;
  // On input a nonzero *unique forbids duplicates; a null pointer or 0 skips the search and allows
  // them. A found entry keeps its old value, and *unique becomes 0.
  if (unique && *unique) {
    HashEntry* found = Lookup(table, key);
    if (found) {
      *unique = 0;
      return found;
    }
  }
  // A failed growth leaves a valid, only slower, table.
  if (table->count >= 2ull * table->buckets) Grow(table);
  HashEntry* e = static_cast<HashEntry*>(ZdAlloc(table->ctx, sizeof(HashEntry)));
  if (!e) return nullptr;
  // Taken after the growth, which may have replaced the array and changed the key's bucket.
  HashEntry** head = &table->bucket[key % table->buckets];
  e->key = key;
  e->value = value;
  e->next = *head;
  *head = e;
  table->count++;
  if (unique) *unique = 1;
  return e;
}

uint32_t HashTable::Count(const HashTable* table) { return table->count; }

HashEntry* HashTable::Next(HashIter* it) {
  HashTable* t = it->table;
  if (t->buckets == 0) return nullptr;
  // After UnlinkCurrent current is null and link already leads to the following entry; stepping
  // again would skip it.
  if (it->current) it->link = &it->current->next;
  while (!*it->link) {
    if (++it->bucket >= t->buckets) {
      // Parks the iterator past the last bucket, so further calls answer null again.
      it->bucket = t->buckets;
      it->current = nullptr;
      return nullptr;
    }
    it->link = &t->bucket[it->bucket];
  }
  it->current = *it->link;
  it->next = it->current->next;
  return it->current;
}

HashEntry* HashTable::First(HashTable* table, HashIter* it) {
  it->table = table;
  it->bucket = 0;
  it->current = nullptr;
  it->next = nullptr;
  if (table->buckets == 0) return nullptr;
  it->link = &table->bucket[0];
  return Next(it);
}

// Ownership of the entry passes to the caller, who releases it with FreeEntry.
HashEntry* HashTable::UnlinkCurrent(HashIter* it) {
  HashEntry* e = it->current;
  if (!e) return nullptr;
  *it->link = e->next;  // the link now leads to the entry after it
  it->current = nullptr;
  it->table->count--;
  return e;
}

void HashTable::FreeEntry(HashTable*, HashEntry* entry) { ZdFree(entry); }

// Values are not freed. With buckets at 0, Lookup, Insert and First answer null until Init runs
// again.
void HashTable::Free(HashTable* table) {
  for (uint32_t b = 0; b < table->buckets; b++) {
    HashEntry* e = table->bucket[b];
    while (e) {
      HashEntry* next = e->next;
      ZdFree(e);
      e = next;
    }
  }
  ZdFree(table->bucket);
  table->bucket = nullptr;
  table->buckets = 0;
  table->count = 0;
}
