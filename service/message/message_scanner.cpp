// The message scanner's worker: logon, arrival scans through the advise sink, the requests
// of one message and of every store, the record hand-off to the main thread and a stop
// that never leaves the worker behind.
#include "message/message_scanner.h"

#include <string.h>

#include "controller/engine_controller.h"
#include "krtengine.h"
#include "krtengine_limits.h"
#include "message/mapi_message.h"
#include "message/message_part_scan.h"
#include "qnzplat/window.h"
#include "session/session_limits.h"
#include "settings/setting_ids.h"
#include "util/held_lock.h"

namespace {

// Results of a request.
constexpr int kMsgResultNone = 0;
constexpr int kMsgResultCompleted = 2;
constexpr int kMsgResultAborted = 3;
constexpr int kMsgResultFailed = 4;
constexpr int kMsgResultNoEngine = 33;

// Events.
constexpr int kEventMessageDetection = 0;
constexpr int kEventMessageStarted = 10;
constexpr int kEventMessageEnded = 11;
constexpr int kEventStoresStarted = 12;
constexpr int kEventStoresEnded = 13;
constexpr int kEventMessageEngineError = 14;

constexpr ULONG kAdviseMask = fnevObjectCreated | fnevObjectModified | fnevObjectMoved | fnevObjectCopied;
constexpr ULONG kArrivalTypes = kAdviseMask | fnevSearchComplete;
// How often a blocked wait looks at the quit flag.
constexpr DWORD kQuitCheckMs = 50;
constexpr int kDefaultAutoAction = 4;
// Flag 1 maps to kScopeAttachments, so a scan flag that cannot be read from the settings leaves
// attachments scanned and bodies not.
constexpr int kDefaultScanFlag = 1;
// Largest entry id the scanner hands to the store; a longer one names no message here.
constexpr uint64_t kEntryIdMaxBytes = 4096;

void CopyText(WCHAR* out, int units, const WCHAR* text) { MessageShorten(out, units, text ? text : u"", units - 1); }

// The first row's binary column, or null.
const SBinary* BinaryColumn(const SRow& row, ULONG tag) {
  // The whole tag is compared, property type included. MAPI marks a column it could not supply
  // with an error type in its tag, so such a column does not match and gives null. The pointer
  // returned lies inside the row set and ends with FreeProws.
  for (ULONG i = 0; i < row.cValues; ++i)
    if (row.lpProps[i].ulPropTag == tag) return &row.lpProps[i].Value.bin;
  return nullptr;
}

}  // namespace

// Flags other than 1 and 2 select nothing: 0 and 3 both give kScopeNothing.
int MessageScopeFromFlag(int flag) {
  if (flag == 1) return kScopeAttachments;
  if (flag == 2) return kScopeAll;
  return kScopeNothing;
}

AVMessageScanner::AVMessageScanner(const CmnApi* api, uint64_t partLimit, uint32_t startWaitMs)
    : api_(api), partLimit_(partLimit), startWaitMs_(startWaitMs) {
  InitializeCriticalSection(&lock_);
  InitializeCriticalSection(&textLock_);
}

// Stop comes first because the worker uses both locks until it has ended.
AVMessageScanner::~AVMessageScanner() {
  Stop();
  DeleteCriticalSection(&textLock_);
  DeleteCriticalSection(&lock_);
}

// Returns 1 when the worker is up and 0 otherwise. A second call while the thread exists makes no
// new one and just tells whether it is running. The events and semaphores are made before the
// thread, since the worker uses them from its first steps.
int AVMessageScanner::Start(EngineController* controller) {
  if (thread_) return running_ ? 1 : 0;
  controller_ = controller;
  quit_ = false;
  // wake_ resets itself, so one signal wakes the worker once. busy_ is manual-reset and shows a
  // state: it stays signalled for as long as the worker is busy, for whoever looks.
  wake_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  busy_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  started_ = CreateSemaphoreW(nullptr, 0, 1, nullptr);
  // The slot starts free with a count of 1, which is also its maximum, so it must be released once
  // for each record taken out and no more.
  recordSlot_ = CreateSemaphoreW(nullptr, 1, 1, nullptr);
  scanGate_ = OpenEventW(EVENT_ALL_ACCESS, FALSE, KRT_SCAN_GATE_NAME);
  if (!scanGate_) scanGate_ = CreateEventW(nullptr, TRUE, FALSE, KRT_SCAN_GATE_NAME);
  if (!wake_ || !busy_ || !started_ || !recordSlot_ || !scanGate_) {
    CloseObjects();
    return 0;
  }
  thread_ = CreateThread(nullptr, 0, &AVMessageScanner::WorkerMain, this, 0, nullptr);
  if (!thread_) {
    CloseObjects();
    return 0;
  }
  // A worker that gave up ends without signalling; one that is late is stopped, never left
  // running behind a scanner that reports itself down.
  HANDLE both[2] = {started_, thread_};
  // started_ is first in the array, so WAIT_OBJECT_0 means the worker got through Open.
  // WAIT_OBJECT_0 + 1 means it ended without that, and a timeout means it is still opening; both
  // go on to Stop, which waits for the thread and closes the handles.
  if (WaitForMultipleObjects(2, both, FALSE, startWaitMs_) == WAIT_OBJECT_0) {
    running_ = true;
    return 1;
  }
  Stop();
  return 0;
}

// Must not be called on the worker itself, for instance from inside the callback, because it waits
// for that thread to end. Without a thread it only closes what is left, so a repeated call does no
// harm.
void AVMessageScanner::Stop() {
  if (!thread_) {
    CloseObjects();
    return;
  }
  running_ = false;
  // Both quit flags are set before the pending record is dropped and before the wake-up.
  // OnDetection looks at quit_ again under lock_, so it cannot put a new record in after the drop,
  // and the woken Loop finds the flag already set.
  quit_ = true;
  state_.SetQuit();
  {
    // A record nobody will fetch any more is dropped, so the slot is free again.
    HeldLock held(&lock_);
    if (hasPendingEvent_) {
      hasPendingEvent_ = false;
      ReleaseSemaphore(recordSlot_, 1, nullptr);
    }
  }
  SetEvent(wake_);
  // Every wait of the worker looks at the quit flag; an engine call in progress is let end.
  WaitForSingleObject(thread_, INFINITE);
  CloseHandle(thread_);
  thread_ = nullptr;
  CloseObjects();
}

void AVMessageScanner::CloseObjects() {
  for (HANDLE* h : {&wake_, &busy_, &started_, &recordSlot_, &scanGate_}) {
    if (*h) CloseHandle(*h);
    *h = nullptr;
  }
}

DWORD AVMessageScanner::WorkerMain(LPVOID param) {
  auto* self = static_cast<AVMessageScanner*>(param);
  // Close also runs after a failed Open. Ending without releasing started_ is what tells Start
  // that the worker gave up.
  if (!self->Open()) {
    self->Close();
    return 1;
  }
  ReleaseSemaphore(self->started_, 1, nullptr);
  self->Loop();
  self->Close();
  return 0;
}

// Each step that succeeds leaves its mark in a flag or a pointer, and Close undoes just the marked
// ones. Any failure may therefore return at once with no cleanup here.
bool AVMessageScanner::Open() {
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return false;
  comInitialized_ = true;
  if (MAPIInitialize(nullptr) != S_OK) return false;
  mapiInitialized_ = true;
  if (MAPILogonEx(0, nullptr, nullptr, 0, &mapi_) != S_OK || !mapi_) return false;
  if (mapi_->Advise(0, nullptr, kAdviseMask, this, &connection_) != S_OK) return false;
  advised_ = true;
  // The options are read on the worker before Start reports success, so no request is taken with
  // options that were never loaded.
  LoadOptions();
  if (QnvApiBind(&qnv_) != 0 || !qnv_.QnvOpen) return false;
  session_ = qnv_.QnvOpen();
  return session_ != nullptr;
}

// Runs on the worker, since COM is initialized and uninitialized per thread. The advise sink goes
// before the logoff that ends its session, and MAPI is uninitialized before COM.
void AVMessageScanner::Close() {
  if (advised_) mapi_->Unadvise(connection_);
  advised_ = false;
  if (mapi_) {
    mapi_->Logoff(0, 0, 0);
    mapi_->Release();
  }
  mapi_ = nullptr;
  if (mapiInitialized_) MAPIUninitialize();
  mapiInitialized_ = false;
  if (comInitialized_) CoUninitialize();
  comInitialized_ = false;
  // QnvClose is called through qnv_, so the session has to be closed before the module is unbound.
  if (session_) qnv_.QnvClose(session_);
  session_ = nullptr;
  if (qnv_.module) QnvApiUnbind(&qnv_);
}

// A setting that cannot be read gets its default again after the call, so whatever the failed call
// left in the variable does not count.
void AVMessageScanner::LoadOptions() {
  int on = 1, receipt = kDefaultScanFlag, demand = kDefaultScanFlag, action = kDefaultAutoAction;
  int interval = kDefaultBatteryCheckInterval, threshold = 0;
  if (EngineControllerGetBoolSetting(controller_, kBoolMsgScanEnable, &on) != 0) on = 1;
  if (EngineControllerGetIntSetting(controller_, kIntMsgReceiptScanFlag, &receipt) != 0) receipt = kDefaultScanFlag;
  if (EngineControllerGetIntSetting(controller_, kIntMsgDemandScanFlag, &demand) != 0) demand = kDefaultScanFlag;
  if (EngineControllerGetIntSetting(controller_, kIntScanAutoAction, &action) != 0) action = kDefaultAutoAction;
  if (EngineControllerGetIntSetting(controller_, kIntBatteryCheckInterval, &interval) != 0)
    interval = kDefaultBatteryCheckInterval;
  if (EngineControllerGetIntSetting(controller_, kIntPowerThreshold, &threshold) != 0) threshold = 0;
  {
    // The values are read into locals first, so lock_ is held for the copying alone and not across
    // the calls to the controller.
    HeldLock held(&lock_);
    scanEnabled_ = on != 0;
    receiptFlag_ = receipt;
    demandFlag_ = demand;
    autoAction_ = action;
  }
  state_.SetBattery(api_, interval, threshold);
}

// Keeps the flag, read under lock_ by OnNotify and WaitTaken, in step with the event that
// WaitTaken sleeps on. The two change one after the other, which is why WaitTaken decides by the
// flag and uses the event only to wake sooner.
void AVMessageScanner::SetBusy(bool on) {
  {
    HeldLock held(&lock_);
    busy_flag_ = on;
  }
  if (on)
    SetEvent(busy_);
  else
    ResetEvent(busy_);
}

void AVMessageScanner::Loop() {
  for (;;) {
    SetBusy(false);
    // Wakes for a request or for window messages. MWMO_INPUTAVAILABLE makes it return for input
    // that is already in the queue, even if an earlier peek has seen it; without it such input
    // could lie there until something new came.
    const DWORD w = MsgWaitForMultipleObjectsEx(1, &wake_, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    if (quit_) return;
    if (w == WAIT_OBJECT_0 + 1) {
      // Notifications arrive as messages of this thread and call OnNotify here.
      MSG msg;
      while (!quit_ && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    } else if (w != WAIT_OBJECT_0) {
      return;
    }
    // Requests are looked for after every wake-up: one that came in while input was served
    // is not left waiting for another signal.
    for (;;) {
      MessageRequest one{};
      StoreRequest all{};
      void* replaced = nullptr;
      {
        HeldLock held(&lock_);
        if (quit_) return;
        // A request for one message goes ahead of a store walk. Only one is taken per round, so
        // with both pending the message runs first and the store walk in the next round.
        if (messageRequest_.pending) {
          one = messageRequest_;
          messageRequest_.pending = false;
        } else if (storeRequest_.pending) {
          // pending ends and running begins under the same lock, so RequestStoreScan and
          // AbortStoreScan never find the walk in neither state.
          all = storeRequest_;
          storeRequest_.pending = false;
          storeRequest_.running = true;
          replaced = replacedCookie_;
          replacedCookie_ = nullptr;
          // Reset as it is taken: from here an abort may be asked for (it sees running), and
          // a reset after the lock is let go would wipe it.
          state_.Reset(1, MessageScopeFromFlag(demandFlag_), all.action, all.silent, all.batteryCheck);
        } else {
          break;
        }
      }
      if (one.pending)
        RunMessageRequest(one);
      else
        RunStoreRequest(all, replaced);
      // Idle again before the next is looked for: a request made now must not take the busy
      // time of the one that ended for its own and return while still pending.
      SetBusy(false);
    }
  }
}

void* AVMessageScanner::CurrentCookie() {
  HeldLock held(&lock_);
  // Events always name a requester: a silent request's detections go to the receipt object
  // (with no requester they would be taken for the file engine's).
  return currentCookie_ ? currentCookie_ : receiptCookie_;
}

void AVMessageScanner::Report(int code, int value) { ReportTo(CurrentCookie(), code, value); }

void AVMessageScanner::ReportTo(void* cookie, int code, int value) {
  MessageScanCallback fn;
  void* user;
  {
    HeldLock held(&lock_);
    // The pair is copied under lock_ and called after it is let go. The callback may wait for the
    // main thread, which needs lock_ in GetLastEvent; calling with the lock held could block both.
    // It also means that a SetCallback made in between does not hold back a call already under
    // way.
    fn = callback_;
    user = callbackUser_;
  }
  if (fn && cookie) fn(user, cookie, code, value);
}

int AVMessageScanner::Text(void* user, int id, WCHAR* out, int units) {
  auto* self = static_cast<AVMessageScanner*>(user);
  // Unlike the event callback, the source is called with its lock held, so once SetTextSource
  // returns the old source is no longer in use. textLock_ is separate so that a slow text lookup
  // does not hold up users of lock_.
  HeldLock held(&self->textLock_);
  return self->texts_ ? self->texts_(self->textUser_, id, out, units) : -1;
}

int AVMessageScanner::MapWalk(int walk) {
  switch (walk) {
    case KRT_RESULT_CLEAN: return kMsgResultCompleted;
    case KRT_RESULT_ABORT: return kMsgResultAborted;
    case KRT_RESULT_ERROR: return kMsgResultFailed;
    // A walk that ended with skip (-3) comes here, as does any other value without a case.
    default: return kMsgResultNone;
  }
}

void AVMessageScanner::RunMessageRequest(const MessageRequest& request) {
  state_.Reset(0, request.ref.partKind, request.action, request.silent, request.batteryCheck);
  {
    HeldLock held(&lock_);
    currentCookie_ = request.cookie;
  }
  SetBusy(true);
  if (!request.silent) Report(kEventMessageStarted, 0);
  // currentCookie_ was set above, before the walk, because the events sent from inside it find
  // their requester through CurrentCookie.
  const int result = session_ ? MapWalk(WalkMessage(request.ref)) : kMsgResultNoEngine;
  state_.SetResult(result);
  if (!request.silent) Report(kEventMessageEnded, result);
}

void AVMessageScanner::RunStoreRequest(const StoreRequest& request, void* replaced) {
  {
    HeldLock held(&lock_);
    currentCookie_ = request.cookie;
  }
  // Busy first: the requester is let go before any event waits for the main thread.
  SetBusy(true);
  if (replaced) ReportTo(replaced, kEventStoresEnded, kMsgResultAborted);  // it never started
  if (request.cookie) Report(kEventStoresStarted, 0);
  const int result = session_ ? MapWalk(WalkStores()) : kMsgResultNoEngine;
  state_.SetResult(result);
  {
    // running ends before the end event is sent, so a requester that answers the event with a new
    // walk is not refused. With running still true, RequestStoreScan would turn down any request
    // that is not silent.
    HeldLock held(&lock_);
    storeRequest_.running = false;
  }
  if (request.cookie) Report(kEventStoresEnded, result);
}

IMessage* AVMessageScanner::Reopen(void* user) {
  auto* self = static_cast<AVMessageScanner*>(user);
  // currentEntryId_ is set only while WalkMessage or ScanEntry works on a message, so a call at
  // another time gets null. The message returned carries the reference from OpenEntry, which
  // passes to the caller.
  if (!self->mapi_ || !self->currentEntryId_) return nullptr;
  ULONG type = 0;
  LPUNKNOWN unknown = nullptr;
  // The store gives a read-only message unless asked for its best access.
  if (FAILED(self->mapi_->OpenEntry(self->currentEntryIdLength_, (LPENTRYID)self->currentEntryId_, &IID_IMessage,
                                    MAPI_BEST_ACCESS, &type, &unknown)) ||
      !unknown)
    return nullptr;
  if (type != MAPI_MESSAGE) {
    unknown->Release();
    return nullptr;
  }
  return static_cast<IMessage*>(unknown);
}

int AVMessageScanner::WalkMessage(const MessageRef& ref) {
  // Length 0 marks a reference whose id was too long to be kept. Unlike ScanEntry, a message that
  // cannot be opened is an error here, because the requester asked for this one.
  if (ref.entryIdLength == 0 || ref.entryIdLength > kMessageEntryIdBytes) return KRT_RESULT_ERROR;
  if (ref.partKind != kPartBody && ref.partKind != kPartAttachment) return KRT_RESULT_ERROR;
  ULONG type = 0;
  LPUNKNOWN unknown = nullptr;
  if (FAILED(mapi_->OpenEntry(ref.entryIdLength, (LPENTRYID)ref.entryId, &IID_IMessage, 0, &type, &unknown)) ||
      !unknown)
    return KRT_RESULT_ERROR;
  if (type != MAPI_MESSAGE) {
    unknown->Release();
    return KRT_RESULT_ERROR;
  }
  IMessage* opened = static_cast<IMessage*>(unknown);
  // The id is borrowed from ref, not copied, and Reopen reads it. It is set before the MapiMessage
  // is built and cleared after the inner block has destroyed it, so Reopen has a valid id for the
  // object's whole life.
  currentEntryId_ = ref.entryId;
  currentEntryIdLength_ = ref.entryIdLength;
  int r = KRT_RESULT_ERROR;
  {
    MapiMessage message(opened, &AVMessageScanner::Reopen, this, partLimit_);
    opened->Release();
    // A body is ready once the message is loaded; an attachment must also be found by its number.
    // A failure of either leaves r at KRT_RESULT_ERROR.
    if (message.Load() == 1 && (ref.partKind == kPartBody || message.SeekAttachment(ref.attachNumber) == 1)) {
      MessagePartScanner parts(&qnv_, session_, this, &AVMessageScanner::Text, this);
      parts.SetMessage(&message, ref.entryId, ref.entryIdLength);
      r = parts.ScanPart(ref.partKind, state_.action());
      if (ref.partKind == kPartAttachment) message.EndAttachments();
    }
  }
  currentEntryId_ = nullptr;
  currentEntryIdLength_ = 0;
  return r;
}

int AVMessageScanner::ScanEntry(const uint8_t* entryId, uint64_t length, ULONG openFlags, int scope, int action,
                                int* loaded) {
  if (loaded) *loaded = 0;
  // An entry that cannot be opened, or is not a message, gives KRT_RESULT_CLEAN: here that means
  // "go on", so one bad entry does not end the walk of a folder.
  if (!entryId || length == 0 || length > kEntryIdMaxBytes) return KRT_RESULT_CLEAN;
  ULONG type = 0;
  LPUNKNOWN unknown = nullptr;
  if (FAILED(mapi_->OpenEntry((ULONG)length, (LPENTRYID)entryId, &IID_IMessage, openFlags, &type, &unknown)) ||
      !unknown)
    return KRT_RESULT_CLEAN;
  if (type != MAPI_MESSAGE) {
    unknown->Release();
    return KRT_RESULT_CLEAN;
  }
  // The cast relies on the type check above: OpenEntry can return other kinds of object through
  // the same IUnknown pointer.
  IMessage* opened = static_cast<IMessage*>(unknown);
  currentEntryId_ = entryId;
  currentEntryIdLength_ = (ULONG)length;
  int r = KRT_RESULT_CLEAN;
  {
    MapiMessage message(opened, &AVMessageScanner::Reopen, this, partLimit_);
    opened->Release();
    if (message.Load() == 1) {
      if (loaded) *loaded = 1;
      MessagePartScanner parts(&qnv_, session_, this, &AVMessageScanner::Text, this);
      parts.SetMessage(&message, entryId, length);
      r = parts.ScanMessage(scope, action);
    }
  }
  currentEntryId_ = nullptr;
  currentEntryIdLength_ = 0;
  return r;
}

// Goes from stores to folders to messages, one row at a time. The first result other than
// KRT_RESULT_CLEAN, such as an abort, ends the loops at each level and becomes the result of the
// request. A store that cannot be opened is passed over.
int AVMessageScanner::WalkStores() {
  IMAPITable* table = nullptr;
  if (FAILED(mapi_->GetMsgStoresTable(MAPI_UNICODE, &table)) || !table) return KRT_RESULT_ERROR;
  SizedSPropTagArray(3, columns) = {3, {PR_DISPLAY_NAME_W, PR_ENTRYID, PR_STORE_SUPPORT_MASK}};
  int r = KRT_RESULT_CLEAN;
  if (FAILED(table->SetColumns((LPSPropTagArray)&columns, 0))) r = KRT_RESULT_ERROR;
  while (r == KRT_RESULT_CLEAN) {
    LPSRowSet rows = nullptr;
    if (FAILED(table->QueryRows(1, 0, &rows)) || !rows || rows->cRows == 0) {
      if (rows) FreeProws(rows);
      break;
    }
    // id points into rows, so the row set is freed only after the store has been opened and
    // walked.
    const SBinary* id = BinaryColumn(rows->aRow[0], PR_ENTRYID);
    IMsgStore* store = nullptr;
    if (id && id->cb > 0 && id->cb <= kEntryIdMaxBytes &&
        SUCCEEDED(mapi_->OpenMsgStore(0, id->cb, (LPENTRYID)id->lpb, nullptr, MDB_NO_DIALOG | MDB_WRITE, &store)) &&
        store) {
      r = WalkStore(store);
      store->Release();
    }
    FreeProws(rows);
  }
  table->Release();
  return r;
}

// Finds the store's IPM subtree and walks the folders directly below it; GetHierarchyTable without
// flags lists one level, and WalkFolder does not go deeper. A store without a usable subtree gives
// "go on", so the other stores still get their turn.
int AVMessageScanner::WalkStore(IMsgStore* store) {
  SizedSPropTagArray(1, top) = {1, {PR_IPM_SUBTREE_ENTRYID}};
  ULONG count = 0;
  LPSPropValue values = nullptr;
  if (FAILED(store->GetProps((LPSPropTagArray)&top, 0, &count, &values)) || !values) return KRT_RESULT_CLEAN;
  IMAPIFolder* root = nullptr;
  // GetProps may succeed with a warning and still lack the property, which then comes back with an
  // error type in its tag. The tag must match before the binary value may be read.
  if (count == 1 && values[0].ulPropTag == PR_IPM_SUBTREE_ENTRYID && values[0].Value.bin.cb > 0 &&
      values[0].Value.bin.cb <= kEntryIdMaxBytes) {
    ULONG type = 0;
    LPUNKNOWN unknown = nullptr;
    if (SUCCEEDED(store->OpenEntry(values[0].Value.bin.cb, (LPENTRYID)values[0].Value.bin.lpb, &IID_IMAPIFolder, 0,
                                   &type, &unknown)) &&
        unknown) {
      if (type == MAPI_FOLDER)
        root = static_cast<IMAPIFolder*>(unknown);
      else
        unknown->Release();
    }
  }
  // The subtree id lies in this buffer, so it is freed only after OpenEntry has used it.
  MAPIFreeBuffer(values);
  if (!root) return KRT_RESULT_CLEAN;
  IMAPITable* table = nullptr;
  int r = KRT_RESULT_CLEAN;
  SizedSPropTagArray(1, columns) = {1, {PR_ENTRYID}};
  if (SUCCEEDED(root->GetHierarchyTable(0, &table)) && table) {
    if (SUCCEEDED(table->SetColumns((LPSPropTagArray)&columns, 0))) {
      while (r == KRT_RESULT_CLEAN) {
        LPSRowSet rows = nullptr;
        if (FAILED(table->QueryRows(1, 0, &rows)) || !rows || rows->cRows == 0) {
          if (rows) FreeProws(rows);
          break;
        }
        const SBinary* id = BinaryColumn(rows->aRow[0], PR_ENTRYID);
        ULONG type = 0;
        LPUNKNOWN unknown = nullptr;
        if (id && id->cb > 0 && id->cb <= kEntryIdMaxBytes &&
            SUCCEEDED(store->OpenEntry(id->cb, (LPENTRYID)id->lpb, &IID_IMAPIFolder, 0, &type, &unknown)) && unknown) {
          if (type == MAPI_FOLDER) r = WalkFolder(static_cast<IMAPIFolder*>(unknown));
          unknown->Release();
        }
        FreeProws(rows);
      }
    }
    table->Release();
  }
  root->Release();
  return r;
}

int AVMessageScanner::WalkFolder(IMAPIFolder* folder) {
  int demand;
  {
    // The demand flag is read anew for each folder, so a SetDemandFlag made during a walk counts
    // from the next folder on. The action stays the one the request was reset with.
    HeldLock held(&lock_);
    demand = demandFlag_;
  }
  const int scope = MessageScopeFromFlag(demand);
  const int action = state_.action();
  IMAPITable* table = nullptr;
  if (FAILED(folder->GetContentsTable(0, &table)) || !table) return KRT_RESULT_CLEAN;
  SizedSPropTagArray(1, columns) = {1, {PR_ENTRYID}};
  int r = KRT_RESULT_CLEAN;
  if (FAILED(table->SetColumns((LPSPropTagArray)&columns, 0))) r = KRT_RESULT_ERROR;
  while (r == KRT_RESULT_CLEAN) {
    LPSRowSet rows = nullptr;
    if (FAILED(table->QueryRows(1, 0, &rows)) || !rows || rows->cRows == 0) {
      if (rows) FreeProws(rows);
      break;
    }
    const SBinary* id = BinaryColumn(rows->aRow[0], PR_ENTRYID);
    // Best access is asked for at the first open, whereas OnNotify passes 0 and leaves it to
    // Reopen to get a message that can be changed. The row is freed only after the scan, since the
    // entry id lies in it.
    if (id) r = ScanEntry(id->lpb, id->cb, MAPI_BEST_ACCESS, scope, action, nullptr);
    FreeProws(rows);
  }
  table->Release();
  return r;
}

// Runs on the worker, called while Loop dispatches messages, so it does not overlap a request in
// Loop. Each notification is scanned to its end before the next is looked at.
ULONG AVMessageScanner::OnNotify(ULONG count, LPNOTIFICATION notifications) {
  if (!notifications) return 0;
  for (ULONG i = 0; i < count && !quit_; ++i) {
    const NOTIFICATION& n = notifications[i];
    if (!(n.ulEventType & kArrivalTypes)) continue;
    int receipt, action;
    void* cookie;
    {
      HeldLock held(&lock_);
      // A notification that comes in while a scan is under way is passed over and not queued,
      // which also keeps one scan from starting inside another.
      if (busy_flag_ || !scanEnabled_ || receiptFlag_ == 0) continue;
      receipt = receiptFlag_;
      action = autoAction_;
      cookie = receiptCookie_;
    }
    // The sink is registered before the engine session is opened, so the session is checked here.
    if (!session_) continue;
    state_.Reset(0, MessageScopeFromFlag(receipt), action, false, true);
    {
      HeldLock held(&lock_);
      currentCookie_ = cookie;
    }
    SetBusy(true);
    ScanEntry((const uint8_t*)n.info.obj.lpEntryID, n.info.obj.cbEntryID, 0, MessageScopeFromFlag(receipt), action,
              nullptr);
    SetBusy(false);
  }
  return 0;
}

void AVMessageScanner::WaitScanGate() {
  // The user interface holds the gate while it needs the engine; a stop is not held up.
  while (!quit_ && scanGate_ && WaitForSingleObject(scanGate_, kQuitCheckMs) == WAIT_TIMEOUT) {
  }
}

// Called on the worker in the middle of a scan, and holds the scan until the previous record has
// been fetched. A silent request's detections are passed on as well; only its engine errors are
// held back.
void AVMessageScanner::OnDetection(const MessagePartEvent& event) {
  MessageScanEvent record;
  memset(&record, 0, sizeof record);
  record.infectionType = event.detection.infectionType;
  record.actionResult = event.detection.actionResult;
  record.detectionKind = event.detection.detectionKind;
  record.ref = event.ref;
  record.ref.partKind = event.attachName[0] ? kPartAttachment : kPartBody;
  CopyText(record.text[0], kDetectionTextUnits, event.detection.path);
  CopyText(record.text[1], kDetectionTextUnits, event.detection.name);
  CopyText(record.text[2], kDetectionTextUnits, event.subject);
  CopyText(record.text[3], kDetectionTextUnits, event.attachName);
  // One record at a time: the main thread frees the slot when it fetches the record (or a
  // stop discards it).
  for (;;) {
    if (quit_) return;
    const DWORD w = WaitForSingleObject(recordSlot_, kQuitCheckMs);
    if (w == WAIT_OBJECT_0) break;
    // A failed wait took no slot, so the record is dropped and nothing is released.
    if (w != WAIT_TIMEOUT) return;
  }
  {
    HeldLock held(&lock_);
    // A stop may have come between taking the slot and the lock. Stop releases the slot only for a
    // pending record, and this one is not pending yet, so the slot is given back here.
    if (quit_) {
      ReleaseSemaphore(recordSlot_, 1, nullptr);
      return;
    }
    pendingEvent_ = record;
    hasPendingEvent_ = true;
  }
  Report(kEventMessageDetection, record.actionResult);
}

void AVMessageScanner::OnEngineError(int value) {
  if (!state_.silent()) Report(kEventMessageEngineError, value);
}

void AVMessageScanner::OnPartNotScannable(int, const WCHAR*, uint64_t) {
  // Not read is not clean: the requester hears of it as of an engine error during the part
  // (the walk goes on with the other parts).
  if (!state_.silent()) Report(kEventMessageEngineError, KRT_SCAN_ERROR_FILE);
}

// The record is copied and its flag cleared under lock_ before the slot is released, so the worker
// cannot overwrite it halfway. With out null a pending record is thrown away, the slot is freed
// and the result is false.
bool AVMessageScanner::GetLastEvent(MessageScanEvent* out) {
  bool had = false;
  {
    HeldLock held(&lock_);
    had = hasPendingEvent_;
    if (had && out) *out = pendingEvent_;
    hasPendingEvent_ = false;
  }
  if (had) ReleaseSemaphore(recordSlot_, 1, nullptr);
  return had && out;
}

bool AVMessageScanner::WaitTaken(bool store) {
  // The requester returns once the worker is busy (it may be waiting for the main thread to
  // fetch a record, so waiting for this request to be taken could wait for ever) or took
  // the request (a short one may be over, its busy time missed); it refuses the request
  // when the worker ended.
  for (;;) {
    {
      HeldLock held(&lock_);
      bool& pending = store ? storeRequest_.pending : messageRequest_.pending;
      if (!pending || busy_flag_) return true;
      // A wait of 0 ms only tests whether the thread has ended. The request is then withdrawn
      // under the same lock, so that a refused request does not stay pending.
      if (quit_ || WaitForSingleObject(thread_, 0) == WAIT_OBJECT_0) {
        pending = false;
        return false;
      }
    }
    // The short timeout makes the loop look again at the flags, for a busy time that began and
    // ended unseen.
    WaitForSingleObject(busy_, kQuitCheckMs);
  }
}

// Returns 0 when accepted and 3 when refused. During a walk, only a silent request on top of a
// silent walk is accepted: it aborts the walk and waits as pending. With none running, it is
// accepted if nothing is pending, or if a request that is not silent replaces a silent one.
int AVMessageScanner::RequestStoreScan(int silent, int batteryCheck, int action, void* requester) {
  if (!running_) return 3;
  {
    HeldLock held(&lock_);
    const bool quiet = silent != 0;
    bool accept;
    if (storeRequest_.running) {
      accept = quiet && storeRequest_.silent && !storeRequest_.pending;
      if (accept) state_.RequestAbort();
    } else {
      accept = !storeRequest_.pending || (storeRequest_.silent && !quiet);
    }
    if (!accept) return 3;
    // A pending walk replaced before it started ends for its requester, which may ask again.
    if (storeRequest_.pending && storeRequest_.cookie) replacedCookie_ = storeRequest_.cookie;
    storeRequest_.pending = true;
    storeRequest_.silent = quiet;
    storeRequest_.batteryCheck = batteryCheck != 0;
    storeRequest_.action = action;
    storeRequest_.cookie = requester;
  }
  SetEvent(wake_);
  return WaitTaken(true) ? 0 : 3;
}

int AVMessageScanner::RequestMessageScan(const MessageRef* ref, void* requester, int batteryCheck, int action) {
  if (!running_ || !ref) return 3;
  {
    HeldLock held(&lock_);
    messageRequest_.pending = true;
    // The reference is copied, so the caller's may go once this returns. A null requester makes
    // the request silent.
    messageRequest_.ref = *ref;
    messageRequest_.silent = requester == nullptr;
    messageRequest_.batteryCheck = batteryCheck != 0;
    messageRequest_.action = action;
    messageRequest_.cookie = requester;
  }
  SetEvent(wake_);
  return WaitTaken(false) ? 0 : 3;
}

// A walk that is still pending is not touched. The state's own lock is taken inside lock_, here
// and in Loop; the state never takes lock_, and it has to stay that way or the two could block
// each other.
int AVMessageScanner::AbortStoreScan() {
  HeldLock held(&lock_);
  if (storeRequest_.running) state_.RequestAbort();
  return 0;
}

void AVMessageScanner::GetProgress(MessageScanProgress* out) {
  if (!out) return;
  MessageScanStatus status;
  state_.GetStatus(&status);
  // state carries the number of messages begun so far, counted by BeginItem, not a code.
  out->state = status.messages;
  CopyText(out->current, kScanPathUnits, status.partText);
}

void AVMessageScanner::GetStatus(MessageScanStatus* out) { state_.GetStatus(out); }

void AVMessageScanner::SetCallback(MessageScanCallback fn, void* user) {
  HeldLock held(&lock_);
  callback_ = fn;
  callbackUser_ = user;
}

void AVMessageScanner::SetCookie(AVRealTimeMsgScan* cookie) {
  HeldLock held(&lock_);
  receiptCookie_ = cookie;
}

AVRealTimeMsgScan* AVMessageScanner::GetCookie() {
  HeldLock held(&lock_);
  return receiptCookie_;
}

void AVMessageScanner::SetTextSource(MessageTextSource texts, void* user) {
  HeldLock held(&textLock_);
  texts_ = texts;
  textUser_ = user;
}

bool AVMessageScanner::IsScanEnabled() const {
  HeldLock held(&lock_);
  return scanEnabled_;
}
int AVMessageScanner::GetDemandFlag() const {
  HeldLock held(&lock_);
  return demandFlag_;
}
int AVMessageScanner::GetReceiptFlag() const {
  HeldLock held(&lock_);
  return receiptFlag_;
}

int AVMessageScanner::SetScanEnabled(int on) {
  const bool value = on == 1;
  if (IsScanEnabled() == value) return 1;
  // The setting is written first and without lock_. If that fails, the cached value stays as it
  // was and 0 is returned, so the cache does not run ahead of the settings.
  if (EngineControllerSetBoolSetting(controller_, kBoolMsgScanEnable, value ? 1 : 0) != 0) return 0;
  HeldLock held(&lock_);
  scanEnabled_ = value;
  return 1;
}

// An option kept here and in the settings: written through, cached once written.
int AVMessageScanner::SetIntOption(int* cached, int settingId, int value) {
  {
    // An equal value returns 1 without writing the setting. cached must point to a member guarded
    // by lock_.
    HeldLock held(&lock_);
    if (*cached == value) return 1;
  }
  if (EngineControllerSetIntSetting(controller_, settingId, value) != 0) return 0;
  HeldLock held(&lock_);
  *cached = value;
  return 1;
}

// The value is not checked against a range. A receipt flag of 0 makes OnNotify pass over arrivals,
// while 3 is stored as well and gives kScopeNothing when a scan starts.
int AVMessageScanner::SetReceiptFlag(int flag) { return SetIntOption(&receiptFlag_, kIntMsgReceiptScanFlag, flag); }

int AVMessageScanner::SetDemandFlag(int flag) { return SetIntOption(&demandFlag_, kIntMsgDemandScanFlag, flag); }

// Changes only the cached action. OnNotify copies it for each notification, so an arrival scan
// already running keeps the action it began with, and requests bring their own.
void AVMessageScanner::SetAutoAction(int action) {
  HeldLock held(&lock_);
  autoAction_ = action;
}
