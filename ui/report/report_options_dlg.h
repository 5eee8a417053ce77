// The manage sheet's activity-log page: the history log newest first, one row per entry
// (description, date, severity, category), how many entries the log keeps (applied when
// the page's window ends), clearing the log, and exporting the list as comma-separated text
// into a folder the user picks.
#pragma once
#include <string>
#include <vector>

#include "core/av_server.h"
#include "ui/app/message_filter.h"
#include "ui/sheets/sheet_page.h"

class HistoryRecord;

// Units of a composed entry description: a resource text with two texts of up to 260 units
// each fits; a longer one is cut.
constexpr int kReportDescriptionChars = 1024;
// Units of one list cell the export reads.
constexpr int kReportCellChars = 520;

// The description of an entry: text (event code + 300) with the entry's texts as the code
// takes them.
std::u16string ReportDescription(const HistoryRecord& record);
// Severity 0-2 and category 0-4 texts; any other value text 24.
int ReportSeverityTextId(int severity);
int ReportCategoryTextId(int category);

class ReportOptionsDlg : public SheetPage<ReportOptionsDlg>, public MessageFilter {
 public:
  ReportOptionsDlg();

  BEGIN_MSG_MAP(ReportOptionsDlg)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    COMMAND_ID_HANDLER(kCommandExport, OnExport)
    COMMAND_ID_HANDLER(kCommandClear, OnClear)
    COMMAND_ID_HANDLER(kSizeList, OnSizeList)
    COMMAND_ID_HANDLER(IDOK, OnDone)
    NOTIFY_HANDLER(kList, kHoldQuery, OnHoldQuery)
    CHAIN_MSG_MAP(SheetPage<ReportOptionsDlg>)
  END_MSG_MAP()

  void OnLayoutChanged() override;
  BOOL OnSetActive();
  BOOL OnKillActive();
  void OnHelp() {}
  bool PreTranslateMessage(MSG* msg) override;

  // The list's texts in displayed order: the header, then each row.
  std::vector<std::u16string> HeaderTexts();
  std::vector<std::vector<std::u16string>> RowTexts();

  static constexpr int kList = 1031;
  static constexpr int kResultLine = 1034;
  static constexpr int kSizeLine = 1223;
  static constexpr int kSizeList = 1211;
  static constexpr int kCommandClear = 1032;
  static constexpr int kCommandExport = 1033;
  static constexpr int kCommandMenu = 1248;
  static constexpr int kMenuBar = 184;
  // The list's tap-and-hold question: answered "taken", so no context menu follows.
  static constexpr int kHoldQuery = -50;

 private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnExport(WORD, WORD, HWND, BOOL&);
  LRESULT OnClear(WORD, WORD, HWND, BOOL&);
  LRESULT OnSizeList(WORD, WORD, HWND, BOOL&) { return 0; }
  LRESULT OnHoldQuery(int, LPNMHDR, BOOL&) { return 1; }

  void MeasureList();
  void FillList();
  void FillSizeList();
  void WriteSizeLine();
  void ShowResult(int textId, const WCHAR* path);
  void HideResult();
  void EnableCommands(bool on);
  void ApplyLogSize();
  bool Export(const WCHAR* path);

  ComponentRef<HistoryLog> log_;
  HWND list_ = nullptr;
  HWND sizeList_ = nullptr;
  SIZE shortList_{};
  SIZE longList_{};
};
