// The detection notifier: detections outside an interactive scan give one bubble at a time
// whose links open the list or show the next one, device scans hold their bubbles until
// they end, items that wait for a decision go to the ask dialog once per walk, and the list
// is forgotten when nothing is shown or asked.
#include <gtest/gtest.h>

#include "notifier_fixture.h"
#include "qnzplat/bubbles.h"
#include "qnzplat/uiharness.h"
#include "ui/app/my_module.h"
#include "ui/app/ui_message.h"
#include "ui/notifier/malware_notifier_wnd.h"

namespace {

int gAskFinished = 0;
WNDPROC gNotifierProc = nullptr;

// Counts the ask dialog's end-of-walk messages on their way to the notifier.
LRESULT CountingProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  if (msg == kUiAskFinished) ++gAskFinished;
  return CallWindowProcW(gNotifierProc, hwnd, msg, w, l);
}

std::vector<PLAT_BUBBLE_INFO> Bubbles() {
  std::vector<PLAT_BUBBLE_INFO> out(8);
  int n = PlatBubbleList(out.data(), (int)out.size());
  out.resize(n < 0 ? 0 : (size_t)std::min(n, 8));
  return out;
}

class NotifierTest : public ListDevice {
 protected:
  void SetUp() override {
    ListDevice::SetUp();
    gAskFinished = 0;
    scans_.Advise(&gModule.scanEvents());
    notifier_ = new MalwareNotifierWnd();
    notifier_->SelectTemplate();
    ASSERT_NE(nullptr, notifier_->Create(nullptr));
    notifier_->ShowDialog(false);
    gNotifierProc = (WNDPROC)SetWindowLongW(notifier_->m_hWnd, GWL_WNDPROC, (LONG_PTR)CountingProc);
  }
  void TearDown() override {
    delete notifier_;
    scans_.Unadvise(&gModule.scanEvents());
    ListDevice::TearDown();
  }

  // A detection of an on-access rescan (or any other file scan) through the fan-out, as the
  // scan manager hands it over.
  void FileFound(AVScan* scan, const Detection& d) {
    gModule.scanEvents().OnDetection(scan, &d, d.actionResult());
    Pump();
  }
  // A message detection of on-arrival scanning, through the real scan manager.
  void MessageFound(const MessageScanEvent& e) {
    messages_.SetLastEvent(&e);
    scans_.OnEngineEvent(&arrival_, 0, e.actionResult);
    Pump();
  }
  void FollowLink(DWORD id, const char* link) {
    ASSERT_EQ(0, PlatUiBubbleLink(id, link)) << link;
    Pump();
  }
  int Rows() { return notifier_->list().GetCount(); }
  std::string ShownText() {
    std::vector<PLAT_BUBBLE_INFO> b = Bubbles();
    return b.size() == 1 ? Utf8(b[0].html) : "(" + std::to_string(b.size()) + " bubbles)";
  }

  MalwareNotifierWnd* notifier_ = nullptr;
  AVFileScan onAccess_;
  AVRealTimeMsgScan arrival_;
  FakeDeviceScan device_;
};

TEST_F(NotifierTest, OnAccessDetectionGivesOneBubbleWhoseLinkOpensTheList) {
  WriteFile(u"\\infected.exe");
  const DWORD id = MalwareNotification::PeekNextId();
  FileFound(&onAccess_, FileDetection(u"\\infected.exe", u"Test.File", 3, 1));

  std::vector<PLAT_BUBBLE_INFO> b = Bubbles();
  ASSERT_EQ(1u, b.size());
  EXPECT_EQ(id, b[0].id);
  EXPECT_EQ("Quendra", Utf8(b[0].title));
  EXPECT_EQ((DWORD)SHNF_CRITICAL, b[0].flags);
  EXPECT_EQ(30u, b[0].durationSec);
  EXPECT_EQ((ULONGLONG)(uintptr_t)notifier_->m_hWnd, b[0].sink);
  char clsid[39];
  PlatClsidFormat(&b[0].clsid, clsid);
  EXPECT_STREQ("{32CA4A11-4C26-4E14-95D9-4E27CF455058}", clsid);
  const std::string html = Utf8(b[0].html);
  EXPECT_NE(std::string::npos, html.find("File: \\infected.exe<br>Threat: Test.File<br>The file was cleaned."));
  EXPECT_FALSE(IsWindowVisible(notifier_->m_hWnd));
  // Logged once, by the notifier.
  std::vector<LogEntry> entries = Entries();
  ASSERT_EQ(1u, entries.size());
  EXPECT_EQ(2, entries[0].code);
  EXPECT_EQ("Test.File", entries[0].text1);

  FollowLink(id, "cmd:10");
  EXPECT_TRUE(IsWindowVisible(notifier_->m_hWnd));
  EXPECT_EQ(0u, Bubbles().size());
  ASSERT_EQ(1, Rows());
  EXPECT_EQ("\\infected.exe", RowText(notifier_->list().hwnd(), 0, 0));
  EXPECT_EQ("Cleaned", RowText(notifier_->list().hwnd(), 0, 3));

  // Done closes the list; with nothing shown or asked it is forgotten, and the next
  // detection starts again at the first row.
  HWND bar = notifier_->FindMenuBar(183);
  ASSERT_NE(nullptr, bar);
  EXPECT_TRUE(IsWindowVisible(bar));
  SendMessageW(notifier_->m_hWnd, WM_COMMAND, IDOK, 0);
  EXPECT_FALSE(IsWindowVisible(notifier_->m_hWnd));
  EXPECT_FALSE(IsWindowVisible(bar));
  EXPECT_EQ(0, Rows());
  FileFound(&onAccess_, FileDetection(u"\\infected.exe", u"Test.File", 3, 2));
  EXPECT_EQ(1, Rows());
  EXPECT_EQ(1, notifier_->cursor());
  EXPECT_NE(std::string::npos, ShownText().find("The file was deleted."));
}

TEST_F(NotifierTest, DeviceScanBubblesWaitForItsEndAndComeOneAtATime) {
  WriteFile(u"\\one.exe");
  WriteFile(u"\\two.exe");
  scans_.OnEngineEvent(&device_, 1, 0);
  ASSERT_EQ(&device_, scans_.activeDeviceScan());
  // A file the user deleted before its bubble was due: shown as deleted, no bubble.
  FileFound(&device_, FileDetection(u"\\gone.exe", u"Zero", 3, 1));
  FileFound(&device_, FileDetection(u"\\one.exe", u"First", 3, 1));
  FileFound(&device_, FileDetection(u"\\two.exe", u"Second", 3, 1));
  // The same detection again adds no row and no entry.
  FileFound(&device_, FileDetection(u"\\two.exe", u"Second", 3, 1));
  EXPECT_EQ(0u, Bubbles().size());
  EXPECT_EQ(3, Rows());
  EXPECT_EQ(3u, Entries().size());

  scans_.OnEngineEvent(&device_, 2, 2);
  EXPECT_EQ("Deleted", RowText(notifier_->list().hwnd(), 0, 3));
  std::vector<PLAT_BUBBLE_INFO> b = Bubbles();
  ASSERT_EQ(1u, b.size());
  EXPECT_NE(std::string::npos, Utf8(b[0].html).find("Threat: First"));
  FollowLink(b[0].id, "cmd:4");
  b = Bubbles();
  ASSERT_EQ(1u, b.size());
  EXPECT_NE(std::string::npos, Utf8(b[0].html).find("Threat: Second"));
  // Nothing left: the bubble goes, and the hidden list is forgotten.
  FollowLink(b[0].id, "cmd:4");
  EXPECT_EQ(0u, Bubbles().size());
  EXPECT_EQ(0, Rows());
}

TEST_F(NotifierTest, BubbleTextsByKindWithShortenedEscapedTexts) {
  WriteFile(u"\\w.exe");
  const struct {
    bool message;
    MessageScanEvent e;
    Detection file;
    const char* expected;
  } cases[] = {
      {false, {}, FileDetection(u"\\w.exe", u"Worm&Co<Twenty-Five-Chars", 3, 0),
       "File: \\w.exe<br>Threat: Worm&amp;Co&lt;Twenty-F...<br>It waits for your decision."},
      {true, MessageEvent(1, u"Re: \"a\" > b", u"Mail.Worm", 5), {},
       "Message: Re: &quot;a&quot; &gt; b<br>Threat: Mail.Worm<br>The item was quarantined."},
      {true, MessageEvent(2, u"Invoice", u"Zip.Bomb", 0, u"invoice.zip"), {},
       "Attachment: Invoice<br>Threat: Zip.Bomb<br>It waits for your decision."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    if (c.message)
      MessageFound(c.e);
    else
      FileFound(&onAccess_, c.file);
    const std::string text = ShownText();
    EXPECT_NE(std::string::npos, text.find(c.expected)) << text;
    EXPECT_EQ(0u, text.find("<b>Quendra found a threat</b>")) << text;
    std::vector<PLAT_BUBBLE_INFO> b = Bubbles();
    ASSERT_EQ(1u, b.size());
    FollowLink(b[0].id, "cmd:4");
  }
}

TEST_F(NotifierTest, BubbleIdsCountUpAlsoWhenOnlyTheTextChanges) {
  MalwareNotification bubble(notifier_);
  bubble.SetSink(notifier_->m_hWnd);
  const DWORD first = MalwareNotification::PeekNextId();
  bubble.SetText(u"one");
  EXPECT_EQ(0u, Bubbles().size());
  bubble.Show();
  ASSERT_EQ(first, bubble.shownId());
  bubble.SetText(u"one");
  EXPECT_EQ(first, bubble.shownId());
  bubble.SetText(u"a longer text than before");
  EXPECT_EQ(first + 1, bubble.shownId());
  std::vector<PLAT_BUBBLE_INFO> b = Bubbles();
  ASSERT_EQ(1u, b.size());
  EXPECT_EQ(first + 1, b[0].id);
  EXPECT_EQ("a longer text than before", Utf8(b[0].html));
  bubble.FreeText();
  EXPECT_NE(nullptr, bubble.text());
  bubble.Hide();
  EXPECT_EQ(0u, Bubbles().size());
  bubble.FreeText();
  EXPECT_EQ(nullptr, bubble.text());
}

TEST_F(NotifierTest, WaitingItemGoesToTheAskDialogOncePerWalk) {
  WriteFile(u"\\kept.exe");
  WriteFile(u"\\waits.exe");
  // A handled file first: its bubble stays on screen through what follows.
  FileFound(&onAccess_, FileDetection(u"\\kept.exe", u"Handled", 3, 1));
  ASSERT_EQ(1u, Bubbles().size());
  // A failed clean waits for a decision: the ask dialog shows it.
  FileFound(&onAccess_, FileDetection(u"\\waits.exe", u"Waiting", 3, 3));
  AskDlg& ask = notifier_->askDlg();
  ASSERT_TRUE(ask.IsActive());
  ASSERT_NE(nullptr, ask.m_hWnd);
  ASSERT_NE(nullptr, ask.currentDetection());
  EXPECT_EQ("Waiting", Utf8(ask.currentDetection()->name()));
  // The user skips it: the walk ends and tells the notifier once.
  SendMessageW(ask.m_hWnd, WM_COMMAND, IDCANCEL, 0);
  Pump();
  EXPECT_FALSE(ask.IsActive());
  EXPECT_EQ(nullptr, ask.m_hWnd);
  EXPECT_EQ(1, gAskFinished);
  EXPECT_FALSE(notifier_->askPending());
  // Later detections that need no decision do not open the ask window again.
  FileFound(&onAccess_, FileDetection(u"\\kept.exe", u"Handled.Too", 3, 2));
  FileFound(&onAccess_, FileDetection(u"\\kept.exe", u"Handled.Three", 3, 5));
  EXPECT_EQ(1, gAskFinished);
  EXPECT_EQ(nullptr, ask.m_hWnd);
  EXPECT_EQ(4, Rows());
}

TEST_F(NotifierTest, DecisionsWaitForTheEndOfADeviceScan) {
  WriteFile(u"\\waits.exe");
  scans_.OnEngineEvent(&device_, 1, 0);
  FileFound(&device_, FileDetection(u"\\waits.exe", u"Waiting", 3, 6));
  EXPECT_TRUE(notifier_->askPending());
  EXPECT_FALSE(notifier_->askDlg().IsActive());
  scans_.OnEngineEvent(&device_, 2, 2);
  EXPECT_TRUE(notifier_->askDlg().IsActive());
  ASSERT_NE(nullptr, notifier_->askDlg().currentDetection());
  // The notifier goes while the prompt points into its rows: the walk ends first.
  delete notifier_;
  notifier_ = nullptr;
  EXPECT_EQ(0u, Bubbles().size());
}

}  // namespace
