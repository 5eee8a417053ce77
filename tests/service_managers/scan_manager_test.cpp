// The scan manager and the scan objects in one process, without an engine: event routing to
// the scan and the five global listeners, the device scan's phases driven through the
// message scanner, detections that are or are not waiting, and the detection record.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "fake_message_scanner.h"
#include "managers_fixture.h"
#include "scan/scan_manager.h"
#include "scan/scan_text.h"

namespace {

// A scan of a chosen kind that writes what the manager reports to it.
class FakeScan : public AVScan {
 public:
  FakeScan(std::string* out, char tag, int kind) : out_(out), tag_(tag), kind_(kind) {}
  int Start(const ScanServices&) override { return 0; }
  // Lower-case s, e and d mark calls on the scan itself, while TextScanListener writes capitals,
  // so a text shows which of the two was told.
  void OnStarted() override { *out_ += std::string("s") + tag_ + " "; }
  void OnEnded(int endCode) override { *out_ += std::string("e") + tag_ + ":" + std::to_string(endCode) + " "; }
  void OnDetection(const Detection*, int r) override { *out_ += std::string("d") + tag_ + ":" + std::to_string(r) + " "; }
  bool HasListener() const override { return false; }
  int GetKind() const override { return kind_; }
  // 3 is the refusal that the real scans also give, for example to a second listener.
  int SetListener(AVScanEvent*) override { return 3; }
  int RemoveListener(AVScanEvent*) override { return 3; }
  int Stop() override { return 3; }
  void GetProgress(ScanProgress*) override {}
  bool IsActive() const override { return false; }

 private:
  std::string* out_;
  char tag_;
  int kind_;
};

class Scans : public ManagerDevice {
 protected:
  void SetUp() override {
    ManagerDevice::SetUp();
    // No engine is attached, so a file phase is refused, while the message scanner is a fake whose
    // answers each test can choose.
    manager_.Attach(nullptr, &messages_, log_);
    // A is advised before B, and the expected texts rely on that order.
    ASSERT_EQ(0, manager_.Advise(&g1_));
    ASSERT_EQ(0, manager_.Advise(&g2_));
  }
  // The message scanner starts a store scan for a device scan.
  void MessagesOn() {
    messages_.SetScanEnabled(true, 1);
    messages_.SetAnswers(0, 0, 0);
  }
  // globals_ gathers what A and B hear, own_ what a scan or its own listener hears. Both are
  // declared before the listeners that point to them and so outlive them.
  std::string globals_, own_;
  TextScanListener g1_{&globals_, 'A'}, g2_{&globals_, 'B'}, mine_{&own_, 'x'};
  FakeMessageScanner messages_;
  ScanManager manager_;
};

TEST_F(Scans, QuietScansReachOnlyTheirOwnListenerAndStatusesMapToEndCodes) {
  struct Case {
    int quiet;
    int status;
    const char* globals;
    const char* own;
  } const cases[] = {
      {0, 2, "SA SB EA:0 EB:0 ", "Sx Ex:0 "}, {1, 2, "", "Sx Ex:0 "},   {0, 3, "SA SB EA:1 EB:1 ", "Sx Ex:1 "},
      {1, 1, "", "Sx Ex:1 "},                 {1, 4, "", "Sx Ex:7 "},   {1, 33, "", "Sx Ex:8 "},
      {1, 9, "", "Sx Ex:3 "},
  };
  for (const Case& c : cases) {
    globals_.clear();
    own_.clear();
    // A new scan for each case, since the one before has ended in state 2.
    AVFileScan scan;
    ASSERT_EQ(0, scan.SetListener(&mine_));
    EXPECT_EQ(3, scan.SetListener(&mine_)) << "one listener";
    scan.SetQuiet(c.quiet);
    // Event 3 reports the start of a file scan and event 5 its end, with a status that becomes the
    // end code: 2 gives 0, 1 and 3 give 1, 4 gives 7, 33 gives 8 and 9 gives 3. Quiet 1 keeps A
    // and B out but not the scan's own listener.
    EXPECT_TRUE(manager_.OnEngineEvent(&scan, 3, 0));
    EXPECT_TRUE(scan.IsActive());
    EXPECT_TRUE(manager_.OnEngineEvent(&scan, 5, c.status));
    EXPECT_EQ(2, scan.state());
    EXPECT_EQ(c.globals, globals_) << "quiet " << c.quiet << " status " << c.status;
    EXPECT_EQ(c.own, own_) << "quiet " << c.quiet << " status " << c.status;
  }
  // A message part that could not be scanned: taken here, told to nobody, logged nowhere, and
  // the scan goes on.
  AVMessageScan message;
  ASSERT_EQ(0, message.SetListener(&mine_));
  EXPECT_TRUE(manager_.OnEngineEvent(&message, 10, 0));
  // Drops the texts of the start, so that anything found afterwards comes from event 14.
  globals_.clear();
  own_.clear();
  EXPECT_TRUE(manager_.OnEngineEvent(&message, 14, 1));
  EXPECT_EQ("", globals_ + own_);
  EXPECT_TRUE(message.IsActive());
  EXPECT_TRUE(Entries().empty());
  // The answer tells whether the manager has taken the event, which it does here even without a
  // scan; false leaves it to the next receiver.
  EXPECT_TRUE(manager_.OnEngineEvent(nullptr, 14, 0));
  EXPECT_FALSE(manager_.OnEngineEvent(nullptr, 6, 0)) << "update events go on to the update manager";
  EXPECT_FALSE(manager_.OnEngineEvent(nullptr, 7, 0));
}

// SetUp has filled two of the five slots. C twice and A once more fill the rest, so another B is
// refused with 5. Unadvise then empties both slots of C at once, and a second call finds none and
// answers 3. The slots left are A, B and A: a listener advised twice is told twice.
TEST_F(Scans, FiveGlobalSlotsAndUnadviseClearsEverySlotOfTheListener) {
  TextScanListener extra(&globals_, 'C');
  EXPECT_EQ(0, manager_.Advise(&extra));
  EXPECT_EQ(0, manager_.Advise(&extra));
  EXPECT_EQ(0, manager_.Advise(&g1_));
  EXPECT_EQ(5, manager_.Advise(&g2_)) << "a sixth";
  EXPECT_EQ(0, manager_.Unadvise(&extra));
  EXPECT_EQ(3, manager_.Unadvise(&extra)) << "both of its slots were cleared";
  FakeScan scan(&own_, 'f', kKindFile);
  manager_.OnEngineEvent(&scan, 3, 0);
  EXPECT_EQ("SA SB SA ", globals_);
}

// A pending device scan that another request replaced ends to its own object only: the
// global listeners hear of the scan that really started, and of its end.
TEST_F(Scans, OnlyTheAnnouncedDeviceScanEndsForTheGlobalListeners) {
  FakeScan replaced(&own_, 'r', kKindDeviceFiles), running(&own_, 'n', kKindDeviceFiles);
  // For the files of a device scan event 1 is the start and 2 the end, with statuses read as for
  // event 5: 3 ends with 1, and 2 with 0.
  manager_.OnEngineEvent(&running, 1, 0);
  // This scan never started. Its object gets the end as "er:1", but the active scan must stay the
  // running one, or that one's real end would not reach A and B.
  manager_.OnEngineEvent(&replaced, 2, 3);
  EXPECT_EQ("SA SB ", globals_);
  EXPECT_EQ("sn er:1 ", own_);
  EXPECT_EQ(&running, manager_.activeDeviceScan());
  manager_.OnEngineEvent(&running, 2, 2);
  EXPECT_EQ("SA SB EA:0 EB:0 ", globals_);
  EXPECT_EQ(nullptr, manager_.activeDeviceScan());
  globals_.clear();
  // The end of the running scan has cleared the active one, so the scan replaced earlier can now
  // be announced like any other.
  manager_.OnEngineEvent(&replaced, 1, 0);
  EXPECT_EQ("SA SB ", globals_) << "the next device scan is announced again";
}

TEST_F(Scans, DeviceScanWithMessagesAnnouncesOneStartAndEndsFailedWhenItsFilePhaseIsRefused) {
  MessagesOn();
  AVDeviceScan scan;
  scan.SetListener(&mine_);
  // With message scanning on, the message phase goes first, which the kind shows. StartScan only
  // requests it: listeners hear nothing until event 12 reports the start, and event 13 reports the
  // end of that phase.
  ASSERT_EQ(0, manager_.StartScan(&scan));
  EXPECT_EQ(kKindDeviceMessages, scan.GetKind());
  EXPECT_EQ(&scan, messages_.lastRequester());
  manager_.OnEngineEvent(&scan, 12, 0);
  EXPECT_EQ("SA SB ", globals_);
  EXPECT_EQ("Sx ", own_);
  // The message phase completed; the file phase cannot be requested (no engine here).
  manager_.OnEngineEvent(&scan, 13, 2);
  // Status 2 alone would mean end code 0. The scan went on to its file phase instead, and the
  // refusal of that phase ends the whole scan with 7. Listeners get one start and one end for both
  // phases.
  EXPECT_EQ("SA SB EA:7 EB:7 ", globals_);
  EXPECT_EQ("Sx Ex:7 ", own_);
  EXPECT_EQ(nullptr, manager_.activeDeviceScan());
  // Code 6 is written at the start and 9 at an end with code 7. The next test shows the others: 7
  // for end code 0 and 8 for end code 1.
  EXPECT_EQ((std::vector<Entry>{{1, 1, 9, ""}, {1, 2, 6, ""}}), Entries());
  EXPECT_EQ(3, scan.Stop()) << "ended";
}

TEST_F(Scans, StoppedMessagePhaseEndsWithoutAFilePhase) {
  struct Case {
    bool startFirst;  // Stop after the start was reported
    int status;       // of the message phase's end
    // Stop answers 0 once the start has been reported and 1 while it is still pending.
    int stopAnswer;
    const char* globals;
    const char* own;
    std::vector<Entry> entries;
  } const cases[] = {
      {true, 3, 0, "SA SB EA:1 EB:1 ", "Sx Ex:1 ", {{1, 1, 8, ""}, {1, 2, 6, ""}}},
      {true, 2, 0, "SA SB EA:0 EB:0 ", "Sx Ex:0 ", {{1, 2, 7, ""}, {1, 2, 6, ""}}},
      // Stopped before the start: the start that arrives is aborted again, nothing is logged.
      {false, 3, 1, "SA SB EA:1 EB:1 ", "", {}},
  };
  for (const Case& c : cases) {
    globals_.clear();
    own_.clear();
    log_->Clear();
    MessagesOn();
    AVDeviceScan scan;
    scan.SetListener(&mine_);
    ASSERT_EQ(0, manager_.StartScan(&scan));
    // messages_ lives through all the cases and keeps counting, so only the difference is
    // compared.
    const int abortsBefore = messages_.aborts();
    if (c.startFirst) manager_.OnEngineEvent(&scan, 12, 0);
    EXPECT_EQ(c.stopAnswer, scan.Stop());
    // The pending stop takes effect here: the start that arrives late is answered with another
    // abort.
    if (!c.startFirst) manager_.OnEngineEvent(&scan, 12, 0);
    // Status 2 after a stop is a phase that completed all the same. It ends with 0 and is logged
    // as complete, but the stop still keeps the file phase from following.
    manager_.OnEngineEvent(&scan, 13, c.status);
    // One abort comes from Stop itself, and a second from the late start when the stop came first.
    EXPECT_EQ(c.startFirst ? 1 : 2, messages_.aborts() - abortsBefore);
    EXPECT_EQ(c.globals, globals_) << c.startFirst << " " << c.status;
    // A scan stopped before its start tells its own listener nothing, although A and B hear both a
    // start and an end.
    EXPECT_EQ(c.own, own_) << c.startFirst << " " << c.status;
    EXPECT_EQ(c.entries, Entries());
    EXPECT_EQ(nullptr, manager_.activeDeviceScan());
    // The count runs on over the cases and the pointer difference is the index of the case: in the
    // third round 3 - 2 leaves 1.
    EXPECT_EQ(1, messages_.storeScans() - (&c - cases)) << "no second phase was asked for";
  }
}

TEST_F(Scans, SecondStartOfARunningDeviceScanIsRefusedAndKeepsItsPhases) {
  MessagesOn();
  AVDeviceScan scan;
  ASSERT_EQ(0, manager_.StartScan(&scan));
  manager_.OnEngineEvent(&scan, 12, 0);
  // The refusal has to come before the kind or the phases are touched. A restart that reset them
  // would lose track of the message phase that is still running.
  EXPECT_EQ(3, manager_.StartScan(&scan));
  EXPECT_EQ(1, messages_.storeScans()) << "no second request";
  EXPECT_EQ(kKindDeviceMessages, scan.GetKind());
  EXPECT_TRUE(scan.IsActive());
  EXPECT_EQ(&scan, manager_.activeDeviceScan());
  // The message phase completes: the file phase is still asked for (and refused here).
  manager_.OnEngineEvent(&scan, 13, 2);
  // 7 comes from the refused file phase and so proves that it was asked for; a scan that ended
  // after its messages would show 0.
  EXPECT_EQ(7, scan.endCode());
  EXPECT_EQ(nullptr, manager_.activeDeviceScan());
}

TEST_F(Scans, DeviceScanRefusedByBothScannersAnswers3AndStaysNew) {
  AVDeviceScan scan;
  EXPECT_EQ(3, manager_.StartScan(&scan)) << "messages off and no engine";
  MessagesOn();
  // Message scanning stays on, but the fake now refuses each request with 3, so this start fails
  // in the scanner and not at the switch.
  messages_.SetAnswers(3, 3, 3);
  EXPECT_EQ(3, manager_.StartScan(&scan));
  // A refused start leaves no trace in the object, which is why the same scan could be started a
  // second time above.
  EXPECT_EQ(0, scan.state());
  EXPECT_FALSE(scan.IsActive());
  EXPECT_EQ(3, manager_.StartScan(nullptr));
}

TEST_F(Scans, DetectionsReachListenersOnlyWhenOneWaits) {
  AVMessageScan scan;
  scan.SetListener(&mine_);
  // Event 0 announces a detection, with the action result as its last argument. The details must
  // be fetched from the scanner, and here there are none: no message event is set, there is no
  // engine, and the last call has no scan.
  manager_.OnEngineEvent(&scan, 0, 5);
  AVFileScan file;
  manager_.OnEngineEvent(&file, 0, 2);
  manager_.OnEngineEvent(nullptr, 0, 2);
  EXPECT_EQ("", globals_ + own_) << "nothing was waiting";

  // Static, so that the pointer given to messages_, which outlives the test body, stays valid.
  static MessageScanEvent event{};
  event.ref.entryIdLength = 3;
  memcpy(event.ref.entryId, "abc", 3);
  ScanTextCopyCut(event.text[0], kDetectionTextUnits, u"From someone");
  // This text becomes the detection's name, the part that the listeners print.
  ScanTextCopyCut(event.text[1], kDetectionTextUnits, u"Msg.Worm");
  messages_.SetLastEvent(&event);
  manager_.OnEngineEvent(&scan, 0, 12);
  EXPECT_EQ("DA:Msg.Worm:0 DB:Msg.Worm:0 ", globals_) << "an out-of-range result is 0";
  EXPECT_EQ("Dx:Msg.Worm:0 ", own_);
  const Detection& d = manager_.currentDetection();
  EXPECT_EQ(kSourceMessage, d.source());
  EXPECT_EQ(&scan, d.requester());
  // A filled text[3] is what changes the source to kSourceMessageOther; nothing else in the event
  // is different.
  ScanTextCopyCut(event.text[3], kDetectionTextUnits, u"second kind");
  messages_.SetLastEvent(&event);
  scan.SetQuiet(1);
  manager_.OnEngineEvent(&scan, 0, 5);
  EXPECT_EQ(kSourceMessageOther, manager_.currentDetection().source());
  EXPECT_EQ("Dx:Msg.Worm:0 Dx:Msg.Worm:5 ", own_) << "quiet: its own listener only";
}

TEST_F(Scans, AMessageDetectionsReferenceScansThatMessageAgain) {
  MessagesOn();
  // An entry id that fills its array is kept whole. One byte more makes the length 0 instead of
  // cutting the id, since a shortened id would no longer name the same message.
  struct Case {
    uint32_t length;
    uint32_t kept;  // what reaches the scanner
  } const cases[] = {{16, 16}, {kMessageEntryIdBytes, kMessageEntryIdBytes}, {kMessageEntryIdBytes + 1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    static MessageScanEvent event;
    // The static event keeps its contents from the round before, so it is cleared first.
    event = MessageScanEvent{};
    event.ref.partKind = 1;
    event.ref.attachNumber = 7;
    event.ref.entryIdLength = c.length;
    for (uint32_t i = 0; i < kMessageEntryIdBytes; ++i) event.ref.entryId[i] = (uint8_t)(i + 1);
    ScanTextCopyCut(event.text[3], kDetectionTextUnits, u"a.com");
    Detection listed;
    listed.FromMessage(event, nullptr);
    // The reference is read from a copy, so the test also shows that it survives copying.
    const Detection copy(listed);
    MessageRef ref{};
    ASSERT_TRUE(copy.GetMessageRef(&ref));
    ASSERT_EQ(kMessageIdentityBytes, copy.refSize());
    // Through the reference and through its bytes: the same request.
    for (int asBytes = 0; asBytes < 2; ++asBytes) {
      // A new scan for each form, so that the second request cannot succeed with the reference
      // left by the first.
      AVMessageScan again;
      if (asBytes)
        again.SetMessage(copy.refBytes());
      else
        again.SetMessage(ref);
      ASSERT_EQ(0, manager_.StartScan(&again));
      const MessageRef& asked = messages_.lastRef();
      EXPECT_EQ(1, asked.partKind);
      EXPECT_EQ(7, asked.attachNumber);
      EXPECT_EQ(c.kept, asked.entryIdLength);
      EXPECT_TRUE(MessageRef::Equals(&asked, &ref));
    }
  }
  // An engine detection is known by its path and has no message reference, so one accessor answers
  // false and the other null.
  Detection file;
  file.SetFields(kSourceEngine, u"\\a", u"N", 1);
  EXPECT_FALSE(file.GetMessageRef(nullptr));
  EXPECT_EQ(nullptr, file.refBytes());
}

TEST_F(Scans, DetectionHistoryEntriesByActionResult) {
  Detection d;
  d.SetFields(kSourceEngine, u"\\My Documents\\a.exe", u"Bad.One", 0);
  // The index is the action result and the value the history code, with -1 for no entry: result 5
  // is logged as 30, and result 7 not at all.
  const int codes[10] = {1, 2, 3, 4, 5, 30, 31, -1, 50, 51};
  // Logged from 9 down to 0, so that reading newest first gives the results in rising order, as
  // the expected list is built.
  for (int result = 9; result >= 0; --result) manager_.LogDetection(nullptr, &d, result);
  std::vector<Entry> expected;
  for (int result = 0; result <= 9; ++result)
    if (codes[result] >= 0) expected.push_back(Entry{0, 1, codes[result], "Bad.One"});
  EXPECT_EQ(expected, Entries()) << "result 7 (reported) writes nothing";
}

TEST(Detection, SameMeansSourceNameResultAndThenPathOrReference) {
  // Builds an engine detection from its fields and a message detection from an event. The
  // reference is used only for messages; for the engine it is ignored.
  auto make = [](int source, const char16_t* path, const char16_t* name, int result, const char* ref) {
    Detection d;
    if (source == kSourceEngine) {
      d.SetFields(source, path, name, result);
    } else {
      static MessageScanEvent e;
      e = MessageScanEvent{};
      e.actionResult = result;
      e.ref.partKind = source == kSourceMessageOther ? 1 : 0;
      e.ref.entryIdLength = (uint32_t)strlen(ref);
      // The length is not checked against the array; the references used here have at most three
      // characters.
      memcpy(e.ref.entryId, ref, strlen(ref));
      ScanTextCopyCut(e.text[0], kDetectionTextUnits, path);
      ScanTextCopyCut(e.text[1], kDetectionTextUnits, name);
      // The text only has to be non-empty: it selects the source and has no other part in the
      // comparison.
      if (source == kSourceMessageOther) ScanTextCopyCut(e.text[3], kDetectionTextUnits, u"x");
      d.FromMessage(e, nullptr);
    }
    return d;
  };
  const Detection base = make(1, u"\\a", u"N", 3, "");
  struct Case {
    // Each case but the first differs from base in one thing: path, name, action result or source.
    Detection other;
    bool same;
  } const cases[] = {
      {make(1, u"\\a", u"N", 3, ""), true},   {make(1, u"\\b", u"N", 3, ""), false},
      {make(1, u"\\a", u"M", 3, ""), false},  {make(1, u"\\a", u"N", 4, ""), false},
      {make(2, u"\\a", u"N", 3, ""), false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.same, Detection::IsSame(base, c.other)) << &c - cases;
  EXPECT_TRUE(Detection::IsSame(make(2, u"p", u"N", 1, "ref"), make(2, u"q", u"N", 1, "ref"))) << "texts do not count";
  // The references have the same length and differ only in the last byte, so the contents must be
  // compared too.
  EXPECT_FALSE(Detection::IsSame(make(2, u"p", u"N", 1, "ref"), make(2, u"p", u"N", 1, "reg")));
  EXPECT_FALSE(Detection::IsSame(make(2, u"p", u"N", 1, "ref"), make(3, u"p", u"N", 1, "ref")));
  Detection copy(make(3, u"p", u"N", 9, "ref"));
  EXPECT_TRUE(Detection::IsSame(copy, make(3, u"p", u"N", 9, "ref"))) << "a copy has its own reference bytes";
  // Action result 9 stands for two failures at once and sets both flags.
  EXPECT_EQ(kFlagQuarantineFailed | kFlagDeleteFailed, copy.flags());
  // base comes from the engine and has no reference, so the whole is false whatever copy answers.
  EXPECT_FALSE(copy.GetMessageRef(nullptr) && base.GetMessageRef(nullptr));

  // Indexed by action result: 1, 2 and 5 leave nothing to act on, while a result with failures
  // such as 9 can still be acted on.
  const bool actionable[10] = {true, false, false, true, true, false, true, true, true, true};
  for (int r = 0; r <= 9; ++r) EXPECT_EQ(actionable[r], make(1, u"\\a", u"N", r, "").IsActionable()) << r;
}

TEST(FileScan, APathThatDoesNotFitIsRefusedNotCut) {
  AVFileScan scan;
  // With its terminator the first path takes 260 units, the most a scan holds; the second is one
  // unit too long.
  std::u16string fits(259, u'a'), tooLong(260, u'a');
  EXPECT_TRUE(scan.SetPath(fits.c_str()));
  WCHAR out[kScanPathUnits];
  ASSERT_TRUE(scan.GetPath(out, kScanPathUnits));
  EXPECT_EQ(fits, std::u16string(out));
  EXPECT_FALSE(scan.GetPath(out, 10)) << "a small buffer gets nothing cut";
  EXPECT_FALSE(scan.SetPath(tooLong.c_str()));
  // The failed SetPath has also dropped the path that was set before, so the scan cannot run on
  // the old file. GetPath still succeeds and gives an empty text.
  ASSERT_TRUE(scan.GetPath(out, kScanPathUnits));
  EXPECT_EQ(u"", std::u16string(out)) << "no prefix of the long path is kept";
  ScanServices none{};
  EXPECT_EQ(3, scan.Start(none)) << "nothing to scan";
}

}  // namespace
