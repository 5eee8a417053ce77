// The scan progress dialog and its ask dialog in this process, on a device with kvorn and a
// storage card holding the standard test file: a scan from the ready state to its end, the
// ask dialog's walk and each choice, cancelling, and restarting or closing under the walk.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "../support/kvorn_channel.h"
#include "krtengine_limits.h"
#include "qnzplat/controls.h"
#include "qnzplat/dialog.h"
#include "qnzplat/uidrive.h"
#include "qnzplat/uiharness.h"
#include "qnzplat/wstr.h"
#include "scan_ui_fixture.h"
#include "ui/app/my_module.h"
#include "ui/list/wait_cursor.h"
#include "ui/scan/scan_progress_dlg.h"

namespace {

std::string Utf8(const WCHAR* s) { return s ? PlatWideToUtf8(s) : std::string(); }

std::string ItemText(HWND dialog, int id) {
  WCHAR text[1024] = {0};
  GetDlgItemTextW(dialog, id, text, 1024);
  return Utf8(text);
}

std::string RowText(HWND list, int row, int column) {
  WCHAR text[300] = {0};
  LVITEMW item{};
  item.iSubItem = column;
  item.pszText = text;
  item.cchTextMax = 300;
  SendMessageW(list, LVM_GETITEMTEXTW, (WPARAM)row, (LPARAM)&item);
  return Utf8(text);
}

std::string Res(int id) { return Utf8(gModule.GetResourceString(id)); }

bool Visible(HWND dialog, int id) { return IsWindowVisible(GetDlgItem(dialog, id)) != FALSE; }
bool Enabled(HWND dialog, int id) { return IsWindowEnabled(GetDlgItem(dialog, id)) != FALSE; }
bool Checked(HWND dialog, int id) { return IsDlgButtonChecked(dialog, id) == BST_CHECKED; }

int CountCategory(const std::vector<LoggedEntry>& entries, int category) {
  return (int)std::count_if(entries.begin(), entries.end(), [&](const LoggedEntry& e) { return e.category == category; });
}

// The engine's walk waits at this gate before every file; closing it holds a scan in its
// scanning state for as long as a test needs.
class ScanGate {
 public:
  ScanGate() : event_(CreateEventW(nullptr, TRUE, TRUE, KRT_SCAN_GATE_NAME)) {}
  ~ScanGate() {
    Open();
    CloseHandle(event_);
  }
  void Close() { ResetEvent(event_); }
  void Open() { SetEvent(event_); }
  bool IsOpen() const { return WaitForSingleObject(event_, 0) == WAIT_OBJECT_0; }

 private:
  HANDLE event_;
};

class ScanDialogs : public ScanUiDevice {
 protected:
  void SetUp() override {
    ScanUiDevice::SetUp();
    if (HasFatalFailure()) return;
    scans()->SetUserInterfaceVolume(1);  // the storage card only
  }
  void TearDown() override {
    dlg_.reset();
    ScanUiDevice::TearDown();
  }
  // Opens the dialog with this action preselected.
  HWND Open(int action) {
    scans()->SetUserInterfaceAction(action);
    dlg_ = std::make_unique<ScanProgressDlg>();
    dlg_->SelectTemplate();
    HWND h = dlg_->Create(nullptr);
    EXPECT_NE(nullptr, h);
    if (h) ShowWindow(h, SW_SHOWNORMAL);
    return h;
  }
  void Start() { SendDlgItemMessageW(dlg_->m_hWnd, scanprogress::kIdStart, BM_CLICK, 0, 0); }
  bool RunToEnd() {
    Start();
    return PumpUntil([&] { return dlg_->state() == scanprogress::kFinished; }, 60000);
  }
  AskDlg& ask() { return dlg_->askDialog(); }
  HWND AskWindow() { return ask().m_hWnd; }
  std::string InfoLine(int n) {
    std::string info = Utf8(dlg_->infoText());
    size_t at = 0;
    for (int i = 0; i < n && at != std::string::npos; ++i) {
      at = info.find('\n', at);
      if (at != std::string::npos) ++at;
    }
    if (at == std::string::npos) return "";
    return info.substr(at, info.find('\n', at) - at);
  }
  std::string LastInfoLine() {
    std::string info = Utf8(dlg_->infoText());
    return info.substr(info.rfind('\n') + 1);
  }

  std::unique_ptr<ScanProgressDlg> dlg_;
};

TEST_F(ScanDialogs, ScanFromTheReadyStateRunsToItsEndWithTheDetectionListedByName) {
  WriteHostFile("\\My Documents\\outside.txt", qnztest::StandardTestFileBytes());
  HWND h = Open(2);
  ASSERT_NE(nullptr, h);
  EXPECT_EQ(scanprogress::kReady, dlg_->state());
  EXPECT_EQ(Res(130), InfoLine(0));
  EXPECT_EQ(2, (int)SendDlgItemMessageW(h, scanprogress::kIdAction, CB_GETCURSEL, 0, 0)) << "delete";
  EXPECT_EQ(1, (int)SendDlgItemMessageW(h, scanprogress::kIdTarget, CB_GETCURSEL, 0, 0)) << "storage cards";
  EXPECT_TRUE(Visible(h, scanprogress::kIdAction));
  EXPECT_FALSE(Visible(h, scanprogress::kIdProgressBar));

  Start();
  EXPECT_EQ(scanprogress::kStarting, dlg_->state());
  EXPECT_EQ(1, ScanVolume()) << "the dialog's target is the scan volume of its scan";
  ASSERT_TRUE(PumpUntil([&] { return dlg_->state() == scanprogress::kFinished; }, 60000));
  EXPECT_EQ(0, dlg_->endCode());
  EXPECT_EQ(Res(135), InfoLine(0));
  EXPECT_EQ(Res(121), LastInfoLine()) << "the threat was handled";
  EXPECT_TRUE(Visible(h, scanprogress::kIdAction));
  EXPECT_TRUE(Enabled(h, scanprogress::kIdShowResults));

  HWND list = GetDlgItem(h, scanprogress::kIdList);
  ASSERT_EQ(1, dlg_->list().GetCount()) << "only the card was scanned";
  const Detection* row = dlg_->list().GetItem(0);
  ASSERT_NE(nullptr, row);
  const std::string name = Utf8(row->name());
  EXPECT_FALSE(name.empty());
  EXPECT_EQ(Utf8(scans()->currentDetection().name()), name) << "the name the engine reported";
  EXPECT_EQ(kCardInfected, RowText(list, 0, 0));
  EXPECT_EQ(name, RowText(list, 0, 1));
  EXPECT_EQ(2, row->actionResult());
  EXPECT_FALSE(Exists(kCardInfected));
  EXPECT_TRUE(Exists("\\My Documents\\outside.txt"));
  EXPECT_FALSE(ask().IsActive()) << "nothing waits for a decision";
  const std::vector<LoggedEntry> h1 = History();
  ASSERT_EQ(3u, h1.size());
  EXPECT_EQ(1, h1[0].category);
  EXPECT_EQ(7, h1[0].code) << "completed";
  EXPECT_EQ(0, h1[1].category);
  EXPECT_EQ(3, h1[1].code) << "deleted";
  EXPECT_EQ(name, h1[1].text1);
  EXPECT_EQ(6, h1[2].code) << "started";
  // The engine's walk puts the device-wide scan volume back (2) when it ends, but the dialog
  // writes its choice again when it hears the start, which on a walk this short can come after
  // that reset: the choice may then stay for the next device scan, as the dialog has always
  // done. Either way it is one of the two.
  const int volume = ScanVolume();
  EXPECT_TRUE(volume == 2 || volume == 1) << volume;

  // The result view.
  SendDlgItemMessageW(h, scanprogress::kIdShowResults, BM_CLICK, 0, 0);
  EXPECT_TRUE(dlg_->IsListShown());
  EXPECT_TRUE(Visible(h, scanprogress::kIdList));
  EXPECT_FALSE(Visible(h, scanprogress::kIdStart));
}

// "Ask me later": the detections wait on the card and the ask dialog offers each one.
TEST_F(ScanDialogs, WithNoActionChosenTheAskDialogOffersTheDetectionAndEachChoiceDoesWhatItSays) {
  const struct {
    const char* choice;
    int radio;     // 0: the Skip soft key
    int result;    // the row's action result afterwards
    bool stays;    // the file is still there
    int logged;    // the one detection entry's history code
    bool walkEnds;
  } cases[] = {
      {"delete", askdlg::kIdDelete, 2, false, 3, true},
      {"quarantine", askdlg::kIdQuarantine, 5, false, 30, true},
      {"ignore", askdlg::kIdIgnore, 7, true, 1, true},
      {"skip", 0, 7, true, 1, true},
      {"clean", askdlg::kIdClean, 3, true, 4, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.choice);
    WriteHostFile(kCardInfected, qnztest::StandardTestFileBytes());
    ASSERT_NE(nullptr, Open(0));
    const int detectionsBefore = CountCategory(History(), 0);
    ASSERT_TRUE(RunToEnd());
    ASSERT_EQ(1, dlg_->list().GetCount());
    EXPECT_EQ(7, dlg_->list().GetItem(0)->actionResult()) << "reported, waiting";
    EXPECT_TRUE(Exists(kCardInfected));
    EXPECT_EQ(detectionsBefore, CountCategory(History(), 0)) << "a reported detection waits without an entry";
    ASSERT_TRUE(ask().IsActive());
    HWND a = AskWindow();
    ASSERT_NE(nullptr, a);
    EXPECT_TRUE(IsWindowVisible(a));
    EXPECT_NE(std::string::npos, ItemText(a, askdlg::kIdPrompt).find(kCardInfected)) << ItemText(a, askdlg::kIdPrompt);
    EXPECT_TRUE(Checked(a, askdlg::kIdClean)) << "clean is offered first";
    for (int id : {askdlg::kIdClean, askdlg::kIdQuarantine, askdlg::kIdDelete, askdlg::kIdIgnore})
      EXPECT_TRUE(Enabled(a, id)) << id;

    const size_t before = History().size();
    if (c.radio) {
      SendDlgItemMessageW(a, c.radio, BM_CLICK, 0, 0);
      ASSERT_EQ(0, PlatUiTapSoftKey(a, 0)) << "OK";
    } else {
      ASSERT_EQ(0, PlatUiTapSoftKey(a, 1)) << "Skip";
    }
    const Detection* row = dlg_->list().GetItem(0);
    ASSERT_TRUE(PumpUntil([&] { return History().size() > before && !ask().IsActionRunning(); }, 30000));
    PumpFor(300);  // the action's end follows its outcome
    EXPECT_EQ(c.result, row->actionResult());
    EXPECT_EQ(c.stays, Exists(kCardInfected));
    const std::vector<LoggedEntry> all = History();
    const std::vector<LoggedEntry> added(all.begin(), all.end() - before);
    ASSERT_EQ(1, CountCategory(added, 0)) << "logged once";
    for (const LoggedEntry& e : added)
      if (e.category == 0) {
        EXPECT_EQ(c.logged, e.code);
        EXPECT_EQ(Utf8(row->name()), e.text1);
      }
    EXPECT_EQ(c.walkEnds, !ask().IsActive());
    EXPECT_EQ(c.walkEnds, AskWindow() == nullptr);
    if (!c.walkEnds) {
      // Clean failed: the row waits on with clean no longer offered.
      EXPECT_EQ(Res(139).substr(0, 10), ItemText(AskWindow(), askdlg::kIdStatus).substr(0, 10));
      EXPECT_FALSE(Enabled(AskWindow(), askdlg::kIdClean));
      EXPECT_TRUE(Checked(AskWindow(), askdlg::kIdQuarantine));
      EXPECT_TRUE(ask().exclusions().Has(askdlg::kChoiceClean));
    }
    EXPECT_STREQ("arrow", PlatUiCursorName());
    dlg_.reset();
  }
}

TEST_F(ScanDialogs, CancelAsksAndStopsOrLeavesTheScanRunning) {
  ScanGate gate;
  HWND h = Open(2);
  ASSERT_NE(nullptr, h);
  // Yes: the scan stops and ends cancelled.
  gate.Close();
  Start();
  ASSERT_TRUE(PumpUntil([&] { return dlg_->state() == scanprogress::kScanning; }));
  ASSERT_EQ(0, PlatUiAnswerPush(PLAT_UI_MSGBOX, 0, IDYES, nullptr));
  SendDlgItemMessageW(h, scanprogress::kIdCancel, BM_CLICK, 0, 0);
  EXPECT_NE(std::string::npos, PlatUiDump().find(Res(558))) << "the question was asked";
  EXPECT_TRUE(gate.IsOpen());
  EXPECT_EQ(scanprogress::kCancelling, dlg_->state());
  EXPECT_STREQ("wait", PlatUiCursorName());
  ASSERT_TRUE(PumpUntil([&] { return dlg_->state() == scanprogress::kFinished; }, 30000));
  EXPECT_EQ(1, dlg_->endCode());
  EXPECT_EQ(Res(134), InfoLine(0));
  EXPECT_STREQ("arrow", PlatUiCursorName());
  EXPECT_EQ(8, History().at(0).code) << "cancelled";

  // No: the scan goes on to its end, and the engine's walk with it.
  gate.Close();
  Start();
  ASSERT_TRUE(PumpUntil([&] { return dlg_->state() == scanprogress::kScanning; }));
  ASSERT_EQ(0, PlatUiAnswerPush(PLAT_UI_MSGBOX, 0, IDNO, nullptr));
  SendDlgItemMessageW(h, scanprogress::kIdCancel, BM_CLICK, 0, 0);
  EXPECT_EQ(scanprogress::kScanning, dlg_->state());
  EXPECT_TRUE(gate.IsOpen());
  ASSERT_TRUE(PumpUntil([&] { return dlg_->state() == scanprogress::kFinished; }, 30000));
  EXPECT_EQ(0, dlg_->endCode());
  EXPECT_EQ(7, History().at(0).code) << "completed";
}

TEST_F(ScanDialogs, CancelWhileStillStartingEndsTheRunAtOnce) {
  HWND h = Open(2);
  ASSERT_NE(nullptr, h);
  Start();
  ASSERT_EQ(scanprogress::kStarting, dlg_->state()) << "its start is not reported yet";
  ASSERT_EQ(0, PlatUiAnswerPush(PLAT_UI_MSGBOX, 0, IDYES, nullptr));
  SendDlgItemMessageW(h, scanprogress::kIdCancel, BM_CLICK, 0, 0);
  EXPECT_EQ(scanprogress::kFinished, dlg_->state());
  EXPECT_EQ(1, dlg_->endCode());
  EXPECT_EQ(Res(134), InfoLine(0));
  PumpFor(1500);
  EXPECT_EQ(1, dlg_->endCode()) << "what the engine reports afterwards changes nothing";
  EXPECT_EQ(scanprogress::kFinished, dlg_->state());
}

// The scan ends while the cancel question is open: answering Yes then stops nothing, and the
// real end code stays.
struct EndDuringQuestion {
  ScanUiDevice* device;
  ScanProgressDlg* dlg;
  ScanGate* gate;
  std::function<bool(const std::function<bool()>&, int)> pump;
  bool asked = false;
};

int AnswerAfterTheEnd(const PlatUiAsk* ask, int* value, WCHAR*, size_t, void* ctx) {
  auto* e = static_cast<EndDuringQuestion*>(ctx);
  if (ask->kind != PLAT_UI_MSGBOX) return 0;
  e->asked = true;
  e->gate->Open();
  e->pump([&] { return e->dlg->state() == scanprogress::kFinished; }, 30000);
  *value = IDYES;
  return 1;
}

TEST_F(ScanDialogs, AScanThatEndsWhileTheCancelQuestionIsOpenKeepsItsRealEnd) {
  ScanGate gate;
  HWND h = Open(2);
  ASSERT_NE(nullptr, h);
  gate.Close();
  Start();
  ASSERT_TRUE(PumpUntil([&] { return dlg_->state() == scanprogress::kScanning; }));
  EndDuringQuestion e{this, dlg_.get(), &gate,
                      [this](const std::function<bool()>& done, int ms) { return PumpUntil(done, ms); }};
  PlatUiSetAnswerCallback(AnswerAfterTheEnd, &e);
  SendDlgItemMessageW(h, scanprogress::kIdCancel, BM_CLICK, 0, 0);
  PlatUiSetAnswerCallback(nullptr, nullptr);
  ASSERT_TRUE(e.asked);
  EXPECT_EQ(scanprogress::kFinished, dlg_->state());
  EXPECT_EQ(0, dlg_->endCode()) << "completed, not cancelled";
  EXPECT_EQ(Res(135), InfoLine(0));
  EXPECT_EQ("", Utf8(dlg_->statusText())) << "no failed stop is reported";
  EXPECT_EQ(0, WaitCursor::Count());
  const std::vector<LoggedEntry> h1 = History();
  EXPECT_EQ(7, h1.at(0).code);
  EXPECT_FALSE(Exists(kCardInfected)) << "the scan ran to its end";
}

// Restarting while the ask dialog walks the rows: the walk ends before the rows go, and the
// new scan's walk shows the new rows.
TEST_F(ScanDialogs, RestartOrCloseWhileTheAskDialogIsActiveLeavesNoStaleRow) {
  HWND h = Open(0);
  ASSERT_NE(nullptr, h);
  ASSERT_TRUE(RunToEnd());
  ASSERT_TRUE(ask().IsActive());
  const Detection* first = ask().currentDetection();
  ASSERT_EQ(dlg_->list().GetItem(0), first);

  Start();
  EXPECT_FALSE(ask().IsActive()) << "the walk ended before the rows were deleted";
  EXPECT_EQ(nullptr, AskWindow());
  EXPECT_EQ(nullptr, ask().currentDetection());
  EXPECT_EQ(0, ask().rowIndex());
  ASSERT_TRUE(PumpUntil([&] { return dlg_->state() == scanprogress::kFinished; }, 60000));
  ASSERT_TRUE(ask().IsActive()) << "the new scan's detection waits again";
  ASSERT_EQ(1, dlg_->list().GetCount());
  EXPECT_EQ(dlg_->list().GetItem(0), ask().currentDetection());
  EXPECT_NE(std::string::npos, ItemText(AskWindow(), askdlg::kIdPrompt).find(kCardInfected));
  // OK now acts on the new row.
  SendDlgItemMessageW(AskWindow(), askdlg::kIdDelete, BM_CLICK, 0, 0);
  ASSERT_EQ(0, PlatUiTapSoftKey(AskWindow(), 0));
  ASSERT_TRUE(PumpUntil([&] { return !ask().IsActive(); }));
  EXPECT_EQ(2, dlg_->list().GetItem(0)->actionResult());
  EXPECT_FALSE(Exists(kCardInfected));

  // Closing the dialog under an active walk ends the walk too.
  WriteHostFile(kCardInfected, qnztest::StandardTestFileBytes());
  ASSERT_TRUE(RunToEnd());
  ASSERT_TRUE(ask().IsActive());
  SendMessageW(h, WM_COMMAND, IDOK, 0);
  EXPECT_EQ(nullptr, dlg_->m_hWnd);
  EXPECT_FALSE(ask().IsActive());
  EXPECT_EQ(nullptr, AskWindow());
  EXPECT_EQ(nullptr, ask().currentDetection());
}

// Two rows wait; the user starts an action on the first and skips on before it ends: the
// outcome and the end of that action touch the first row only.
TEST_F(ScanDialogs, TheEndOfAnActionTouchesOnlyTheRowItWasStartedFor) {
  WriteHostFile("\\Storage Card\\second.txt", qnztest::StandardTestFileBytes());
  HWND h = Open(0);
  ASSERT_NE(nullptr, h);
  ASSERT_TRUE(RunToEnd());
  ASSERT_EQ(2, dlg_->list().GetCount());
  ASSERT_TRUE(ask().IsActive());
  const Detection* first = ask().currentDetection();
  ASSERT_EQ(dlg_->list().GetItem(0), first);
  const std::string firstPath = Utf8(first->path());
  SendDlgItemMessageW(AskWindow(), askdlg::kIdDelete, BM_CLICK, 0, 0);
  SendMessageW(AskWindow(), WM_COMMAND, IDOK, 0);
  ASSERT_TRUE(ask().IsActionRunning());
  SendMessageW(AskWindow(), WM_COMMAND, IDCANCEL, 0);  // Skip before the outcome
  ASSERT_EQ(dlg_->list().GetItem(1), ask().currentDetection());
  const std::string secondPath = Utf8(dlg_->list().GetItem(1)->path());
  ASSERT_TRUE(PumpUntil([&] { return dlg_->list().GetItem(0)->actionResult() == 2; }, 30000));
  PumpFor(300);
  EXPECT_EQ(firstPath, Utf8(dlg_->list().GetItem(0)->path()));
  EXPECT_EQ(secondPath, Utf8(dlg_->list().GetItem(1)->path())) << "the shown row keeps its own detection";
  EXPECT_EQ(7, dlg_->list().GetItem(1)->actionResult());
  EXPECT_TRUE(ask().IsActive());
  EXPECT_EQ("", ItemText(AskWindow(), askdlg::kIdStatus)) << "the shown row's prompt is untouched";
  EXPECT_TRUE(Visible(AskWindow(), askdlg::kIdClean));
  EXPECT_TRUE(Enabled(AskWindow(), askdlg::kIdDelete));
  EXPECT_EQ(0, WaitCursor::Count());
}

// An action whose scan reports no outcome (the file was clean by then) finishes without
// claiming that anything was cleaned.
TEST_F(ScanDialogs, AnActionWithoutOutcomeIsReportedFinishedNotCleaned) {
  HWND h = Open(0);
  ASSERT_NE(nullptr, h);
  ASSERT_TRUE(RunToEnd());
  ASSERT_TRUE(ask().IsActive());
  WriteHostFile(kCardInfected, "clean by now\n");
  ASSERT_TRUE(Checked(AskWindow(), askdlg::kIdClean));
  SendMessageW(AskWindow(), WM_COMMAND, IDOK, 0);  // clean
  ASSERT_TRUE(ask().IsActionRunning());
  ASSERT_TRUE(PumpUntil([&] { return !ask().IsActionRunning(); }, 30000));
  EXPECT_EQ(7, dlg_->list().GetItem(0)->actionResult()) << "not marked cleaned";
  EXPECT_EQ(Res(59), ItemText(AskWindow(), askdlg::kIdStatus));
  EXPECT_EQ(Res(58), ItemText(AskWindow(), askdlg::kIdNote));
  EXPECT_TRUE(Visible(AskWindow(), askdlg::kIdNote));
  EXPECT_FALSE(Visible(AskWindow(), askdlg::kIdClean));
  EXPECT_EQ(0, WaitCursor::Count());
}

// The prompt of each kind of waiting row, without a scan: rows put into the list directly.
TEST_F(ScanDialogs, EachWaitingResultOffersTheActionsLeftForIt) {
  const struct {
    int source;
    int result;
    int checked;
    std::vector<int> disabled;
    int excluded;
    int status;  // format text of the status line, 0 for none
  } cases[] = {
      {1, 7, askdlg::kIdClean, {}, 0, 0},
      {1, 3, askdlg::kIdQuarantine, {askdlg::kIdClean}, 1, 139},
      {1, 4, askdlg::kIdClean, {askdlg::kIdDelete}, 1, 139},
      {1, 6, askdlg::kIdClean, {askdlg::kIdQuarantine}, 1, 139},
      {1, 8, askdlg::kIdClean, {askdlg::kIdQuarantine}, 1, 144},
      {1, 9, askdlg::kIdClean, {askdlg::kIdQuarantine, askdlg::kIdDelete}, 2, 145},
      {2, 7, askdlg::kIdClean, {askdlg::kIdQuarantine}, 1, 0},
      {2, 6, askdlg::kIdClean, {askdlg::kIdQuarantine}, 1, 139},
      {2, 8, askdlg::kIdClean, {askdlg::kIdQuarantine}, 1, 144},
      {2, 9, askdlg::kIdClean, {askdlg::kIdQuarantine, askdlg::kIdDelete}, 2, 145},
  };
  HWND h = Open(2);
  ASSERT_NE(nullptr, h);
  for (const auto& c : cases) {
    SCOPED_TRACE("source " + std::to_string(c.source) + " result " + std::to_string(c.result));
    Detection d;
    if (c.source == 1) {
      d.SetFields(1, u"\\Storage Card\\infected.txt", u"Test.Name", c.result);
    } else {
      MessageScanEvent m{};
      m.actionResult = c.result;
      m.ref.partKind = 1;
      m.ref.entryIdLength = 1;
      m.ref.entryId[0] = 7;
      WStrCopyN(m.text[0], u"Subject line", kDetectionTextUnits);
      WStrCopyN(m.text[1], u"Test.Name", kDetectionTextUnits);
      WStrCopyN(m.text[2], u"Subject line", kDetectionTextUnits);
      ASSERT_TRUE(d.FromMessage(m, nullptr));
    }
    dlg_->list().DeleteAll();
    ASSERT_EQ(0, dlg_->list().AddItem(&d));
    ask().AttachList(&dlg_->list(), nullptr);
    ask().Activate();
    ask().ProcessNextItem();
    HWND a = AskWindow();
    ASSERT_NE(nullptr, a);
    for (int id : {askdlg::kIdClean, askdlg::kIdQuarantine, askdlg::kIdDelete, askdlg::kIdIgnore}) {
      const bool off = std::find(c.disabled.begin(), c.disabled.end(), id) != c.disabled.end();
      EXPECT_EQ(!off, Enabled(a, id)) << id;
      EXPECT_EQ(id == c.checked, Checked(a, id)) << id;
    }
    EXPECT_EQ(c.excluded, ask().exclusions().Count()) << "an action excluded twice counts once";
    if (c.status)
      EXPECT_EQ(Res(c.status).substr(0, 6), ItemText(a, askdlg::kIdStatus).substr(0, 6));
    else
      EXPECT_EQ("", ItemText(a, askdlg::kIdStatus));
    // Skipping a row that still has actions left records that it was ignored.
    const size_t before = History().size();
    ASSERT_EQ(0, PlatUiTapSoftKey(a, 1));
    PumpUntil([&] { return !ask().IsActive(); }, 2000);
    EXPECT_FALSE(ask().IsActive());
    ASSERT_EQ(before + 1, History().size());
    EXPECT_EQ(1, History().at(0).code);
    EXPECT_EQ("Test.Name", History().at(0).text1);
  }
}

}  // namespace
