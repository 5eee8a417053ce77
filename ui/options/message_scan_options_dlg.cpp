// The message page: the scanning switch with its history entry and the two scope boxes.
#include "ui/options/message_scan_options_dlg.h"

#include "history/history_record.h"
#include "qnzplat/controls.h"
#include "qnzplat/dialog.h"
#include "qnzplat/shell.h"
#include "ui/app/my_module.h"
#include "ui/options/option_rows.h"
#include "ui/options/page_controls.h"

namespace {

constexpr int kMessageScanOnCode = 41;
constexpr int kMessageScanOffCode = 42;
constexpr int kMenuBarOptions = 160;

}  // namespace

MessageScanOptionsDlg::MessageScanOptionsDlg() : SheetPage<MessageScanOptionsDlg>(0, 164, 118, 155) {}

LRESULT MessageScanOptionsDlg::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  InitFullScreen();
  AddMenuBar(kMenuBarOptions, SHCMBF_HMENU);
  // Paired with LeaveHub in OnDestroy. Without a hub the boxes still get their rows, but no stored
  // setting is shown.
  AVServer* hub = JoinHub();
  // The row index is the stored value.
  const OptionRow rows[3] = {{scopeTextIds_[0], 0}, {scopeTextIds_[1], 1}, {scopeTextIds_[2], 2}};
  FillComboRows(m_hWnd, 1209, rows, 3);
  FillComboRows(m_hWnd, 1210, rows, 3);
  ComponentRef<AVMessageScanner> messages;
  if (hub) hub->GetMessageScanner(&messages);
  if (AVMessageScanner* scanner = messages.object()) {
    const bool on = scanner->IsScanEnabled();
    SetChecked(m_hWnd, 1208, on);
    // The scope boxes can be used only while message scanning is on; their stored values are
    // selected below in either case.
    EnableScopes(on);
    // A value outside the rows leaves the box without a selection.
    SelectComboRow(m_hWnd, 1209, FindOptionRow(rows, 3, scanner->GetReceiptFlag()));
    SelectComboRow(m_hWnd, 1210, FindOptionRow(rows, 3, scanner->GetDemandFlag()));
  }
  return TRUE;
}

LRESULT MessageScanOptionsDlg::OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
  DestroyAllMenuBars();
  LeaveHub();
  // FALSE passes WM_DESTROY on to the base class's map after the page's own cleanup.
  handled = FALSE;
  return 0;
}

// Changes only whether the boxes accept input; their selections and the stored flags stay, so
// switching scanning back on shows the same scopes.
void MessageScanOptionsDlg::EnableScopes(bool on) {
  ::EnableWindow(::GetDlgItem(m_hWnd, 1209), on ? TRUE : FALSE);
  ::EnableWindow(::GetDlgItem(m_hWnd, 1210), on ? TRUE : FALSE);
}

// BN_CLICKED only: see the scan page.
LRESULT MessageScanOptionsDlg::OnScanClicked(WORD, WORD, HWND, BOOL&) {
  const bool checked = IsChecked(m_hWnd, 1208);
  if (AVServer* hub = hub_.object()) {
    ComponentRef<HistoryLog> history;
    hub->GetHistoryLog(&history);
    // The history entry and the setting do not depend on each other: if one component is missing,
    // the other is still used. The entry is written before the scanner is switched.
    if (history.object())
      history.object()->AddEntry(kHistoryCategoryMessageScanning, kHistorySeverityRoutine,
                                 checked ? kMessageScanOnCode : kMessageScanOffCode, nullptr, nullptr, nullptr);
    ComponentRef<AVMessageScanner> messages;
    hub->GetMessageScanner(&messages);
    if (messages.object()) messages.object()->SetScanEnabled(checked ? 1 : 0);
  }
  // Outside the hub test, so the scope boxes follow the check box even when nothing could be
  // stored.
  EnableScopes(checked);
  return 0;
}

// Serves both scope boxes; id tells which one changed.
LRESULT MessageScanOptionsDlg::OnScopeChanged(WORD, WORD id, HWND, BOOL&) {
  const int row = SelectedComboRow(m_hWnd, id);
  // The row is stored unchanged, so only 0 to 2 may pass. This also stops the -1 of a box without
  // a selection.
  if (row < 0 || row > 2) return 0;
  ComponentRef<AVMessageScanner> messages;
  if (hub_.object()) hub_.object()->GetMessageScanner(&messages);
  if (AVMessageScanner* scanner = messages.object()) {
    // The message map sends only 1209 and 1210 here, so the other branch means 1210. Choosing the
    // third row there, for example, calls SetDemandFlag(2).
    if (id == 1209)
      scanner->SetReceiptFlag(row);
    else
      scanner->SetDemandFlag(row);
  }
  return 0;
}
