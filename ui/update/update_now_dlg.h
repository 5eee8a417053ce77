// The update-now dialog: the user starts an engine and signature update, follows it,
// cancels it, sees its result, and lets the program restart when the update needs it. The
// main window owns the one object and makes its window on the first request. Main thread.
#pragma once
#include "core/av_client.h"
#include "core/av_server.h"
#include "ui/app/message_filter.h"
#include "ui/framework/qn_dialog_impl.h"
#include "ui/update/update_now_texts.h"
#include "update/update_manager.h"

// Units of the version texts.
constexpr int kUpdateVersionChars = 32;

class UpdateNowDlg : public CQNDialogImpl<UpdateNowDlg>, public AVUpdateEvent, public AVClient, public MessageFilter {
 public:
  UpdateNowDlg();

  BEGIN_MSG_MAP(UpdateNowDlg)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_TIMER, OnTimer)
    MESSAGE_HANDLER(WM_CANCELMODE, OnCancelMode)
    MESSAGE_HANDLER(WM_CLOSE, OnCloseMessage)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    MESSAGE_HANDLER(WM_HELP, OnHelp)
    MESSAGE_HANDLER(WM_SIZE, OnSizeMessage)
    COMMAND_ID_HANDLER(IDOK, OnOk)
    COMMAND_ID_HANDLER(kCommandUpdate, OnStartCommand)
    COMMAND_ID_HANDLER(kCommandCancel, OnCancelCommand)
    COMMAND_ID_HANDLER(kCommandRestart, OnRestartCommand)
    COMMAND_ID_HANDLER(kCommandScan, OnScanCommand)
    COMMAND_ID_HANDLER(kCommandNoScan, OnNoScanCommand)
    NOTIFY_HANDLER(kSettingsLink, NM_LINKTAP, OnSettingsLink)
  END_MSG_MAP()

  // AVUpdateEvent
  void OnUpdateStarted() override;
  void OnUpdateEnded(int result) override;
  // AVClient: a restart this dialog asked for is never vetoed by it.
  int QueryClose(int reason) override;
  void CloseCancelled() override {}
  void Close() override {}
  // MessageFilter
  bool PreTranslateMessage(MSG* msg) override;
  void OnLayoutChanged() override;

  int state() const { return state_; }
  int result() const { return result_; }
  bool registered() const { return registered_; }
  bool scanOffer() const { return scanOffer_; }
  // Process-wide: an update asked for a restart; never cleared while the process runs.
  static bool RestartPending();

  static constexpr int kCommandUpdate = 1091;
  static constexpr int kCommandCancel = 1092;
  static constexpr int kCommandRestart = 1093;
  static constexpr int kCommandScan = 1099;
  static constexpr int kCommandNoScan = 1101;
  static constexpr int kSettingsLink = 1096;
  static constexpr int kMenuIdle = 177;
  static constexpr int kMenuRunning = 178;
  static constexpr int kMenuScanOffer = 179;
  static constexpr UINT_PTR kTimerProgress = 101;

 private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnTimer(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnCancelMode(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnCloseMessage(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnHelp(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnSizeMessage(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnOk(WORD, WORD, HWND, BOOL&);
  LRESULT OnStartCommand(WORD, WORD, HWND, BOOL&);
  LRESULT OnCancelCommand(WORD, WORD, HWND, BOOL&);
  LRESULT OnRestartCommand(WORD, WORD, HWND, BOOL&);
  LRESULT OnScanCommand(WORD, WORD, HWND, BOOL&);
  LRESULT OnNoScanCommand(WORD, WORD, HWND, BOOL&);
  LRESULT OnSettingsLink(int, LPNMHDR, BOOL&);

  void Register();
  void Unregister();
  void RestartRequired();
  void RefreshStatus();
  void RefreshControls();
  void RefreshProgress();
  void RefreshDates();
  void StartTimer();
  void StopTimer();
  void ReadVersion(WCHAR* out);
  bool HasWindow() const;

  bool registered_ = false;
  WCHAR versionBefore_[kUpdateVersionChars] = {};
  WCHAR versionNow_[kUpdateVersionChars] = {};
  HubRef hub_;
  ComponentRef<UpdateManager> updates_;
  bool advised_ = false;
  int state_ = kUpdateNowIdle;
  int result_ = 0;
  bool cancelAsked_ = false;
  HWND progressBar_ = nullptr;
  bool scanOffer_ = false;
};
