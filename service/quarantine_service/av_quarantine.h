// The service's front end over the engine controller's quarantine store for the user
// interface: item fields, up to five listeners of the store's changes, the size limit kept
// by purging the oldest items, and restoring items to their place or a chosen path.
//
// The store reports changes on the thread that made them, with its lock held; listeners are
// called there. The purge after an addition does not run inside that report: it is posted
// to the thread that created this object (the main thread) and runs once the adder has
// finished, and it never removes the item that was added last.
#pragma once
#include <stdint.h>

#include <atomic>

#include "controller/engine_controller.h"
#include "oqnz_common.h"
#include "qnzplat/kernel.h"
#include "quarantine/quarantine_store.h"
#include "quarantine_service/purge_window.h"
#include "quarantine_service/quarantine_service_limits.h"

class AVQuarantine {
 public:
  class AVQuarantineEvents {
   public:
    virtual void OnItemAdded(QuarantineItem* item) = 0;
    // The item's file is gone; the reference is valid during the call only.
    virtual void OnItemRemoved(QuarantineItem* item) = 0;
    virtual void OnItemChanged(QuarantineItem* item) = 0;
    virtual void OnAllRemoved() = 0;

   protected:
    ~AVQuarantineEvents() = default;
  };
  class ItemCallback {
   public:
    // Non-zero ends the walk.
    virtual int Visit(QuarantineItem* item) = 0;

   protected:
    ~ItemCallback() = default;
  };
  // Asks the change monitor not to report the path a restore is about to write; 0 or -1.
  typedef int (*IgnorePathHook)(void* context, const WCHAR* path);

  // Creating thread is the one that runs the purges (it must dispatch window messages).
  explicit AVQuarantine(EngineController* controller);
  // Unregisters from the store, waiting for a report in flight. The store must still exist.
  ~AVQuarantine();
  AVQuarantine(const AVQuarantine&) = delete;
  AVQuarantine& operator=(const AVQuarantine&) = delete;

  // 1, or 0 when all slots are taken.
  int Advise(AVQuarantineEvents* listener);
  // 1, or 0 when it holds no slot. Once it returns the listener is not called any more,
  // also not by a report that was running on another thread.
  int Unadvise(AVQuarantineEvents* listener);

  int EnumItems(ItemCallback* visitor);
  int64_t GetTotalSize();
  // The item with the earliest time, with one reference for the caller (release it); null
  // when the store is empty.
  QuarantineItem* GetOldestItem();
  int64_t GetSizeLimit();
  // 1 stored and saved, else 0 (also for a negative value or one too large for the setting).
  int SetSizeLimit(int64_t bytes);
  // Removes oldest items until the total is below the limit; 1 when the limit is not 0 and
  // the total is below it afterwards, else 0. Items that cannot be removed are passed over.
  int EnforceSizeLimit() { return Purge(nullptr); }
  // The purge posted after an addition, run at once (the main thread does this).
  void RunPendingPurge();

  int DeleteItem(QuarantineItem* item);
  // destination null: the item's original path. 1 on success. The item stays in the store.
  int RestoreItem(QuarantineItem* item, const WCHAR* destination, int overwrite);
  void SetIgnorePathHook(IgnorePathHook hook, void* context);

  int GetItemFileName(QuarantineItem* item, WCHAR* buffer, int size);
  int GetItemFolder(QuarantineItem* item, WCHAR* buffer, int size);
  int GetItemDetectionName(QuarantineItem* item, WCHAR* buffer, int size);
  int SetItemDetectionName(QuarantineItem* item, const WCHAR* name);
  // year, month, day, hour, minute, second; 1 or 0.
  int GetItemTime(QuarantineItem* item, int out[6]);
  int64_t GetItemSize(QuarantineItem* item);
  int GetItemStatus(QuarantineItem* item);
  int SetItemStatus(QuarantineItem* item, int status);
  int SetItemDatVersion(QuarantineItem* item, const WCHAR* text);
  int SetItemEngineVersion(QuarantineItem* item, const WCHAR* text);
  int SetItemExtraValue(QuarantineItem* item, int value);
  int SetItemExtra1(QuarantineItem* item, const WCHAR* text);
  int SetItemExtra2(QuarantineItem* item, const WCHAR* text);
  int GetItemExtra1(QuarantineItem* item, WCHAR* buffer, int size);
  int GetItemExtra2(QuarantineItem* item, WCHAR* buffer, int size);

  void FireEvent(int event, QuarantineItem* item, int mask);
  static void StoreCallback(int event, QuarantineItem* item, int mask, void* user);

 private:
  static int VisitItem(QuarantineItem* item, void* user);
  static void PurgeRoutine(void* self);
  bool Listed(QuarantineItem* item);
  int Purge(QuarantineItem* keep);

  EngineController* controller_;
  QuarantineStore* store_;
  std::atomic<AVQuarantineEvents*> listeners_[kQuarantineListenerSlots];
  // Held while listeners are called, so Unadvise can wait for a call in flight; it also
  // guards lastAdded_.
  CRITICAL_SECTION dispatch_;
  QuarantineItem* lastAdded_ = nullptr;  // one reference held
  PurgeWindow purgeWindow_;
  IgnorePathHook ignoreHook_ = nullptr;
  void* ignoreContext_ = nullptr;
};
