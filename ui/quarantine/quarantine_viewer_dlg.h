// The manage sheet's quarantine page: every quarantined file with its name, folder, date,
// status, threat and size; the count and total; delete, restore (to its place or a chosen
// one), rescan one item, and the quarantine's size limit, to which it trims when asked.
//
// Items reach the page from the quarantine's listener on any thread: the listener takes a
// reference on each item and queues it, and the posted message only says that the queue
// holds something, so the page never reads an item that was freed. Every row holds a
// reference on its item too, released with the row.
#pragma once
#include <mutex>
#include <vector>

#include "core/av_server.h"
#include "scan/scan_objects.h"
#include "ui/app/message_filter.h"
#include "ui/sheets/sheet_page.h"
#include "ui/quarantine/menu_button.h"

class QuarantineViewerDlg : public SheetPage<QuarantineViewerDlg>,
                            public MessageFilter,
                            public AVQuarantine::AVQuarantineEvents,
                            public AVScanEvent {
 public:
  QuarantineViewerDlg();
  ~QuarantineViewerDlg() override;

  BEGIN_MSG_MAP(QuarantineViewerDlg)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    MESSAGE_HANDLER(WM_CLOSE, OnCloseMessage)
    MESSAGE_HANDLER(WM_INITMENUPOPUP, OnInitMenuPopup)
    MESSAGE_HANDLER(kItemAdded, OnItemsQueued)
    MESSAGE_HANDLER(kItemChanged, OnItemsQueued)
    MESSAGE_HANDLER(kReread, OnTrim)
    COMMAND_ID_HANDLER(IDOK, OnOk)
    COMMAND_ID_HANDLER(kActionsButton, OnActionsButton)
    COMMAND_HANDLER(kSizeList, LBN_SELCHANGE, OnSizeChanged)
    COMMAND_ID_HANDLER(kCommandDelete, OnDelete)
    COMMAND_ID_HANDLER(kCommandRescan, OnRescan)
    COMMAND_ID_HANDLER(kCommandRestore, OnRestore)
    COMMAND_ID_HANDLER(kCommandRestoreTo, OnRestore)
    COMMAND_ID_HANDLER(kCommandSelectAll, OnSelectAll)
    NOTIFY_HANDLER(kList, LVN_ITEMCHANGED, OnItemChangedNotify)
    NOTIFY_HANDLER(kList, LVN_SELECTIONSET, OnSelectionSet)
    NOTIFY_HANDLER(kList, NM_HOLDQUERY, OnHoldQuery)
    NOTIFY_HANDLER(kList, GN_CONTEXTMENU, OnContextMenu)
    CHAIN_MSG_MAP(SheetPage<QuarantineViewerDlg>)
  END_MSG_MAP()

  void OnLayoutChanged() override;
  BOOL OnSetActive();
  BOOL OnKillActive();
  void OnHelp() {}
  bool PreTranslateMessage(MSG* msg) override;
  // The controls that used the bold font are gone by now.
  void OnFinalMessage(HWND) override;

  // AVQuarantineEvents (any thread, the store's lock held).
  void OnItemAdded(QuarantineItem* item) override;
  void OnItemChanged(QuarantineItem* item) override;
  void OnItemRemoved(QuarantineItem*) override {}
  void OnAllRemoved() override {}
  // AVScanEvent of the rescan.
  void OnScanStarted(AVScan* scan) override;
  void OnScanEnded(AVScan* scan, int endCode) override;
  void OnDetection(AVScan* scan, const Detection* detection, int actionResult) override;

  bool rescanning() const { return rescanItem_ != nullptr; }
  // Rows' items in list order (no references taken).
  std::vector<QuarantineItem*> ListedItems() const;

  static constexpr int kList = 1100;
  static constexpr int kActionsButton = 1104;
  static constexpr int kStatusLine = 1106;
  static constexpr int kTotalsLine = 1107;
  static constexpr int kLimitLine = 1206;
  static constexpr int kSizeList = 1207;
  static constexpr int kCommandDelete = 2101;
  static constexpr int kCommandRescan = 2103;
  static constexpr int kCommandRestore = 2104;
  static constexpr int kCommandRestoreTo = 2105;
  static constexpr int kCommandDetails = 2106;
  static constexpr int kCommandSelectAll = 2210;
  static constexpr int kCommandMenu = 1248;
  static constexpr int kMenuBar = 186;
  static constexpr UINT kItemAdded = WM_USER + 1;
  static constexpr UINT kItemChanged = WM_USER + 3;
  static constexpr UINT kReread = WM_USER + 13;

 private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnCloseMessage(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnInitMenuPopup(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnItemsQueued(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnTrim(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnOk(WORD, WORD, HWND, BOOL&);
  LRESULT OnActionsButton(WORD, WORD, HWND, BOOL&);
  LRESULT OnSizeChanged(WORD, WORD, HWND, BOOL&);
  LRESULT OnDelete(WORD, WORD, HWND, BOOL&);
  LRESULT OnRescan(WORD, WORD, HWND, BOOL&);
  LRESULT OnRestore(WORD, WORD id, HWND, BOOL&);
  LRESULT OnSelectAll(WORD, WORD, HWND, BOOL&);
  LRESULT OnItemChangedNotify(int, LPNMHDR, BOOL&);
  LRESULT OnSelectionSet(int, LPNMHDR, BOOL& handled);
  LRESULT OnHoldQuery(int, LPNMHDR, BOOL&) { return 0; }
  LRESULT OnContextMenu(int, LPNMHDR header, BOOL&);

  void Queue(QuarantineItem* item, UINT message);
  void DrainQueue();
  void Populate();
  void WriteRow(int row, QuarantineItem* item);
  void DeleteRow(int row);
  void DeleteAllRows();
  int FindRow(QuarantineItem* item) const;
  QuarantineItem* RowItem(int row) const;
  std::vector<int> SelectedRows() const;
  void FillSizeList();
  void RefreshTotals();
  void RefreshStatus(const WCHAR* text = nullptr);
  void RefreshMenuBar();
  void SelectAfterDelete(int index);
  bool DeleteOne(int row);
  bool RestoreOne(QuarantineItem* item, bool original);
  void ShowPopup(UINT menuId, int x, int y, UINT flags);
  ChangeMonitor* Monitor();

  ComponentRef<AVQuarantine> quarantine_;
  bool advised_ = false;
  HWND list_ = nullptr;
  HWND sizeList_ = nullptr;
  AVFileScan rescan_;
  QuarantineItem* rescanItem_ = nullptr;  // one reference held while the rescan runs
  bool rescanFound_ = false;
  WCHAR rescanPath_[MAX_PATH] = {};
  MenuButton menuButton_;
  HFONT boldFont_ = nullptr;
  // Items the listener queued for the page, each with one reference.
  std::mutex queueLock_;
  std::vector<std::pair<UINT, QuarantineItem*>> queue_;
};
