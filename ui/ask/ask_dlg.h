// The ask dialog: walks the detection list of the dialog that owns it and asks, one row at a
// time, what to do with detections that still wait for a decision (their automatic action
// failed, was refused or only reported); runs the chosen action through a scan object of
// its own, shows the outcome and moves on. A modeless, full-screen dialog on the main thread.
#pragma once
#include "scan/scan_objects.h"
#include "ui/app/message_filter.h"
#include "ui/ask/action_set.h"
#include "ui/ask/ask_limits.h"
#include "ui/framework/qn_dialog_impl.h"

class MalwareListView;

class AskDlg : public CQNDialogImpl<AskDlg>, public AVScanEvent, public MessageFilter {
 public:
  AskDlg();
  ~AskDlg() override;
  AskDlg(const AskDlg&) = delete;
  AskDlg& operator=(const AskDlg&) = delete;

  // Unless the dialog is active: walks this list from its first row next time; the owner
  // window (0 for none) is told with WM_USER+6 when a walk ends.
  void AttachList(MalwareListView* list, HWND owner);
  // Starts a walk: makes the window when there is none and brings it to the top.
  void Activate();
  // Shows the next row that needs a decision, or ends the walk.
  void ProcessNextItem();
  // Ends the walk at once (window destroyed, inactive, back to the first row) without
  // telling the owner. Owners call it before they delete the rows the walk points into.
  void EndWalk();
  // The status line: the format with "%s" replaced by arg; a null format empties it.
  void SetStatusText(const WCHAR* format, const WCHAR* arg = nullptr);

  // Busy: owners test this before they activate the dialog.
  bool IsActive() const { return active_; }
  bool IsActionRunning() const { return actionRunning_; }
  // For the owner's tests and the harness.
  int rowIndex() const { return rowIndex_; }
  const Detection* currentDetection() const { return current_; }
  int selectedAction() const { return selectedAction_; }
  const ActionSet& exclusions() const { return exclusions_; }

  void OnLayoutChanged() override;
  BOOL ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result,
                            DWORD mapId = 0) override;
  bool PreTranslateMessage(MSG* msg) override;

  void OnScanStarted(AVScan* scan) override;
  void OnScanEnded(AVScan* scan, int endCode) override;
  void OnDetection(AVScan* scan, const Detection* detection, int actionResult) override;

 private:
  struct Radio {
    int id;
    int action;
    bool wasEnabled;
  };

  LRESULT OnInitDialog();
  void ShowItem(Detection* detection);
  void SelectFirstAllowed();
  void SelectIgnore();
  void OnOk();
  void SkipItem();
  bool RunAction(Detection* detection, int action);
  // Radios, OK button and OK control back as they were before the action ran.
  void RestoreControls();
  // Only clean, quarantine and delete remain hidden; the user can only skip.
  void ShowExhausted();
  void Exclude(int radioId, int action);
  void UncheckAll();
  void CheckOnly(int radioId);
  void ShowRadios(bool show);
  void EnableDlgItem(int id, bool enable);
  // Where an action's outcome and end go: the row it was started for, kept from its start
  // to its end, so that they touch that row only, even when the walk moved on or ended.
  struct ActionTrack {
    int row = -1;
    const MalwareListView* list = nullptr;
    bool outcomeTaken = false;
    WCHAR path[kScanPathUnits] = {0};  // named by the history entry of a failed action
  };
  ActionTrack* TrackOf(AVScan* scan);
  // The row's detection, or null when the walk ended or the list changed since the start.
  Detection* RowOf(const ActionTrack& track) const;
  void ForgetActions();

  bool active_ = false;
  int selectedAction_ = askdlg::kChoiceClean;
  bool actionRunning_ = false;
  int rowIndex_ = 0;
  Detection* current_ = nullptr;
  AVFileScan fileScan_;
  AVMessageScan messageScan_;
  MalwareListView* list_ = nullptr;
  bool itemShown_ = false;
  ActionSet exclusions_;
  HWND owner_ = nullptr;
  WCHAR status_[askdlg::kTextUnits] = {0};
  WCHAR prompt_[askdlg::kTextUnits] = {0};
  WCHAR note_[askdlg::kTextUnits] = {0};
  int selectedRadio_ = askdlg::kIdClean;
  Radio radios_[4];
  ActionTrack fileAction_;
  ActionTrack messageAction_;
};
