// The quarantine store: its list of items, loading the folder, adding a file as a new item
// file, removing items, enumeration, sorting and the change call-back.
#include "quarantine/quarantine_store.h"

#include <string.h>

#include <algorithm>
#include <new>

#include "quarantine/quarantine_internal.h"
#include "util/held_lock.h"

namespace {

// Manages a folder of item files through a linked list in which each entry holds one reference to
// its item. A store is created, then opened once on a folder, which loads the items found there; a
// load that failed is tried again on enumeration. Adding scrambles a file into a new item file,
// appends the trailer and links the record at the head; removing deletes the file first and
// unlinks the record only when the file is gone. The store's lock guards list and call-back and is
// taken before the item lock. The tag tested here turns away null and destroyed stores at each
// entry point that uses it.
bool Valid(const QuarantineStore* s) { return s && memcmp(s->tag, kQuarantineStoreTag, sizeof s->tag) == 0; }

// Called with the store lock held, so the call-back sees a list no other thread can change. The
// mask is 0 because these events concern whole items, not fields.
void Emit(QuarantineStore* s, int event, QuarantineItem* item) {
  if (s->callback) s->callback(event, item, 0, s->user);
}

// Takes item out of the list (store lock held); true when it was there.
bool Unlink(QuarantineStore* s, QuarantineItem* item) {
  // Walking the links instead of the items makes the head no special case: in A, B, C, removing B
  // finds A's next and points it at C.
  for (QuarantineItem** at = &s->head; *at; at = &(*at)->next) {
    if (*at == item) {
      *at = item->next;
      item->next = nullptr;
      return true;
    }
  }
  return false;
}

// Compares addresses and never reads through item, so a pointer can be tested before anything in
// it is used.
bool Listed(const QuarantineStore* s, const QuarantineItem* item) {
  for (const QuarantineItem* i = s->head; i; i = i->next)
    if (i == item) return true;
  return false;
}

bool FileExists(const CmnApi* api, const WCHAR* path) {
  CmnFileInfo info;
  return api->CmnFileGetInfo(path, &info) == 0;
}

// Deletes the item's file (item lock held); true when it is gone afterwards.
bool DeleteItemFile(const CmnApi* api, QuarantineItem* item) {
  // The result is ignored because the check afterwards decides: a file that was already missing
  // counts as deleted.
  api->CmnFileDelete(item->itemFilePath);
  return !FileExists(api, item->itemFilePath);
}

// Keeps a load from listing a file twice, for instance one added after an earlier load had failed.
// Case is ignored, as Windows file names normally do.
bool PathListed(const CmnApi* api, const QuarantineStore* s, const WCHAR* path) {
  for (const QuarantineItem* i = s->head; i; i = i->next)
    if (api->CmnWcsICmp(i->itemFilePath, path) == 0) return true;
  return false;
}

// The first differing field decides, from the year down: 2023-12-31 23:59:59 comes before
// 2024-01-01 00:00:00. Times within the same second are equal.
int Compare(const CmnTimeRecord& a, const CmnTimeRecord& b) {
  const int32_t x[] = {a.year, a.month, a.day, a.hour, a.minute, a.second};
  const int32_t y[] = {b.year, b.month, b.day, b.hour, b.minute, b.second};
  for (int i = 0; i < 6; ++i)
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  return 0;
}

// Copies the source through the scramble into the item file; answers the bytes written.
uint64_t CopyScrambled(const CmnApi* api, CmnFileHandle from, CmnFileHandle to, uint8_t* buffer) {
  // A read error ends the loop just as the end of the file does, so the caller must compare the
  // total with the size it expects. The limit may be passed by up to one chunk.
  uint64_t total = 0;
  // Bounded by the limit: a source that keeps growing is not followed past it.
  while (total <= kQuarantineMaxDataSize) {
    int n = api->CmnFileRead(from, buffer, (int)kQuarantineCopyChunk);
    if (n <= 0) break;
    QuarantineScramble(buffer, (size_t)n);
    int w = api->CmnFileWrite(to, buffer, n);
    if (w > 0) total += (uint64_t)w;
    if (w != n) break;
  }
  return total;
}

// Writes body and trailer of a new item file; true only when all of it is on disk.
bool WriteItemFile(const CmnApi* api, QuarantineItem* item, const WCHAR* path) {
  CmnFileInfo info;
  if (api->CmnFileGetInfo(path, &info) != 0 || api->CmnIsDirectoryAttr(info.attributes)) return false;
  uint64_t size = info.size;
  if (size > kQuarantineMaxDataSize) return false;
  uint8_t* buffer = static_cast<uint8_t*>(api->CmnAlloc(kQuarantineCopyChunk));
  if (!buffer) return false;
  CmnFileHandle out = api->CmnFileOpen(item->itemFilePath, CMN_FILE_WRITE);
  CmnFileHandle in = api->CmnFileOpen(path, CMN_FILE_READ);
  bool ok = false;
  if (out && in) {
    uint64_t written = CopyScrambled(api, in, out, buffer);
    // The file must not have grown or shrunk while it was copied.
    uint8_t probe;
    // With a size of 1000, a source that has grown to 1200 already fails the comparison; one that
    // grows after its last chunk was read is caught because the probe then gets a byte.
    if (written == size && api->CmnFileRead(in, &probe, 1) == 0) {
      // Set before the trailer is written, which records this size and uses it to work out the
      // file's final length.
      item->dataSize = (uint32_t)size;
      CmnFileInfo written_info;
      if (api->CmnFileGetInfo(item->itemFilePath, &written_info) == 0) item->time = written_info.lastWrite;
      else api->CmnGetLocalTime(&item->time);
      HeldLock held(QuarantineItemLock());
      // The trailer goes to the current position, so the file must stand exactly at the end of the
      // body.
      ok = api->CmnFileTell(out) == (int)size && QuarantineWriteTrailer(api, item, out) == 0;
    }
  }
  if (in) api->CmnFileClose(in);
  if (out) api->CmnFileClose(out);
  api->CmnFree(buffer);
  return ok;
}

}  // namespace

// The last reference may belong to a setter still at work when QuarantineDestroy gave up its own,
// so the lock is deleted only here.
void QuarantineStoreRelease(QuarantineStore* store) {
  if (!store || store->refs.fetch_sub(1) != 1) return;
  DeleteCriticalSection(&store->lock);
  delete store;
}

// The single reference made here is the one QuarantineDestroy gives up. On failure *store is null.
int QuarantineCreate(QuarantineStore** store) {
  if (!store) return -1;
  *store = nullptr;
  if (!QuarantineCommon()) return -1;
  QuarantineStore* s = new (std::nothrow) QuarantineStore();
  if (!s) return -1;
  InitializeCriticalSection(&s->lock);
  s->refs = 1;
  memcpy(s->tag, kQuarantineStoreTag, sizeof s->tag);
  *store = s;
  return 0;
}

int QuarantineOpen(QuarantineStore* store, const WCHAR* folder) {
  const CmnApi* api = QuarantineCommon();
  if (!Valid(store) || !api || !folder) return -1;
  {
    HeldLock held(&store->lock);
    size_t len = (size_t)api->CmnWcsLen(folder);
    // The folder can be set only once; a second open answers -1. The length leaves room for the
    // terminator.
    if (store->folder[0] || len == 0 || len > CMN_PATH_MAX - 1) return -1;
    memcpy(store->folder, folder, (len + 1) * sizeof(WCHAR));
  }
  // The answer is not passed on: a folder that could not be read leaves loaded at 0, and the next
  // enumeration tries again.
  QuarantineLoad(store);
  return 0;
}

void QuarantineDestroy(QuarantineStore* store) {
  if (!Valid(store)) return;
  QuarantineItem* items;
  {
    HeldLock held(&store->lock);
    memset(store->tag, 0, sizeof store->tag);
    // The list is detached under the lock and released outside it. Items that callers still hold
    // live on without an owner, and their setters go on rewriting the item file without events.
    items = store->head;
    store->head = nullptr;
    store->callback = nullptr;
    HeldLock itemHeld(QuarantineItemLock());
    for (QuarantineItem* i = items; i; i = i->next) i->owner = nullptr;
  }
  while (items) {
    // Read before the release, which may delete the item.
    QuarantineItem* next = items->next;
    items->next = nullptr;
    QuarantineItemRelease(items);
    items = next;
  }
  QuarantineStoreRelease(store);
}

int QuarantineSetCallback(QuarantineStore* store, QuarantineCallback callback, void* user) {
  if (!Valid(store)) return -1;
  // Call-backs run under this lock, so function and user value always match, and once this returns
  // no other thread is still inside the old call-back.
  HeldLock held(&store->lock);
  store->callback = callback;
  store->user = user;
  return 0;
}

QuarantineItem* QuarantineAddFile(QuarantineStore* store, const WCHAR* path, const WCHAR* detectionName, int status) {
  const CmnApi* api = QuarantineCommon();
  if (!Valid(store) || !api || !path || !store->folder[0]) return nullptr;
  int len = api->CmnWcsLen(path);
  if (len == 0 || len > CMN_PATH_MAX - 1) return nullptr;
  QuarantineItem* item = QuarantineItemNew(api);
  if (!item) return nullptr;
  DWORD attributes = GetFileAttributesW(path);
  item->attributes = attributes == INVALID_FILE_ATTRIBUTES ? kQuarantineAttributesUnknown : attributes;
  item->status = status;
  if (api->CmnGetHostName(item->hostName, (int)sizeof item->hostName) != 0) item->hostName[0] = 0;
  // Ends the host name between characters, within the bound used for the trailer's texts.
  item->hostName[QuarantineUtf8CutLength(item->hostName, kQuarantineTextMaxBytes)] = 0;
  WCHAR itemPath[CMN_PATH_MAX];
  bool named = false;
  if (QuarantineItemSetText(api, &item->originalPath, path) && QuarantineItemSetText(api, &item->detectionName, detectionName)) {
    api->CmnDirCreate(store->folder);  // fails when it exists already
    // With 0 as its number, GetTempFileNameW also creates the file, which reserves the name.
    named = GetTempFileNameW(store->folder, u"Q", 0, itemPath) != 0 && QuarantineItemSetText(api, &item->itemFilePath, itemPath);
  }
  // The copy runs without the store lock, so a large file does not hold up other users of the
  // store.
  bool ok = named && WriteItemFile(api, item, path);
  if (named) {
    if (ok) ok = api->CmnFileSetAttributes(itemPath, FILE_ATTRIBUTE_HIDDEN) == 0;
    if (!ok) api->CmnFileDelete(itemPath);
  }
  if (!ok) {
    QuarantineItemRelease(item);
    return nullptr;
  }
  // Held to the end of the function, so no other thread can remove the item between the call-back
  // and the owner test.
  HeldLock held(&store->lock);
  {
    HeldLock itemHeld(QuarantineItemLock());
    item->owner = store;
  }
  // The first reference goes to the caller, who has to release it.
  item->refs.fetch_add(1);  // the list's
  item->next = store->head;
  store->head = item;
  Emit(store, kQuarantineItemAdded, item);
  // A removal clears owner and drops the list's reference, so only the caller's is left to
  // release.
  if (item->owner != store) {
    // Removed again from within the call-back: no copy is kept, so the add did not happen.
    QuarantineItemRelease(item);
    return nullptr;
  }
  return item;
}

int QuarantineRemoveItem(QuarantineStore* store, QuarantineItem* item) {
  const CmnApi* api = QuarantineCommon();
  if (!Valid(store) || !api || !item) return -1;
  {
    HeldLock held(&store->lock);
    if (!Listed(store, item)) return -1;
    HeldLock itemHeld(QuarantineItemLock());
    // The file goes first: if it cannot be deleted, the item stays listed and no event is made.
    if (!DeleteItemFile(api, item)) return -1;
    Unlink(store, item);
    // The item is already off the list but still alive, since the list's reference is dropped only
    // after both locks are left.
    Emit(store, kQuarantineItemRemoved, item);
    item->owner = nullptr;
  }
  QuarantineItemRelease(item);
  return 0;
}

int QuarantineRemoveAll(QuarantineStore* store) {
  const CmnApi* api = QuarantineCommon();
  if (!Valid(store) || !api) return -1;
  QuarantineItem* removed = nullptr;
  {
    HeldLock held(&store->lock);
    // at moves on only past items that stay. From A, B, C with B's file in use, the list keeps B
    // and the removed chain is C, A; the listener gets "all removed" and then B as added.
    QuarantineItem** at = &store->head;
    while (*at) {
      QuarantineItem* item = *at;
      HeldLock itemHeld(QuarantineItemLock());
      if (DeleteItemFile(api, item)) {
        *at = item->next;
        item->owner = nullptr;
        item->next = removed;
        removed = item;
      } else {
        at = &item->next;
      }
    }
    Emit(store, kQuarantineAllRemoved, nullptr);
    // What could not be deleted is still there: say so, one item at a time.
    for (QuarantineItem* i = store->head; i; i = i->next) Emit(store, kQuarantineItemAdded, i);
  }
  while (removed) {
    QuarantineItem* next = removed->next;
    removed->next = nullptr;
    QuarantineItemRelease(removed);
    removed = next;
  }
  return 0;
}

// Runs under the store lock, so the visitor holds up other threads. A non-zero answer from it
// stops the walk and is returned; a null visitor only makes sure the folder is loaded.
int QuarantineEnumerate(QuarantineStore* store, QuarantineVisitor visitor, void* user) {
  if (!Valid(store)) return -1;
  HeldLock held(&store->lock);
  if (!store->loaded) QuarantineLoad(store);
  if (!visitor) return 0;
  for (QuarantineItem* i = store->head; i; i = i->next) {
    int rc = visitor(i, user);
    if (rc) return rc;
  }
  return 0;
}

int QuarantineGetCount(QuarantineStore* store) {
  int count = 0;
  // The comma expression counts and then answers 0 so that the walk goes on. An invalid store
  // counts as 0.
  if (QuarantineEnumerate(store, [](QuarantineItem*, void* n) { return ++*static_cast<int*>(n), 0; }, &count) != 0) return 0;
  return count;
}

int QuarantineSortByTime(QuarantineStore* store) {
  const CmnApi* api = QuarantineCommon();
  if (!Valid(store) || !api) return -1;
  HeldLock held(&store->lock);
  size_t count = 0;
  for (QuarantineItem* i = store->head; i; i = i->next) ++count;
  if (count < 2) return 0;
  QuarantineItem** all = static_cast<QuarantineItem**>(api->CmnAlloc(count * sizeof(QuarantineItem*)));
  if (!all) return -1;
  size_t n = 0;
  for (QuarantineItem* i = store->head; i; i = i->next) all[n++] = i;
  {
    HeldLock itemHeld(QuarantineItemLock());
    std::stable_sort(all, all + n, [](QuarantineItem* a, QuarantineItem* b) { return Compare(a->time, b->time) < 0; });
  }
  // Sorted oldest first, then each is pushed at the head, so the list ends newest first: times 1,
  // 2, 3 give 3, 2, 1. This matches adding, which also puts the new item at the head.
  store->head = nullptr;
  for (size_t k = 0; k < n; ++k) {
    all[k]->next = store->head;
    store->head = all[k];
  }
  api->CmnFree(all);
  return 0;
}

int QuarantineLoad(QuarantineStore* store) {
  const CmnApi* api = QuarantineCommon();
  if (!Valid(store) || !api) return -1;
  HeldLock held(&store->lock);
  if (store->loaded) return 0;
  if (!store->folder[0]) return -1;
  if (GetFileAttributesW(store->folder) == INVALID_FILE_ATTRIBUTES) {
    // No folder yet: nothing to find, and the first add makes it.
    store->loaded = 1;
    return 0;
  }
  CmnDirEnumerator* e = api->CmnDirOpen(store->folder, 1);
  if (!e) return -1;  // tried again on the next enumeration
  CmnDirEntry* entry = static_cast<CmnDirEntry*>(api->CmnAlloc(sizeof(CmnDirEntry)));
  if (!entry) {
    api->CmnDirClose(e);
    return -1;
  }
  // The limit counts directory entries, not items, so subfolders and foreign files use it up too.
  for (uint32_t seen = 0; seen < kQuarantineLoadMaxEntries && api->CmnDirNext(e, entry) == 0; ++seen) {
    if (api->CmnIsDirectoryAttr(entry->attributes)) continue;
    WCHAR* path = api->CmnPathJoin(store->folder, entry->name);
    if (!path) continue;
    if (api->CmnWcsLen(path) <= CMN_PATH_MAX - 1 && !PathListed(api, store, path)) {
      // Null for a file without a readable trailer, which is passed over. The new item's only
      // reference becomes the list's, and no event is made.
      QuarantineItem* item = QuarantineReadItemFile(path);
      if (item) {
        HeldLock itemHeld(QuarantineItemLock());
        item->owner = store;
        item->next = store->head;
        store->head = item;
      }
    }
    api->CmnFreeWide(path);
  }
  api->CmnFree(entry);
  api->CmnDirClose(e);
  store->loaded = 1;
  // Each item was pushed at the head in folder order, so the list is put in time order once at the
  // end.
  QuarantineSortByTime(store);
  return 0;
}
