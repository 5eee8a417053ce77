// The scan progress dialog: the on-demand scan of the whole device as the user sees it. The
// user chooses the action on detections and the storage to scan, starts one device scan,
// follows it (running text, progress bar, elapsed time), may cancel it, sees the detections
// listed as they arrive, and at the end the ask dialog walks the rows that wait for a
// decision. A modeless dialog owned by the main window, its window made on demand.
#pragma once
#include <stdint.h>

#include "scan/scan_objects.h"
#include "ui/app/message_filter.h"
#include "ui/ask/ask_dlg.h"
#include "ui/list/malware_list_dlg.h"
#include "ui/scan/progress_text.h"
#include "ui/scan/scan_progress_limits.h"

class ScanProgressDlg : public MalwareListDlgBase<ScanProgressDlg>, public AVScanEvent, public MessageFilter {
 public:
  ScanProgressDlg();
  ~ScanProgressDlg() override;
  ScanProgressDlg(const ScanProgressDlg&) = delete;
  ScanProgressDlg& operator=(const ScanProgressDlg&) = delete;

  // The main window replaces a dialog that shows its results with a fresh one.
  bool IsListShown() const { return listShown_; }
  int state() const { return state_; }
  int endCode() const { return endCode_; }
  uint64_t bytesInUse() const { return bytesInUse_; }
  const ScanFigures& figures() const { return figures_; }
  AskDlg& askDialog() { return ask_; }
  AVDeviceScan& deviceScan() { return deviceScan_; }

  void OnLayoutChanged() override;
  BOOL ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result,
                            DWORD mapId = 0) override;
  bool PreTranslateMessage(MSG* msg) override;

  void OnScanStarted(AVScan* scan) override;
  void OnScanEnded(AVScan* scan, int endCode) override;
  void OnDetection(AVScan* scan, const Detection* detection, int actionResult) override;

 private:
  LRESULT OnInitDialog();
  void OnDestroy();
  void OnRestart();
  void OnStart();
  void OnCancel();
  void OnShowResults();
  void OnActionChanged();
  void OnTargetChanged();
  bool PollProgress();
  void UpdateStatus();
  void UpdateControls();
  void ShowListControls();
  void HideListControls();
  void ResetProgress();
  void MeasureStorage();
  const WCHAR* CompactPath();
  // Sets the state; the controls follow when it changed.
  void SetState(int state);
  // The combos' values; the first entry when none is selected.
  int ChosenAction() const;
  int ChosenTarget() const;
  void ShowItem(int id, bool show);

  AVDeviceScan deviceScan_;
  // Texts 14 to 17, kept as copies: a change of language replaces the resource library.
  WCHAR labels_[4][scanprogress::kLabelUnits] = {};
  bool decisionPending_ = false;
  bool askShown_ = false;
  int state_ = scanprogress::kReady;
  AskDlg ask_;
  bool listShown_ = false;
  int endCode_ = 0;
  RECT infoRect_ = {};
  ScanFigures figures_ = {};
  uint32_t startTick_ = 0;
  uint64_t bytesInUse_ = 0;
  bool listRequested_ = false;
  WCHAR compact_[scanprogress::kPathUnits] = {0};
  HFONT boldFont_ = nullptr;
};
