// The quarantine alerts: the stored time and when the next alert is due, the size text,
// and the main window's daily check over the hub's quarantine on the manual clock (the
// trim, the bubble and its links, no sheet brought up by the timer, the threshold at a
// total equal to the limit).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qnzplat/bubbles.h"
#include "qnzplat/clock.h"
#include "qnzplat/controls.h"
#include "qnzplat/systime.h"
#include "qnzplat/uiharness.h"
#include "qnzplat/wstr.h"
#include "quarantine/quarantine_store.h"
#include "ui/alerts/alert_time.h"
#include "ui/alerts/alerts_limits.h"
#include "ui/app/my_module.h"
#include "ui/main/frame_wnd.h"
#include "ui_device.h"
#include "util/app_registry.h"

namespace {

// Checks the alert time and size helpers on plain values, then drives the main window's quarantine
// check as a whole. The fixture reaches one quarantine in two ways, q() for limits and sizes and
// store_ for adding files, and runs on a manual clock that Advance moves. A test fills the
// quarantine with items of exact stored sizes, sets the limit, and starts the check through the
// timer, an addition or a direct Check call. The outcome is read from the total size, the bubble
// list and the stored alert time, after UiPumpAll has let pending messages through.
constexpr int64_t kDayMs = 86400000;

// A FILETIME counts units of 100 ns, 10000 to the millisecond. A negative ms works through
// unsigned wrap-around: -1 adds 2^64 - 10000, which takes 10000 units off.
FILETIME Plus(FILETIME t, int64_t ms) {
  uint64_t v = (uint64_t)t.dwHighDateTime << 32 | t.dwLowDateTime;
  v += (uint64_t)(ms * 10000);
  return FILETIME{(DWORD)v, (DWORD)(v >> 32)};
}

std::u16string Stored(FILETIME t) {
  WCHAR b[kAlertsTimeUnits];
  FormatAlertTime(t, b, kAlertsTimeUnits);
  return b;
}

TEST(AlertTime, IsWrittenAsSixteenUpperCaseDigitsAndReadBackStrictly) {
  // The low half comes first in a FILETIME but last in the text, so a swap of the halves would
  // show here.
  const FILETIME t{0x89ABCDEF, 0x01D2A3B4};
  EXPECT_EQ(u"01D2A3B489ABCDEF", Stored(t));
  FILETIME back{};
  // Reading takes lower-case digits as well, although writing gives upper case.
  ASSERT_TRUE(ParseAlertTime(u"01d2a3b489abcdef", &back));
  EXPECT_EQ(t.dwHighDateTime, back.dwHighDateTime);
  EXPECT_EQ(t.dwLowDateTime, back.dwLowDateTime);
  // Empty, one digit short, one too many, a space in a digit's place, and a 0x prefix: a lenient
  // number parser would let some of these through.
  for (const char16_t* bad : {u"", u"01D2A3B489ABCDE", u"01D2A3B489ABCDEF0", u"01D2A3B4 9ABCDEF", u"0x D2A3B489ABCDEF"})
    EXPECT_FALSE(ParseAlertTime(bad, &back)) << PlatWideToUtf8(bad);
}

TEST(AlertTime, IsDueADayAfterTheLastAlertAndNotAfterTheClockWasSetBack) {
  SYSTEMTIME st{2026, 6, 0, 15, 12, 0, 0, 0};
  FILETIME now{};
  ASSERT_TRUE(SystemTimeToFileTime(&st, &now));
  // A missing time and an unreadable one both count as never alerted, so a damaged value leads to
  // an alert and not to lasting silence.
  EXPECT_TRUE(AlertDue(nullptr, now)) << "never alerted";
  EXPECT_TRUE(AlertDue(u"not a time", now));
  // The boundary pair is one millisecond apart: an alert younger than a day by exactly
  // kAlertsDueSlackMs is due again, one a millisecond younger is not.
  const struct {
    int64_t ago;
    bool due;
  } cases[] = {
      {0, false},
      {kDayMs / 2, false},
      {kDayMs - kAlertsDueSlackMs - 1, false},
      {kDayMs - kAlertsDueSlackMs, true},  // the daily timer coming round
      {kDayMs, true},
      {10 * kDayMs, true},
      {-kDayMs, false},  // stored after now: the clock was set back
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.due, AlertDue(Stored(Plus(now, -c.ago)).c_str(), now)) << c.ago;
  }
}

TEST(AlertTime, TheSizeTakesBytesKilobytesOrMegabytes) {
  // The unit is chosen from the byte count before rounding: 1048575 is still below a megabyte, and
  // its 1023.999 KB prints as 1024.0 KB. The last case needs more than 32 bits, so a narrowed
  // count would fail it.
  const struct {
    int64_t bytes;
    const char16_t* text;
  } cases[] = {
      {512, u"512 bytes"},         {1023, u"1023 bytes"},     {1024, u"1.0 KB"},
      {32768, u"32.0 KB"},         {1048575, u"1024.0 KB"},   {1048576, u"1.0 MB"},
      {2 * 1048576, u"2.0 MB"},    {(int64_t)0x7FFFFFFF * 1024, u"2097152.0 MB"},
  };
  for (const auto& c : cases) {
    WCHAR out[kAlertsSizeUnits];
    FormatAlertSize(c.bytes, u"%d bytes", u"%.1f KB", u"%.1f MB", out, kAlertsSizeUnits);
    EXPECT_EQ(std::u16string(c.text), std::u16string(out)) << c.bytes;
  }
}

// The main window over the hub, with the alerts started by its creation.
class Alerts : public UiDevice {
 protected:
  void SetUp() override {
    UiDevice::SetUp();
    // A failed ASSERT in the base SetUp leaves only that function, so this one has to look for it
    // and stop by itself.
    if (HasFatalFailure()) return;
    // The bubble's wording is compared further down, so the language is fixed before the texts are
    // loaded.
    PlatUiSetLanguage(0x0409);
    gModule.LoadLanguageResources();
    // Set before the hub and the window exist, so that the daily timer started with the window
    // runs on the manual clock from its first moment.
    PlatClockSetManual(TRUE);
    StartHub();
    if (HasFatalFailure()) return;
    HubRef hub;
    gModule.GetServer(&hub);
    hub.object()->GetQuarantine(&quarantine_);
    ASSERT_NE(nullptr, q());
    store_ = EngineControllerGetQuarantine(hub.object()->controller());
    ASSERT_NE(nullptr, store_);
    ASSERT_TRUE(gModule.CreateMainWindow());
    frame_ = gModule.frame();
    ASSERT_NE(nullptr, frame_);
    UiPumpAll();
  }
  void TearDown() override {
    // The fixture's hold on the quarantine is given up before the base class takes the device
    // down.
    quarantine_.Release();
    UiDevice::TearDown();
    PlatBubbleClearAll();
    PlatClockSetManual(FALSE);
  }
  AVQuarantine* q() { return quarantine_.object(); }
  QuarantineAlerts& alerts() { return frame_->quarantineAlerts(); }
  // Quarantines a new file whose stored item takes exactly `stored` bytes.
  void Add(int stored) {
    // Numbers from 1000 keep the names equally long, so whatever part of an item's size depends on
    // its path stays as measured; being static, the counter never repeats a name within a run.
    static int serial = 0;
    const std::string path = "\\My Documents\\f" + std::to_string(1000 + serial++) + ".bin";
    // The first call measures what an item costs beyond its contents. If a 100-byte probe took 160
    // bytes, overhead_ would be 60 and Add(1024) would write a file of 964 bytes. The size asked
    // for must not be smaller than that overhead.
    if (overhead_ < 0) {
      Put(path, std::string(100, 'p'));
      QuarantineItem* probe = QuarantineAddFile(store_, PlatUtf8ToWide(path).c_str(), u"T.Alert", 1);
      ASSERT_NE(nullptr, probe);
      overhead_ = q()->GetItemSize(probe) - 100;
      // Deleted so that the probe does not count towards the totals the tests compare; our own
      // reference is still to be released after that.
      ASSERT_EQ(1, q()->DeleteItem(probe));
      QuarantineItemRelease(probe);
      UiPumpAll();
      return Add(stored);
    }
    Put(path, std::string((size_t)(stored - overhead_), 'x'));
    QuarantineItem* item = QuarantineAddFile(store_, PlatUtf8ToWide(path).c_str(), u"T.Alert", 1);
    ASSERT_NE(nullptr, item);
    ASSERT_EQ(stored, q()->GetItemSize(item));
    QuarantineItemRelease(item);
  }
  void Put(const std::string& devicePath, const std::string& bytes) {
    HANDLE f = CreateFileW(PlatUtf8ToWide(devicePath).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, f);
    DWORD n = 0;
    WriteFile(f, bytes.data(), (DWORD)bytes.size(), &n, nullptr);
    CloseHandle(f);
  }
  // Moves the clock on and serves what became due.
  void Advance(int64_t ms) {
    while (ms > 0) {
      // Steps of an hour with a pump after each serve a timer close to its due time. A whole day
      // takes 24 steps, while kDayMs - 1 stops one millisecond short of it.
      const DWORD step = (DWORD)std::min<int64_t>(ms, 3600000);
      ASSERT_TRUE(PlatClockAdvance(step));
      ms -= step;
      UiPumpAll();
    }
    UiPumpAll();
  }
  // Our bubbles on the device's list.
  static std::vector<PLAT_BUBBLE_INFO> Bubbles() {
    static const CLSID mine = {0x7BDAB679, 0xF54F, 0x485A, {0x90, 0xF7, 0x8D, 0xF7, 0xAE, 0x5A, 0x77, 0x6D}};
    std::vector<PLAT_BUBBLE_INFO> all(PLAT_BUBBLES_MAX);
    const int n = PlatBubbleList(all.data(), PLAT_BUBBLES_MAX);
    std::vector<PLAT_BUBBLE_INFO> out;
    // Bounded by the array as well as by the count, so the index stays inside whatever number the
    // list call answers.
    for (int i = 0; i < n && i < PLAT_BUBBLES_MAX; ++i)
      if (memcmp(&all[i].clsid, &mine, sizeof mine) == 0) out.push_back(all[i]);
    return out;
  }
  static std::u16string LastAlert() {
    WCHAR b[kAlertsTimeUnits] = {};
    // An absent value gives the empty string, which the tests read as no alert on record.
    return GetProductString(kAlertsLastTimeValue, b, kAlertsTimeUnits) ? b : u"";
  }
  // Comparable with LastAlert for equality only because the manual clock stands still between the
  // check and this call.
  static std::u16string NowStored() {
    SYSTEMTIME st{};
    GetSystemTime(&st);
    FILETIME now{};
    SystemTimeToFileTime(&st, &now);
    return Stored(now);
  }
  // Either sheet has a window.
  bool SheetOpen() { return frame_->manageSheet().m_hWnd != nullptr || frame_->configureSheet().m_hWnd != nullptr; }

  ComponentRef<AVQuarantine> quarantine_;
  // Borrowed from the hub's controller; the fixture never releases it.
  QuarantineStore* store_ = nullptr;
  FrameWnd* frame_ = nullptr;
  // -1 until the first Add measures it. Each test has a fixture object of its own and so measures
  // again.
  int64_t overhead_ = -1;
};

TEST_F(Alerts, TheDailyCheckTrimsBelowTheLimitAndAlertsOnceADayWithoutASheet) {
  for (int i = 0; i < 3; ++i) Add(1024);
  UiPumpAll();
  ASSERT_EQ(3072, q()->GetTotalSize());
  // The total equal to the limit counts as full.
  ASSERT_EQ(1, q()->SetSizeLimit(3072));
  EXPECT_TRUE(Bubbles().empty()) << "nothing before the timer";

  Advance(kDayMs - 1);
  EXPECT_TRUE(Bubbles().empty());
  EXPECT_EQ(3072, q()->GetTotalSize());
  Advance(1);
  ASSERT_EQ(1u, Bubbles().size()) << "due: never alerted before";
  const PLAT_BUBBLE_INFO b = Bubbles()[0];
  EXPECT_EQ(alerts().shownId(), b.id);
  EXPECT_EQ(433u, b.priority);
  EXPECT_EQ(60u, b.durationSec);
  EXPECT_EQ((DWORD)SHNF_STRAIGHTTOTRAY, b.flags);
  EXPECT_TRUE(b.hasIcon);
  // The sink is the main window: a link in the bubble comes back to it as a WM_COMMAND with the
  // bubble's id in lParam.
  EXPECT_EQ((ULONGLONG)(uintptr_t)frame_->m_hWnd, b.sink);
  EXPECT_EQ(u"Quendra", std::u16string(b.title));
  EXPECT_NE(std::u16string::npos, std::u16string(b.html).find(u"limit of 3.0 KB")) << PlatWideToUtf8(b.html);
  // Three items of 1024 equal the limit of 3072, and the trim has to end below it, so one item
  // goes and 2048 bytes stay.
  EXPECT_EQ(2048, q()->GetTotalSize()) << "trimmed below the limit in the service";
  EXPECT_FALSE(SheetOpen()) << "the timer brings no sheet up";
  const std::u16string first = LastAlert();
  EXPECT_EQ(NowStored(), first);

  // An hour later, full again: trimmed, but not due.
  Advance(3600000);
  ASSERT_EQ(1, q()->SetSizeLimit(2048));
  alerts().Check();
  EXPECT_EQ(1024, q()->GetTotalSize());
  ASSERT_EQ(1u, Bubbles().size());
  EXPECT_EQ(b.id, Bubbles()[0].id);
  EXPECT_EQ(first, LastAlert());

  // The next day's timer alerts again, in place of the earlier bubble.
  ASSERT_EQ(1, q()->SetSizeLimit(1024));
  // One hour of this day is already spent, so 23 more bring the timer round, exactly 24 hours
  // after the first alert.
  Advance(kDayMs - 3600000);
  ASSERT_EQ(1u, Bubbles().size());
  EXPECT_NE(b.id, Bubbles()[0].id);
  EXPECT_EQ(alerts().shownId(), Bubbles()[0].id);
  EXPECT_NE(std::u16string::npos, std::u16string(Bubbles()[0].html).find(u"limit of 1.0 KB"));
  EXPECT_EQ(0, q()->GetTotalSize());
  EXPECT_EQ(NowStored(), LastAlert());
  EXPECT_FALSE(SheetOpen());

  // Below the limit the timer does nothing.
  Advance(kDayMs);
  EXPECT_EQ(alerts().shownId(), Bubbles()[0].id);
}

TEST_F(Alerts, AClockSetBackADayHoldsTheNextAlertADayLonger) {
  Add(1024);
  UiPumpAll();
  ASSERT_EQ(1, q()->SetSizeLimit(1024));
  alerts().Check();
  const DWORD first = alerts().shownId();
  ASSERT_NE(0u, first);
  SYSTEMTIME st{};
  GetSystemTime(&st);
  FILETIME now{};
  ASSERT_TRUE(SystemTimeToFileTime(&st, &now));
  // With the alert stored at T, the clock now reads T minus a day. The first timer then finds T,
  // no time since the alert, and the second finds T plus a day, which is due.
  const FILETIME back = Plus(now, -kDayMs);
  ASSERT_TRUE(FileTimeToSystemTime(&back, &st));
  ASSERT_TRUE(SetSystemTime(&st));
  // Full again at each timer: a day on, the clock reads the time of the alert.
  Add(1024);
  UiPumpAll();
  Advance(kDayMs);
  EXPECT_EQ(first, alerts().shownId()) << "not due";
  // The check trims even when no alert is due, so the quarantine has to be filled again before the
  // next timer.
  Add(1024);
  UiPumpAll();
  Advance(kDayMs);
  EXPECT_NE(first, alerts().shownId());
  EXPECT_NE(0u, alerts().shownId());
}

TEST_F(Alerts, TheOpenLinkShowsTheQuarantinePageAndDismissOnlyForgetsTheBubble) {
  Add(1024);
  UiPumpAll();
  ASSERT_EQ(1, q()->SetSizeLimit(1024));
  alerts().Check();
  DWORD id = alerts().shownId();
  ASSERT_NE(0u, id);
  // A command carrying another id is the window's, not the bubble's.
  SendMessageW(frame_->m_hWnd, WM_COMMAND, kAlertsCmdDismiss, (LPARAM)(id + 1));
  EXPECT_EQ(id, alerts().shownId());
  ASSERT_EQ(0, PlatUiBubbleLink(id, "cmd:4"));
  UiPumpAll();
  EXPECT_EQ(0u, alerts().shownId());
  EXPECT_TRUE(Bubbles().empty());
  EXPECT_FALSE(SheetOpen());

  // Emptied: the stored time goes, so the next full quarantine alerts at once.
  ASSERT_FALSE(LastAlert().empty());
  // The clock has not moved since the first alert, so the one below can appear only because
  // emptying the quarantine dropped the stored time.
  ASSERT_EQ(0, QuarantineRemoveAll(store_));
  UiPumpAll();
  EXPECT_TRUE(LastAlert().empty());
  Add(1024);
  UiPumpAll();
  ASSERT_EQ(1, q()->SetSizeLimit(1024));
  alerts().Check();
  id = alerts().shownId();
  ASSERT_NE(0u, id);
  ASSERT_EQ(0, PlatUiBubbleLink(id, "cmd:10"));
  UiPumpAll();
  EXPECT_EQ(0u, alerts().shownId());
  ASSERT_NE(nullptr, frame_->manageSheet().m_hWnd);
  HWND page = frame_->manageSheet().GetQuarantinePage();
  ASSERT_NE(nullptr, page);
  EXPECT_TRUE(IsWindowVisible(page)) << "the sheet is up on the quarantine page";
}

TEST_F(Alerts, AnOpenQuarantinePageDoesTheTrimSoItsRowsFollow) {
  for (int i = 0; i < 2; ++i) Add(1024);
  UiPumpAll();
  frame_->ShowQuarantineViewer();
  UiPumpAll();
  HWND page = frame_->manageSheet().GetQuarantinePage();
  ASSERT_NE(nullptr, page);
  HWND list = GetDlgItem(page, QuarantineViewerDlg::kList);
  ASSERT_EQ(2, (int)SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
  ASSERT_EQ(1, q()->SetSizeLimit(2048));
  Advance(kDayMs);
  // Two items equal the limit of 2048, so one goes; the total here and the row count below must
  // tell the same story.
  EXPECT_EQ(1024, q()->GetTotalSize());
  EXPECT_EQ(1, (int)SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
  EXPECT_EQ(1u, Bubbles().size());
}

TEST_F(Alerts, AdditionsLeaveTheTrimToTheQuarantineAndAlertOnlyWhenItStaysFull) {
  // The limit stands before the files arrive, so the second one, which brings the total to 2048,
  // sets off the quarantine's own purge.
  ASSERT_EQ(1, q()->SetSizeLimit(2048));
  Add(1024);
  Add(1024);
  UiPumpAll();
  EXPECT_EQ(1024, q()->GetTotalSize()) << "the quarantine's own purge, before the check";
  EXPECT_TRUE(Bubbles().empty());
  EXPECT_TRUE(LastAlert().empty());
  // One item over the limit alone: the purge keeps the item just added, the alert tells.
  Add(3072);
  UiPumpAll();
  // The earlier 1024-byte item is purged and the new one stays, hence 3072 and not 4096.
  EXPECT_EQ(3072, q()->GetTotalSize());
  EXPECT_EQ(1u, Bubbles().size());
  EXPECT_FALSE(SheetOpen());
}

TEST_F(Alerts, DestroyingTheMainWindowTakesTheBubbleDownAndStopsListening) {
  Add(1024);
  UiPumpAll();
  ASSERT_EQ(1, q()->SetSizeLimit(1024));
  alerts().Check();
  ASSERT_EQ(1u, Bubbles().size());
  gModule.DeleteMainWindowObject();
  // The window object is gone, so alerts() and SheetOpen(), which go through frame_, must not be
  // called from here on.
  frame_ = nullptr;
  EXPECT_TRUE(Bubbles().empty());
  Add(4096);  // no listener left to call
  UiPumpAll();
  EXPECT_TRUE(Bubbles().empty());
}

}  // namespace
