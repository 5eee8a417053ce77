// Quarantine item records: references, texts, accessors and setters, trailer writing and
// item-file reading; the common library table and the item lock shared by every store.
#include "quarantine/quarantine_internal.h"
#include "util/held_lock.h"

#include <string.h>

#include <mutex>
#include <new>

namespace {

// Keeps each quarantined item's record in memory and stores it as a trailer behind the body in the
// item's file. Loading reads the file's tail, decodes it and fills a new record; a setter either
// changes memory only or also rewrites the whole trailer. Getters hand out copies made under the
// item lock, and where the owning store's lock is needed too, it is taken first. The library table
// is bound on first use unless one was set before. Records are reference counted, and the last
// release frees their texts.
std::atomic<const CmnApi*> g_api{nullptr};
// Filled under g_bindOnce; g_api points here only after the bind has succeeded, so no reader sees
// a half-filled table.
CmnApi g_boundApi;
std::once_flag g_bindOnce;

// There is no destructor, so the section is never deleted and stays usable while other statics are
// torn down.
struct ItemLock {
  ItemLock() { InitializeCriticalSection(&cs); }
  CRITICAL_SECTION cs;
};

const WCHAR kEmpty[] = u"";

const WCHAR* TextOr(const WCHAR* t) { return t ? t : kEmpty; }

// The UTF-8 form of text cut at a character to the writer's bound; *cut when it was longer.
bool Utf8Field(const CmnApi* api, const WCHAR* text, char* out, bool* cut) {
  char* full = api->CmnWideToUtf8Dup(TextOr(text));
  if (!full) return false;
  size_t len = strlen(full);
  // The bound counts bytes, so out needs room for kQuarantineTextMaxBytes and a terminator. With a
  // bound of 5, three 2-byte characters would keep 4 bytes, not 5.
  size_t keep = QuarantineUtf8CutLength(full, kQuarantineTextMaxBytes);
  memcpy(out, full, keep);
  out[keep] = 0;
  if (cut) *cut = keep < len;
  api->CmnFreeUtf8(full);
  return true;
}

bool SetFromUtf8(const CmnApi* api, WCHAR** field, const char* text) {
  WCHAR* wide = api->CmnUtf8ToWideDup(text);
  if (!wide) return false;
  bool ok = QuarantineItemSetText(api, field, wide);
  api->CmnFreeWide(wide);
  return ok;
}

// The trailer of a record (item lock held); false when memory runs out.
bool FillTrailer(const CmnApi* api, QuarantineItem* item, QuarantineTrailer* t) {
  memset(t, 0, sizeof *t);
  t->result = item->result;
  t->engineVersion = QuarantinePackVersion(TextOr(item->engineVersion));
  t->datVersion = QuarantinePackVersion(TextOr(item->datVersion));
  t->time = item->time;
  t->dataSize = item->dataSize;
  bool cut = false;
  if (!Utf8Field(api, item->originalPath, t->originalPath, &cut)) return false;
  // Only ever set here, never cleared: a path read back from a trailer was already shortened and
  // fits now, so cut stays false although the path is still incomplete. Restoring to the stored
  // path depends on this flag.
  if (cut) item->pathCut = 1;
  t->pathCut = item->pathCut;
  memcpy(t->hostName, item->hostName, sizeof t->hostName);
  if (!Utf8Field(api, item->detectionName, t->detectionName, nullptr)) return false;
  t->status = (uint8_t)item->status;
  t->attributes = item->attributes;
  t->extraValue = (uint16_t)item->extraValue;
  return Utf8Field(api, item->extraText1, t->extraText1, nullptr) &&
         Utf8Field(api, item->extraText2, t->extraText2, nullptr);
}

// Copies text into buffer (chars units, terminated, cut to fit).
void CopyOut(const WCHAR* text, WCHAR* buffer, size_t chars) {
  if (!buffer || chars == 0) return;
  const WCHAR* t = TextOr(text);
  // One unit is kept back for the terminator: with chars 4, "abcdef" stops at n = 3 and gives
  // "abc".
  size_t n = 0;
  while (t[n] && n + 1 < chars) ++n;
  memcpy(buffer, t, n * sizeof(WCHAR));
  buffer[n] = 0;
}

// The member pointer picks the field. The lock spans the copy because a setter may free the old
// text while it grows the field. A text that is too long is cut and still answers 0.
int GetText(QuarantineItem* item, WCHAR* const QuarantineItem::*field, WCHAR* buffer, int chars) {
  if (!item) return kQuarantineNullItem;
  if (!buffer || chars <= 0) return -1;
  HeldLock held(QuarantineItemLock());
  CopyOut(item->*field, buffer, (size_t)chars);
  return 0;
}

// The owning store with a reference that keeps it alive, or null.
QuarantineStore* AcquireOwner(QuarantineItem* item) {
  HeldLock held(QuarantineItemLock());
  QuarantineStore* s = item->owner;
  // QuarantineDestroy clears owner under this same lock before it gives up its own reference, so
  // an owner seen here still has a count above zero.
  if (s) s->refs.fetch_add(1);
  return s;
}

// Changes a field, rewrites the trailer and, with a mask, makes event 2. Lock order: the
// owning store's lock, then the item lock.
template <typename Change>
int ChangeAndRewrite(QuarantineItem* item, int mask, Change change) {
  if (!item) return kQuarantineNullItem;
  // The item lock is let go again after this lookup so that both locks can be taken in order.
  // Meanwhile the store may drop the item or be destroyed; the reference keeps its lock valid, and
  // the owner test before the call-back notices the change.
  QuarantineStore* s = AcquireOwner(item);
  if (s) EnterCriticalSection(&s->lock);
  int rc;
  {
    HeldLock held(QuarantineItemLock());
    // A failed change skips the file. When only the rewrite fails, the new value stays in memory,
    // the answer is -1 and no event is made.
    rc = change() ? QuarantineItemRewriteTrailer(item) : -1;
    if (rc == 0 && mask && s && item->owner == s && s->callback) s->callback(kQuarantineItemChanged, item, mask, s->user);
  }
  if (s) {
    // The lock is left before the reference goes, since this release may be the last and delete
    // the store with its critical section.
    LeaveCriticalSection(&s->lock);
    QuarantineStoreRelease(s);
  }
  return rc;
}

// Changes memory only, without an event; the text reaches the file with the next trailer written
// for the item. A null text leaves the field alone and still answers 0.
int SetTextNoRewrite(QuarantineItem* item, WCHAR* QuarantineItem::*field, const WCHAR* text) {
  if (!item) return kQuarantineNullItem;
  const CmnApi* api = QuarantineCommon();
  if (!api) return -1;
  HeldLock held(QuarantineItemLock());
  return QuarantineItemSetText(api, &(item->*field), text) ? 0 : -1;
}

}  // namespace

// Only the pointer is kept, so the table must outlive its use here.
void QuarantineSetCommonApi(const CmnApi* api) { g_api.store(api); }

// The bind runs once per process. If it fails it is not tried again, and the answer stays null
// until a table is set.
const CmnApi* QuarantineCommon() {
  const CmnApi* api = g_api.load();
  if (api) return api;
  std::call_once(g_bindOnce, [] {
    if (CmnApiBind(&g_boundApi) == 0) {
      const CmnApi* expected = nullptr;
      // Exchanged only against null, so a table set by another thread during the bind is not
      // overwritten.
      g_api.compare_exchange_strong(expected, &g_boundApi);
    }
  });
  return g_api.load();
}

// The thread that holds a critical section may enter it again; QuarantineItemRewriteTrailer needs
// that when ChangeAndRewrite calls it with the lock held.
CRITICAL_SECTION* QuarantineItemLock() {
  static ItemLock lock;
  return &lock.cs;
}

QuarantineItem* QuarantineItemNew(const CmnApi* api) {
  QuarantineItem* item = new (std::nothrow) QuarantineItem();
  if (!item) return nullptr;
  item->refs = 1;
  WCHAR** texts[] = {&item->originalPath, &item->engineVersion, &item->datVersion, &item->detectionName,
                     &item->extraText1,   &item->extraText2,    &item->itemFilePath};
  for (WCHAR** t : texts) {
    *t = api->CmnAllocWide(0);
    // With the count at 1, this release frees the texts made so far and the record; those not
    // reached yet are null and skipped.
    if (!*t) {
      QuarantineItemRelease(item);
      return nullptr;
    }
    (*t)[0] = 0;
  }
  return item;
}

// Null means "leave as is" and counts as success. The current text's length, not the allocation,
// decides on reuse: once "abcdef" has become "ab", setting "abcd" allocates again. When that
// fails, the old text is untouched.
bool QuarantineItemSetText(const CmnApi* api, WCHAR** field, const WCHAR* text) {
  if (!text) return true;
  size_t len = (size_t)api->CmnWcsLen(text);
  size_t have = *field ? (size_t)api->CmnWcsLen(*field) : 0;
  if (*field && len <= have) {
    // memmove, because text may point into the field itself. The added unit is the terminator,
    // which the lengths leave out.
    memmove(*field, text, (len + 1) * sizeof(WCHAR));
    return true;
  }
  WCHAR* grown = api->CmnAllocWide(len);
  if (!grown) return false;
  memcpy(grown, text, (len + 1) * sizeof(WCHAR));
  if (*field) api->CmnFreeWide(*field);
  *field = grown;
  return true;
}

void QuarantineItemAddRef(QuarantineItem* item) {
  if (item) item->refs.fetch_add(1);
}

// fetch_sub answers the count before the subtraction, so 1 means this was the last reference.
void QuarantineItemRelease(QuarantineItem* item) {
  if (!item || item->refs.fetch_sub(1) != 1) return;
  const CmnApi* api = QuarantineCommon();
  WCHAR* texts[] = {item->originalPath, item->engineVersion, item->datVersion, item->detectionName,
                    item->extraText1,   item->extraText2,    item->itemFilePath};
  for (WCHAR* t : texts)
    if (t && api) api->CmnFreeWide(t);
  delete item;
}

// The handle type holds the complement of the Windows handle, so INVALID_HANDLE_VALUE, all bits
// set, becomes 0 and fails the first test.
bool QuarantineFlush(CmnFileHandle file) { return file && FlushFileBuffers((HANDLE)~file); }

// Checks only the magic at the offset where the body ends, not the rest of the trailer. The file
// position is put back afterwards, so callers seek for themselves.
bool QuarantineFileHasTrailer(const CmnApi* api, CmnFileHandle file, uint32_t dataSize) {
  if (!file || (uint64_t)dataSize > kQuarantineMaxDataSize) return false;
  int back = api->CmnFileTell(file);
  bool ok = false;
  if (back >= 0 && api->CmnFileSeek(file, (int)dataSize, 0) == (int)dataSize) {
    char magic[3];
    ok = api->CmnFileRead(file, magic, 3) == 3 && memcmp(magic, kQuarantineMagic, 3) == 0;
  }
  if (back >= 0) api->CmnFileSeek(file, back, 0);
  return ok;
}

// Writes at the current position: the caller must have the file at dataSize and hold the item
// lock.
int QuarantineWriteTrailer(const CmnApi* api, QuarantineItem* item, CmnFileHandle file) {
  QuarantineTrailer t;
  if (!FillTrailer(api, item, &t)) return -1;
  uint8_t bytes[kQuarantineTrailerMax];
  int cut = 0;
  size_t len = QuarantineTrailerEncode(&t, bytes, sizeof bytes, &cut);
  if (len == 0) return -1;
  // One write, so a torn trailer is as unlikely as the file system makes it.
  if (api->CmnFileWrite(file, bytes, (int)len) != (int)len) return -1;
  // Drops what is left of a longer old trailer, since loading works from the file's end. With a
  // body of 1000 bytes, a 250-byte trailer over one of 300 ends the file at 1250 and removes 50
  // stale bytes.
  if (api->CmnFileTruncate(file, (int)(item->dataSize + len)) != 0) return -1;
  if (!QuarantineFlush(file)) return -1;
  item->pathCut = cut;
  return 0;
}

int QuarantineItemRewriteTrailer(QuarantineItem* item) {
  if (!item) return -1;
  const CmnApi* api = QuarantineCommon();
  if (!api) return -1;
  HeldLock held(QuarantineItemLock());
  CmnFileHandle file = api->CmnFileOpen(item->itemFilePath, CMN_FILE_READ | CMN_FILE_WRITE);
  if (!file) return -1;
  int rc = -1;
  // A file without the magic at dataSize is left alone, so a replaced file does not get a trailer
  // written into its middle.
  if (QuarantineFileHasTrailer(api, file, item->dataSize) &&
      api->CmnFileSeek(file, (int)item->dataSize, 0) == (int)item->dataSize)
    rc = QuarantineWriteTrailer(api, item, file);
  api->CmnFileClose(file);
  return rc;
}

int QuarantineHasTrailer(QuarantineItem* item) {
  if (!item) return kQuarantineNullItem;
  const CmnApi* api = QuarantineCommon();
  if (!api) return 0;
  HeldLock held(QuarantineItemLock());
  CmnFileHandle file = api->CmnFileOpen(item->itemFilePath, CMN_FILE_READ);
  if (!file) return 0;
  bool ok = QuarantineFileHasTrailer(api, file, item->dataSize);
  api->CmnFileClose(file);
  return ok ? 1 : 0;
}

QuarantineItem* QuarantineReadItemFile(const WCHAR* path) {
  const CmnApi* api = QuarantineCommon();
  if (!api || !path) return nullptr;
  CmnFileHandle file = api->CmnFileOpen(path, CMN_FILE_READ);
  if (!file) return nullptr;
  static_assert(kQuarantineTrailerMax < 0x10000, "the length word holds any trailer");
  uint8_t tail[kQuarantineTrailerMax];
  int size = api->CmnFileSeek(file, 0, 2);
  // Only as much of the end is read as the largest trailer can take, or the whole file when it is
  // shorter, so loading a large item does not read its body.
  size_t tailLen = size < 0 ? 0 : (size_t)size < sizeof tail ? (size_t)size : sizeof tail;
  bool read = size >= (int)kQuarantineTrailerMin && api->CmnFileSeek(file, size - (int)tailLen, 0) == size - (int)tailLen;
  // A read may deliver less than asked, so this goes on until the tail is full; an early end or an
  // error rejects the file.
  for (size_t got = 0; read && got < tailLen;) {
    int n = api->CmnFileRead(file, tail + got, (int)(tailLen - got));
    if (n <= 0) read = false;
    else got += (size_t)n;
  }
  api->CmnFileClose(file);
  QuarantineTrailer t;
  if (!read || QuarantineTrailerDecode(tail, tailLen, (uint64_t)size, &t) != 0) return nullptr;
  QuarantineItem* item = QuarantineItemNew(api);
  if (!item) return nullptr;
  item->result = t.result;
  item->status = t.status;
  item->extraValue = t.extraValue;
  item->dataSize = t.dataSize;
  item->time = t.time;
  item->attributes = t.attributes;
  item->pathCut = t.pathCut;
  memcpy(item->hostName, t.hostName, sizeof item->hostName);
  // The trailer has the versions in packed form only, so their texts are built again from the
  // numbers.
  WCHAR engine[kQuarantineVersionUnits], dat[kQuarantineVersionUnits];
  QuarantineUnpackEngineVersion(t.engineVersion, engine, kQuarantineVersionUnits);
  QuarantineUnpackDatVersion(t.datVersion, dat, kQuarantineVersionUnits);
  bool ok = SetFromUtf8(api, &item->originalPath, t.originalPath) &&
            SetFromUtf8(api, &item->detectionName, t.detectionName) && SetFromUtf8(api, &item->extraText1, t.extraText1) &&
            SetFromUtf8(api, &item->extraText2, t.extraText2) && QuarantineItemSetText(api, &item->engineVersion, engine) &&
            QuarantineItemSetText(api, &item->datVersion, dat) && QuarantineItemSetText(api, &item->itemFilePath, path);
  if (!ok) {
    QuarantineItemRelease(item);
    return nullptr;
  }
  return item;
}

int QuarantineItemGetTime(QuarantineItem* item, CmnTimeRecord* time) {
  if (!item || !time) return -1;
  HeldLock held(QuarantineItemLock());
  *time = item->time;
  return 0;
}

int QuarantineItemGetOriginalPath(QuarantineItem* item, WCHAR* buffer, int chars) {
  if (!item || !buffer || chars <= 0) return -1;
  HeldLock held(QuarantineItemLock());
  CopyOut(item->originalPath, buffer, (size_t)(chars < CMN_PATH_MAX ? chars : CMN_PATH_MAX));
  return 0;
}

// Measures the item file on disk, body and trailer together: a 1000-byte body with a 200-byte
// trailer gives 1200, while dataSize stays 1000.
int64_t QuarantineItemGetFileSize(QuarantineItem* item) {
  const CmnApi* api = QuarantineCommon();
  if (!item || !api) return -1;
  HeldLock held(QuarantineItemLock());
  CmnFileInfo info;
  if (api->CmnFileGetInfo(item->itemFilePath, &info) != 0) return -1;
  return (int64_t)info.size;
}

int QuarantineItemGetDetectionName(QuarantineItem* item, WCHAR* buffer, int chars) {
  return GetText(item, &QuarantineItem::detectionName, buffer, chars);
}
int QuarantineItemGetExtra1(QuarantineItem* item, WCHAR* buffer, int chars) {
  return GetText(item, &QuarantineItem::extraText1, buffer, chars);
}
int QuarantineItemGetExtra2(QuarantineItem* item, WCHAR* buffer, int chars) {
  return GetText(item, &QuarantineItem::extraText2, buffer, chars);
}

int QuarantineItemGetStatus(QuarantineItem* item, int* status) {
  if (!item) return kQuarantineNullItem;
  if (!status) return -1;
  HeldLock held(QuarantineItemLock());
  *status = item->status;
  return 0;
}

// All fields are copied under one hold of the lock, so the result never mixes values from before
// and after a setter. Texts are cut to their buffers.
int QuarantineItemGetInfo(QuarantineItem* item, QuarantineItemInfo* info) {
  if (!item) return kQuarantineNullItem;
  if (!info) return -1;
  HeldLock held(QuarantineItemLock());
  info->result = item->result;
  info->status = item->status;
  info->extraValue = item->extraValue;
  info->dataSize = item->dataSize;
  info->attributes = item->attributes;
  info->time = item->time;
  info->pathCut = item->pathCut;
  CopyOut(item->originalPath, info->originalPath, CMN_PATH_MAX);
  CopyOut(item->itemFilePath, info->itemFilePath, CMN_PATH_MAX);
  CopyOut(item->detectionName, info->detectionName, CMN_PATH_MAX);
  CopyOut(item->engineVersion, info->engineVersion, kQuarantineVersionUnits);
  CopyOut(item->datVersion, info->datVersion, kQuarantineVersionUnits);
  CopyOut(item->extraText1, info->extraText1, kQuarantineReadExtraMax + 1);
  CopyOut(item->extraText2, info->extraText2, kQuarantineReadExtraMax + 1);
  return 0;
}

int QuarantineItemSetDatVersion(QuarantineItem* item, const WCHAR* version) {
  return SetTextNoRewrite(item, &QuarantineItem::datVersion, version);
}
int QuarantineItemSetEngineVersion(QuarantineItem* item, const WCHAR* version) {
  return SetTextNoRewrite(item, &QuarantineItem::engineVersion, version);
}

int QuarantineItemSetResult(QuarantineItem* item, int result) {
  return ChangeAndRewrite(item, kQuarantineMaskResult, [&] {
    item->result = result;
    return true;
  });
}

// Announced with the same mask as a new result, so a listener has to read the item to tell the two
// apart.
int QuarantineItemSetStatus(QuarantineItem* item, int status) {
  return ChangeAndRewrite(item, kQuarantineMaskResult, [&] {
    item->status = status;
    return true;
  });
}

// Without the library table the change itself fails: -1, no write, no event. A null name keeps the
// old one but still rewrites the trailer and makes the event.
int QuarantineItemSetDetectionName(QuarantineItem* item, const WCHAR* name) {
  const CmnApi* api = QuarantineCommon();
  return ChangeAndRewrite(item, kQuarantineMaskDetectionName,
                          [&] { return api && QuarantineItemSetText(api, &item->detectionName, name); });
}

int QuarantineItemSetValue(QuarantineItem* item, int value) {
  return ChangeAndRewrite(item, 0, [&] {
    // Held to the 16 bits the trailer stores, so memory and file agree: 0x12345 becomes 0x2345 in
    // both.
    item->extraValue = value & 0xFFFF;
    return true;
  });
}

// The mask of 0 means the trailer is rewritten but no listener is told.
int QuarantineItemSetExtra1(QuarantineItem* item, const WCHAR* text) {
  const CmnApi* api = QuarantineCommon();
  return ChangeAndRewrite(item, 0, [&] { return api && QuarantineItemSetText(api, &item->extraText1, text); });
}

int QuarantineItemSetExtra2(QuarantineItem* item, const WCHAR* text) {
  const CmnApi* api = QuarantineCommon();
  return ChangeAndRewrite(item, 0, [&] { return api && QuarantineItemSetText(api, &item->extraText2, text); });
}
