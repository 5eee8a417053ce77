// The message scanner: one worker thread logged on to the messaging system that scans new
// and changed messages as they arrive (its advise sink), and runs the main thread's
// requests of one message part or of every message of every store, reporting through the
// hub's callback with the detection record handed over one at a time.
#pragma once
#include <stdint.h>

#include <atomic>

#include "message/message_events.h"
#include "message/message_scan_state.h"
#include "oqnz_common.h"
#include "qnvseng.h"
#include "qnzplat/messaging.h"
#include "scan/message_scanner.h"

struct EngineController;
class AVRealTimeMsgScan;
class MapiMessage;

// fn(user, requester, code, value), called on the worker with no lock held.
typedef void (*MessageScanCallback)(void* user, void* requester, int code, int value);

class AVMessageScanner : public IMAPIAdviseSink, public MessageScanEvents, public MessageScanRequests {
 public:
  // api: the common library (battery checks). Parts larger than partLimit bytes are not
  // read; Start gives up on a worker that has not signalled after startWaitMs.
  explicit AVMessageScanner(const CmnApi* api, uint64_t partLimit = kMessagePartMaxBytes,
                            uint32_t startWaitMs = kMessageScannerStartWaitMs);
  ~AVMessageScanner() override;
  AVMessageScanner(const AVMessageScanner&) = delete;
  AVMessageScanner& operator=(const AVMessageScanner&) = delete;

  // Starts the worker; 1 when it is running, 0 when it could not start (every request is
  // then refused).
  int Start(EngineController* controller);
  // Asks the worker to end, lets go of what it may be blocked on, and waits for it.
  void Stop();
  bool IsRunning() const { return running_.load(); }

  void SetCallback(MessageScanCallback fn, void* user);
  void SetCookie(AVRealTimeMsgScan* cookie);
  AVRealTimeMsgScan* GetCookie();
  // The texts of the part descriptions (may stay unset: texts empty). Any thread; once it
  // returns, the source it replaced is no longer called (a library may then go).
  void SetTextSource(MessageTextSource texts, void* user);

  // Options: setters save through the controller then cache; 1 success, 0 failure.
  bool IsScanEnabled() const override;
  int GetDemandFlag() const override;
  int GetReceiptFlag() const;
  int SetScanEnabled(int on);
  int SetReceiptFlag(int flag);
  int SetDemandFlag(int flag);
  void SetAutoAction(int action);

  // MessageScanRequests
  int RequestStoreScan(int silent, int batteryCheck, int action, void* requester) override;
  int RequestMessageScan(const MessageRef* ref, void* requester, int batteryCheck, int action) override;
  int AbortStoreScan() override;
  bool GetLastEvent(MessageScanEvent* out) override;
  void GetProgress(MessageScanProgress* out) override;
  void GetStatus(MessageScanStatus* out);

  // IMAPIAdviseSink: the sink is not counted.
  HRESULT QueryInterface(REFIID, void**) override { return E_NOTIMPL; }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  ULONG OnNotify(ULONG count, LPNOTIFICATION notifications) override;

  // MessageScanEvents (worker)
  int BeginItem(const WCHAR* messageText) override { return state_.BeginItem(messageText); }
  int BeginPart(int partKind, const WCHAR* partText) override { return state_.BeginPart(partKind, partText); }
  int CountInfection(const WCHAR* name) override { return state_.CountInfection(name); }
  int CheckAbort() override { return state_.CheckAbort(); }
  void WaitScanGate() override;
  void OnDetection(const MessagePartEvent& event) override;
  void OnEngineError(int value) override;
  void OnPartNotScannable(int partKind, const WCHAR* partText, uint64_t bytes) override;

 private:
  int SetIntOption(int* cached, int settingId, int value);
  struct StoreRequest {
    bool pending, running, batteryCheck, silent;
    int action;
    void* cookie;
  };
  struct MessageRequest {
    bool pending, silent, batteryCheck;
    MessageRef ref;
    int action;
    void* cookie;
  };

  static DWORD WINAPI WorkerMain(LPVOID self);
  bool Open();
  void Close();
  void Loop();
  void LoadOptions();
  void RunMessageRequest(const MessageRequest& request);
  // replaced: the requester of the pending walk this one replaced, or null. The scan state
  // was reset when the walk was taken.
  void RunStoreRequest(const StoreRequest& request, void* replaced);
  int MapWalk(int walk);
  int WalkMessage(const MessageRef& ref);
  int WalkStores();
  int WalkStore(IMsgStore* store);
  int WalkFolder(IMAPIFolder* folder);
  // Opens, loads and scans one message with scope and action; -1 also when it cannot be
  // opened or loaded (a walk goes on past it).
  int ScanEntry(const uint8_t* entryId, uint64_t length, ULONG openFlags, int scope, int action, int* loaded);
  static IMessage* Reopen(void* user);
  // The text source, called under its own lock.
  static int Text(void* user, int id, WCHAR* out, int units);
  void Report(int code, int value);
  void ReportTo(void* cookie, int code, int value);
  void* CurrentCookie();
  void CloseObjects();
  void SetBusy(bool on);
  bool WaitTaken(bool store);

  const CmnApi* api_;
  const uint64_t partLimit_;
  const uint32_t startWaitMs_;
  mutable CRITICAL_SECTION lock_;
  CRITICAL_SECTION textLock_;
  HANDLE wake_ = nullptr;
  HANDLE busy_ = nullptr;
  HANDLE started_ = nullptr;
  HANDLE recordSlot_ = nullptr;
  HANDLE scanGate_ = nullptr;
  EngineController* controller_ = nullptr;
  QnvApi qnv_{};
  QnvSession* session_ = nullptr;
  HANDLE thread_ = nullptr;
  MessageScanCallback callback_ = nullptr;
  void* callbackUser_ = nullptr;
  MessageTextSource texts_ = nullptr;
  void* textUser_ = nullptr;
  MessageScanEvent pendingEvent_{};
  bool hasPendingEvent_ = false;
  StoreRequest storeRequest_{};
  // The requester of a pending store walk that a told one replaced: it hears its end.
  void* replacedCookie_ = nullptr;
  MessageRequest messageRequest_{};
  std::atomic<bool> quit_{false};
  std::atomic<bool> running_{false};
  MessageScanState state_;
  bool busy_flag_ = false;
  void* currentCookie_ = nullptr;
  bool scanEnabled_ = true;
  int demandFlag_ = 1;
  int receiptFlag_ = 1;
  int autoAction_ = 4;
  AVRealTimeMsgScan* receiptCookie_ = nullptr;
  bool advised_ = false;
  IMAPISession* mapi_ = nullptr;
  bool mapiInitialized_ = false;
  bool comInitialized_ = false;
  ULONG connection_ = 0;
  // The message being scanned and its whole entry id (for the writable opening).
  const uint8_t* currentEntryId_ = nullptr;
  ULONG currentEntryIdLength_ = 0;
};

// The scope of a scan flag: 1 attachments, 2 body and attachments, else nothing.
int MessageScopeFromFlag(int flag);
