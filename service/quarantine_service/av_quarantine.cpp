// The quarantine service object: listener slots and the dispatch of store changes, the size
// limit and its purge, restore, and the item field accessors.
#include "quarantine_service/av_quarantine.h"

#include <limits.h>

#include "onaccess/name_cache_service.h"
#include "settings/setting_ids.h"
#include "util/held_lock.h"

namespace {

// -1, 0 or 1 as a is earlier than, equal to or later than b.
int CompareTimes(const CmnTimeRecord& a, const CmnTimeRecord& b) {
  const int32_t x[] = {a.year, a.month, a.day, a.hour, a.minute, a.second};
  const int32_t y[] = {b.year, b.month, b.day, b.hour, b.minute, b.second};
  for (int i = 0; i < 6; ++i)
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  return 0;
}

// The earliest item other than keep and the skipped ones. Items are listed newest first,
// so among equal times the one visited last is the one added first and is taken.
struct OVT {
  QuarantineItem* keep;
  QuarantineItem* const* skipped;
  int skippedCount;
  QuarantineItem* oldest = nullptr;  // one reference held
  CmnTimeRecord best{};

  static int Visit(QuarantineItem* item, void* user) {
    OVT* v = static_cast<OVT*>(user);
    if (item == v->keep) return 0;
    for (int i = 0; i < v->skippedCount; ++i)
      if (v->skipped[i] == item) return 0;
    CmnTimeRecord time;
    if (QuarantineItemGetTime(item, &time) != 0) return 0;
    if (v->oldest && CompareTimes(time, v->best) > 0) return 0;
    QuarantineItemAddRef(item);
    if (v->oldest) QuarantineItemRelease(v->oldest);  // still listed: the list holds it
    v->oldest = item;
    v->best = time;
    return 0;
  }
};

// Count and total of the item files; a file whose size cannot be had counts 0.
struct AVT {
  int count = 0;
  int64_t total = 0;

  static int Visit(QuarantineItem* item, void* user) {
    AVT* v = static_cast<AVT*>(user);
    const int64_t size = QuarantineItemGetFileSize(item);
    ++v->count;
    if (size > 0) v->total += size;
    return 0;
  }
};

struct ListedProbe {
  QuarantineItem* wanted;
  static int Visit(QuarantineItem* item, void* user) { return item == static_cast<ListedProbe*>(user)->wanted; }
};

int CopyBounded(WCHAR* buffer, int size, const WCHAR* text, int64_t length) {
  if (!buffer || size <= 0) return 0;
  int64_t n = length < (int64_t)size - 1 ? length : (int64_t)size - 1;
  if (n < 0) n = 0;
  for (int64_t i = 0; i < n; ++i) buffer[i] = text[i];
  buffer[n] = 0;
  return 1;
}

// An empty text and 0.
int Fail(WCHAR* buffer, int size) {
  if (buffer && size > 0) buffer[0] = 0;
  return 0;
}

// Length of the original path and the index of its last backslash (-1 without one).
bool SplitOriginal(QuarantineItem* item, WCHAR* path, int64_t* length, int64_t* lastSlash) {
  if (!item || QuarantineItemGetOriginalPath(item, path, CMN_PATH_MAX) != 0) return false;
  path[CMN_PATH_MAX - 1] = 0;
  *length = 0;
  *lastSlash = -1;
  for (int64_t i = 0; i < CMN_PATH_MAX && path[i]; ++i) {
    if (path[i] == u'\\') *lastSlash = i;
    *length = i + 1;
  }
  return true;
}

}  // namespace

AVQuarantine::AVQuarantine(EngineController* controller)
    : controller_(controller), store_(EngineControllerGetQuarantine(controller)) {
  InitializeCriticalSection(&dispatch_);
  for (auto& slot : listeners_) slot = nullptr;
  purgeWindow_.Create(&AVQuarantine::PurgeRoutine, this);
  if (store_) QuarantineSetCallback(store_, &AVQuarantine::StoreCallback, this);
}

AVQuarantine::~AVQuarantine() {
  // Taken under the store lock, so a report in flight on another thread has ended.
  if (store_) QuarantineSetCallback(store_, nullptr, nullptr);
  purgeWindow_.Destroy();
  if (lastAdded_) QuarantineItemRelease(lastAdded_);
  lastAdded_ = nullptr;
  DeleteCriticalSection(&dispatch_);
}

int AVQuarantine::Advise(AVQuarantineEvents* listener) {
  if (!listener) return 0;
  for (auto& slot : listeners_) {
    AVQuarantineEvents* empty = nullptr;
    if (slot.compare_exchange_strong(empty, listener)) return 1;
  }
  return 0;
}

int AVQuarantine::Unadvise(AVQuarantineEvents* listener) {
  if (!listener) return 0;
  for (auto& slot : listeners_) {
    AVQuarantineEvents* held = listener;
    if (slot.compare_exchange_strong(held, nullptr)) {
      // A dispatch that read the slot before it was emptied ends before this returns.
      HeldLock wait(&dispatch_);
      return 1;
    }
  }
  return 0;
}

int AVQuarantine::VisitItem(QuarantineItem* item, void* user) { return static_cast<ItemCallback*>(user)->Visit(item); }

int AVQuarantine::EnumItems(ItemCallback* visitor) {
  if (!store_ || !visitor) return -1;
  return QuarantineEnumerate(store_, &AVQuarantine::VisitItem, visitor);
}

int64_t AVQuarantine::GetTotalSize() {
  AVT v;
  if (!store_ || QuarantineEnumerate(store_, &AVT::Visit, &v) != 0) return 0;
  return v.total;
}

QuarantineItem* AVQuarantine::GetOldestItem() {
  OVT v{nullptr, nullptr, 0};
  if (!store_) return nullptr;
  QuarantineEnumerate(store_, &OVT::Visit, &v);
  return v.oldest;
}

int64_t AVQuarantine::GetSizeLimit() {
  int kb = 0;
  if (EngineControllerGetIntSetting(controller_, kIntQuarantineSizeLimitKB, &kb) != 0 || kb < 0)
    return kQuarantineFallbackLimitBytes;
  return (int64_t)kb * 1024;
}

int AVQuarantine::SetSizeLimit(int64_t bytes) {
  if (bytes < 0 || bytes / 1024 > INT_MAX) return 0;
  return EngineControllerSetIntSetting(controller_, kIntQuarantineSizeLimitKB, (int)(bytes / 1024)) == 0 ? 1 : 0;
}

int AVQuarantine::Purge(QuarantineItem* keep) {
  if (!store_) return 0;
  const int64_t limit = GetSizeLimit();
  if (limit == 0 && !keep) {
    QuarantineRemoveAll(store_);
    return 0;
  }
  // An item whose file cannot be deleted stays listed; it is passed over from then on, so
  // the purge ends instead of choosing it again and again.
  QuarantineItem* skipped[kQuarantinePurgeMaxSkipped];
  int skippedCount = 0;
  int64_t total = GetTotalSize();
  for (int step = 0; step < kQuarantinePurgeMaxSteps && total >= limit; ++step) {
    OVT v{keep, skipped, skippedCount};
    QuarantineEnumerate(store_, &OVT::Visit, &v);
    if (!v.oldest) break;
    if (QuarantineRemoveItem(store_, v.oldest) == 0) {
      QuarantineItemRelease(v.oldest);
    } else if (skippedCount < kQuarantinePurgeMaxSkipped) {
      skipped[skippedCount++] = v.oldest;  // its reference is kept until the end
    } else {
      QuarantineItemRelease(v.oldest);
      break;
    }
    total = GetTotalSize();
  }
  for (int i = 0; i < skippedCount; ++i) QuarantineItemRelease(skipped[i]);
  // Kept below the limit: a total equal to it counts as full.
  return limit != 0 && total < limit ? 1 : 0;
}

void AVQuarantine::PurgeRoutine(void* self) { static_cast<AVQuarantine*>(self)->RunPendingPurge(); }

void AVQuarantine::RunPendingPurge() {
  QuarantineItem* keep;
  {
    HeldLock held(&dispatch_);
    keep = lastAdded_;
    lastAdded_ = nullptr;
  }
  if (!keep) return;
  Purge(keep);
  QuarantineItemRelease(keep);
}

bool AVQuarantine::Listed(QuarantineItem* item) {
  ListedProbe probe{item};
  return item && store_ && QuarantineEnumerate(store_, &ListedProbe::Visit, &probe) == 1;
}

void AVQuarantine::FireEvent(int event, QuarantineItem* item, int /*mask*/) {
  HeldLock held(&dispatch_);
  bool heard = false;
  for (auto& slot : listeners_) {
    AVQuarantineEvents* listener = slot.load();
    if (!listener) continue;
    heard = true;
    switch (event) {
      case kQuarantineItemAdded:
        if (Listed(item)) listener->OnItemAdded(item);
        break;
      case kQuarantineItemRemoved:
        listener->OnItemRemoved(item);
        break;
      case kQuarantineItemChanged:
        listener->OnItemChanged(item);
        break;
      case kQuarantineAllRemoved:
        listener->OnAllRemoved();
        break;
      default:
        break;
    }
  }
  // The purge waits until the adder is done with its item, and keeps that item.
  if (event == kQuarantineItemAdded && heard && item) {
    QuarantineItemAddRef(item);
    if (lastAdded_) QuarantineItemRelease(lastAdded_);
    lastAdded_ = item;
    purgeWindow_.Post();
  }
}

void AVQuarantine::StoreCallback(int event, QuarantineItem* item, int mask, void* user) {
  if (user) static_cast<AVQuarantine*>(user)->FireEvent(event, item, mask);
}

int AVQuarantine::DeleteItem(QuarantineItem* item) {
  return store_ && item && QuarantineRemoveItem(store_, item) == 0 ? 1 : 0;
}

void AVQuarantine::SetIgnorePathHook(IgnorePathHook hook, void* context) {
  ignoreHook_ = hook;
  ignoreContext_ = context;
}

int AVQuarantine::RestoreItem(QuarantineItem* item, const WCHAR* destination, int overwrite) {
  if (!item) return 0;
  WCHAR original[CMN_PATH_MAX];
  const WCHAR* target = destination;
  if (!target) {
    if (QuarantineItemGetOriginalPath(item, original, CMN_PATH_MAX) != 0) return 0;
    original[CMN_PATH_MAX - 1] = 0;
    target = original;
  }
  // The store writes beside the destination and renames into it; without a monitor the
  // restored file is merely scanned once more.
  if (ignoreHook_) ignoreHook_(ignoreContext_, target);
  // A cached clean verdict must not outlive the file it was given for.
  NameCacheClient cache;
  if (NameCacheOpenDefault(&cache) == 0) {
    if (cache.Contains(target)) cache.Remove(target);
    cache.Close();
  }
  return QuarantineItemRestore(item, destination, overwrite, nullptr) == 0 ? 1 : 0;
}

int AVQuarantine::GetItemFileName(QuarantineItem* item, WCHAR* buffer, int size) {
  WCHAR path[CMN_PATH_MAX];
  int64_t length, slash;
  if (!SplitOriginal(item, path, &length, &slash)) return Fail(buffer, size);
  if (slash < 0) return CopyBounded(buffer, size, u"", 0);
  return CopyBounded(buffer, size, path + slash + 1, length - slash - 1);
}

int AVQuarantine::GetItemFolder(QuarantineItem* item, WCHAR* buffer, int size) {
  WCHAR path[CMN_PATH_MAX];
  int64_t length, slash;
  if (!SplitOriginal(item, path, &length, &slash)) return Fail(buffer, size);
  if (slash < 0) return CopyBounded(buffer, size, path, length);
  return CopyBounded(buffer, size, path, slash == 0 ? 1 : slash);
}

int AVQuarantine::GetItemDetectionName(QuarantineItem* item, WCHAR* buffer, int size) {
  return buffer && size > 0 && QuarantineItemGetDetectionName(item, buffer, size) == 0 ? 1 : 0;
}

int AVQuarantine::SetItemDetectionName(QuarantineItem* item, const WCHAR* name) {
  return QuarantineItemSetDetectionName(item, name) == 0 ? 1 : 0;
}

int AVQuarantine::GetItemTime(QuarantineItem* item, int out[6]) {
  CmnTimeRecord t;
  if (!out || QuarantineItemGetTime(item, &t) != 0) return 0;
  const int parts[6] = {(int)t.year, (int)t.month, (int)t.day, (int)t.hour, (int)t.minute, (int)t.second};
  for (int i = 0; i < 6; ++i) out[i] = parts[i];
  return 1;
}

int64_t AVQuarantine::GetItemSize(QuarantineItem* item) {
  const int64_t size = item ? QuarantineItemGetFileSize(item) : 0;
  return size > 0 ? size : 0;
}

int AVQuarantine::GetItemStatus(QuarantineItem* item) {
  int status = 0;
  if (QuarantineItemGetStatus(item, &status) != 0) return 0;
  return status == kQuarantineStatusInfected || status == kQuarantineStatusClean ? status : 0;
}

int AVQuarantine::SetItemStatus(QuarantineItem* item, int status) {
  if (status != kQuarantineStatusInfected && status != kQuarantineStatusClean) status = kQuarantineStatusNone;
  return QuarantineItemSetStatus(item, status) == 0 ? 1 : 0;
}

int AVQuarantine::SetItemDatVersion(QuarantineItem* item, const WCHAR* text) {
  return QuarantineItemSetDatVersion(item, text) == 0 ? 1 : 0;
}
int AVQuarantine::SetItemEngineVersion(QuarantineItem* item, const WCHAR* text) {
  return QuarantineItemSetEngineVersion(item, text) == 0 ? 1 : 0;
}
int AVQuarantine::SetItemExtraValue(QuarantineItem* item, int value) {
  return QuarantineItemSetValue(item, value) == 0 ? 1 : 0;
}
int AVQuarantine::SetItemExtra1(QuarantineItem* item, const WCHAR* text) {
  return QuarantineItemSetExtra1(item, text) == 0 ? 1 : 0;
}
int AVQuarantine::SetItemExtra2(QuarantineItem* item, const WCHAR* text) {
  return QuarantineItemSetExtra2(item, text) == 0 ? 1 : 0;
}
int AVQuarantine::GetItemExtra1(QuarantineItem* item, WCHAR* buffer, int size) {
  return buffer && size > 0 && QuarantineItemGetExtra1(item, buffer, size) == 0 ? 1 : 0;
}
int AVQuarantine::GetItemExtra2(QuarantineItem* item, WCHAR* buffer, int size) {
  return buffer && size > 0 && QuarantineItemGetExtra2(item, buffer, size) == 0 ? 1 : 0;
}
