// Path scans through the controller against a real kvorn: the action of every ScanAutoAction
// mode on an infected file, exclusions, the battery stop of a battery-checking scan, and the
// own settings files that are never queued.
#include <algorithm>
#include <string>

#include "controller_fixture.h"
#include "qnzplat/files.h"
#include "qnzplat/sysinfo.h"
#include "quarantine/quarantine_store.h"
#include "session/scan_session.h"
#include "settings/setting_ids.h"

namespace {

// Each test writes files into the test folder, starts the controller, runs a path scan to its
// ended event, then compares what the recorder saw with what is left on disk or in the session's
// counters. Files and user settings the controller must find at start are written before
// StartController, while the auto action and the size limit are set on the running controller. The
// recorder and the quarantine store keep growing within a test, so checks inside a loop compare
// against a count taken just before the scan.
const std::string kPadding = "0123456789";  // what a clean leaves of a kFixMarker file

// Whether the build has a quarantine store that keeps copies (not the placeholder).
bool StoreKeepsCopies(const CmnApi* api) {
  // Success needs both a zero return and a non-null store. The probe store is destroyed at once,
  // since only the answer is wanted.
  QuarantineStore* store = nullptr;
  if (QuarantineCreate(&store) != 0 || !store) return false;
  QuarantineDestroy(store);
  (void)api;
  return true;
}

}  // namespace

class ControllerActions : public ControllerDevice {};

TEST_F(ControllerActions, EveryAutoActionGivesItsResultForAnInfectedFile) {
  const bool copies = StoreKeepsCopies(&api_);
  // The marker stands after exactly ten bytes, so a clean that cuts the 23-byte file to 10 leaves
  // kPadding and nothing of the marker.
  const std::string fixed = kPadding + " " + kFixMarker + " tail";
  const std::string bad = kPadding + " " + kBadMarker + " tail";
  // A limit of 0 refuses even these 23-byte files, and gives kResultTooLarge whether or not the
  // build keeps copies, while -1 gives the same outcome as the roomy 2048. Mode 9 lies outside the
  // known modes and behaves as mode 0. Where no copy can be made, modes 3 and 5 must leave the
  // file as it was.
  const struct {
    int autoAction;
    std::string content;
    int limitKB;
    int result;
    std::string after;  // "" the file is gone
    int copiesMade;
  } cases[] = {
      {0, bad, 2048, kResultNoAction, bad, 0},
      {1, bad, 2048, kResultReported, bad, 0},
      {2, bad, 2048, kResultDeleted, "", 0},
      {3, bad, 2048, copies ? kResultQuarantined : kResultQuarantineFailed, copies ? "" : bad, copies ? 1 : 0},
      {3, bad, 0, kResultTooLarge, bad, 0},
      {3, bad, -1, copies ? kResultQuarantined : kResultQuarantineFailed, copies ? "" : bad, copies ? 1 : 0},
      {4, fixed, 2048, kResultCleaned, kPadding, 0},
      {4, bad, 2048, kResultCleanFailed, bad, 0},
      {5, fixed, 2048, copies ? kResultQuarantined : kResultQuarantineFailed, copies ? kPadding : fixed, copies ? 1 : 0},
      // Without the copy it promises, the clean does not happen.
      {5, fixed, 0, kResultTooLarge, fixed, 0},
      {9, bad, 2048, kResultNoAction, bad, 0},
  };
  StartController();
  QuarantineStore* store = EngineControllerGetQuarantine(controller_);
  // The controller must expose a store exactly when the probe could create one; the item counts
  // below are skipped if there is none.
  EXPECT_EQ(copies, store != nullptr);
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE("ScanAutoAction " + std::to_string(c.autoAction) + " limit " + std::to_string(c.limitKB) + " on " +
                 c.content);
    ASSERT_EQ(0, EngineControllerSetIntSetting(controller_, kIntScanAutoAction, c.autoAction));
    ASSERT_EQ(0, EngineControllerSetIntSetting(controller_, kIntQuarantineSizeLimitKB, c.limitKB));
    // The mode is read back from the controller, so the scan uses what the setting returns and not
    // the number in the table.
    int autoAction = -1;
    ASSERT_EQ(0, EngineControllerGetIntSetting(controller_, kIntScanAutoAction, &autoAction));
    // Most modes leave their file in place, so each case gets its own name: f0.com, f1.com and so
    // on.
    const std::string name = "f" + std::to_string(n++) + ".com";
    WriteFile(name, c.content);
    const size_t before = recorder_.Detections().size();
    const int itemsBefore = store ? QuarantineGetCount(store) : 0;
    ASSERT_EQ(kScanCompleted, ScanAndWait(DocPath(name), MapAutoAction(autoAction)));
    const auto detections = recorder_.Detections();
    ASSERT_EQ(before + 1, detections.size());
    // This refers into the local copy of the list, which therefore has to outlive it.
    const EngineDetectionRecord& d = detections.back();
    EXPECT_EQ(c.result, d.actionResult);
    EXPECT_EQ(DocPath(name), std::u16string(d.path));
    // The reported name joins the record's name and the label of its crcname line: R.Bad and Bad
    // give R.Bad.Bad.
    EXPECT_EQ(std::u16string(c.content == bad ? u"R.Bad.Bad" : u"R.Fix.Fix"), std::u16string(d.name));
    EXPECT_EQ(3, d.infectionType);
    EXPECT_EQ(2, d.detectionKind);
    if (c.after.empty())
      EXPECT_FALSE(Exists(name));
    else
      EXPECT_EQ(c.after, ReadFile(name));
    if (store) EXPECT_EQ(itemsBefore + c.copiesMade, QuarantineGetCount(store));
  }
  // The counts belong to the last scan alone: 1 file, although every case above ran a scan on the
  // same controller.
  int files = 0, folders = 0;
  EngineControllerGetLastCounts(controller_, &files, &folders);
  EXPECT_EQ(1, files);
}

// The engine also rates a file's text for spam; that rating is no threat in a file, so it
// is neither reported nor acted on, while a real detection in the same kind of file is.
TEST_F(ControllerActions, ASpamRatingOfAFileIsNoDetection) {
  const char* out = getenv("QNZ_OUT_DIR");
  const std::string asd = std::string(out ? out : ".") + "/engine/krt.asd";
  // The extra data file goes in beside krt.sdb before the controller starts. The device folder is
  // shared by the whole test program, which is why it is removed again at the end.
  ASSERT_EQ(system(("cp '" + asd + "' '" + HostPath("krt.fs") + "/'").c_str()), 0);
  std::string offer;
  for (int i = 0; i < 5; ++i) offer += "Refinance today! Our lenders WILL compete for your Mortgage. Guaranteed Loans. ";
  StartController();
  // Deleting is the mode that shows a mistake most clearly: acting on the rating would make
  // offer.txt disappear.
  ASSERT_EQ(0, EngineControllerSetIntSetting(controller_, kIntScanAutoAction, 2));
  WriteFile("offer.txt", offer);
  ASSERT_EQ(kScanCompleted, ScanAndWait(DocPath("offer.txt"), MapAutoAction(2)));
  EXPECT_TRUE(recorder_.Detections().empty());
  EXPECT_EQ(offer, ReadFile("offer.txt"));
  // The same text with only the marker added, so the difference in outcome comes from the marker
  // and not from the wording.
  WriteFile("offer.com", offer + kBadMarker);
  ASSERT_EQ(kScanCompleted, ScanAndWait(DocPath("offer.com"), MapAutoAction(2)));
  ASSERT_EQ(1u, recorder_.Detections().size());
  EXPECT_EQ(kResultDeleted, recorder_.Detections()[0].actionResult);
  remove((HostPath("krt.fs") + "/krt.asd").c_str());
}

TEST_F(ControllerActions, ExcludedFilesAreSkippedWhateverTheirLetterCase) {
  // The excluded path differs from the real one in the case of both folders, while Kept.com is
  // spelled alike.
  WriteUserSettings({{"szScanExcludeFile7", "\\my documents\\T\\Kept.com"}}, {});
  WriteFile("Kept.com", kBadMarker);
  WriteFile("gone.com", kBadMarker);
  StartController();
  // An empty name makes DocPath answer the folder itself, so one scan meets both the excluded file
  // and its infected neighbour.
  ASSERT_EQ(kScanCompleted, ScanAndWait(DocPath(""), kActionDelete));
  EXPECT_TRUE(Exists("Kept.com"));
  EXPECT_FALSE(Exists("gone.com"));
  ASSERT_EQ(1u, recorder_.Detections().size());
  EXPECT_EQ(DocPath("gone.com"), std::u16string(recorder_.Detections()[0].path));

  // A cancel that meets an excluded file still stops the scan.
  int cancelled = 0;
  // Holding the worker at the started event puts the cancel in place before the scan goes on.
  // Without the hold this one-file scan could complete first and end with another status.
  recorder_.HoldAt(kEventPathScanStarted);
  // The address of the local serves as a separate requester, which keeps this scan's events apart
  // from those of the folder scan above.
  ASSERT_EQ(1, EngineControllerRequestPathScan(controller_, DocPath("Kept.com").c_str(), 0, &cancelled, 0, kActionDelete));
  ASSERT_TRUE(recorder_.WaitHeld());
  ScanSessionCancel(EngineControllerGetSession(controller_));
  recorder_.Release();
  ASSERT_TRUE(recorder_.WaitForEvent(&cancelled, kEventPathScanEnded));
  for (const auto& e : recorder_.Events())
    if (e.requester == &cancelled && e.code == kEventPathScanEnded) EXPECT_EQ(kScanStopped, e.value);
}

TEST_F(ControllerActions, ALowBatteryStopsOnlyABatteryCheckingScan) {
  for (int i = 0; i < 6; ++i) WriteFile("d/f" + std::to_string(i) + ".txt", "plain " + std::to_string(i));
  // The first two rows differ only in the mode flag, and the last two show that the flag alone
  // stops nothing on mains power or at 90 percent.
  const struct {
    const char* power;
    int modeFlag;
    int status;
  } cases[] = {{"battery:10", 1, kScanStopped}, {"battery:10", 0, kScanCompleted}, {"ac", 1, kScanCompleted},
               {"battery:90", 1, kScanCompleted}};
  StartController();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.power) + " mode " + std::to_string(c.modeFlag));
    SetPower(c.power);
    EXPECT_EQ(c.status, ScanAndWait(DocPath("d"), kActionReport, c.modeFlag));
    // The session still holds the finished scan's counters. A stopped scan shows 1 of the 6 files,
    // so the check comes after a file has been counted.
    ScanSession* s = EngineControllerGetSession(controller_);
    if (c.status == kScanStopped)
      EXPECT_EQ(1, ScanSessionGetFileCount(s)) << "stopped at the first check";
    else
      EXPECT_EQ(6, ScanSessionGetFileCount(s));
  }
}

TEST_F(ControllerActions, OwnSettingsFilesAndMissingPathsAreRefused) {
  // This creates the user settings file, so the first path below exists and is not refused merely
  // for being missing.
  WriteUserSettings({}, {{"PowerThreshold", 20}});
  StartController();
  // The settings paths are spelled in a different case from the ones in use. The last path has 276
  // characters: 16 for the folder and its separator, then 260 for the name.
  const std::u16string refused[] = {u"\\Program Files\\Quendra Mobile\\WRK\\OQNZAPP.CFG",
                                    u"\\program files\\quendra mobile\\oqnzapp.cfg", DocPath("missing.com"),
                                    DocPath(std::string(260, 'x'))};
  for (const auto& p : refused)
    EXPECT_EQ(0, EngineControllerRequestPathScan(controller_, p.c_str(), 0, &requester_, 0, kActionReport));
  EngineDetectionRecord record;
  EXPECT_EQ(0, EngineControllerTakeDetection(controller_, &record)) << "nothing waits";
}

TEST_F(ControllerActions, CountsAllocatedBytesAndReadsTheVersionsAtStart) {
  // The sizes cover a tiny file, an exact multiple of 512 and one byte past 512.
  WriteFile("c/one.txt", "1");
  WriteFile("c/kilo.txt", std::string(1024, 'k'));
  WriteFile("c/sub/more.txt", std::string(513, 'm'));
  StartController();
  ASSERT_EQ(kScanCompleted, ScanAndWait(DocPath("c"), kActionReport));
  ScanSession* s = EngineControllerGetSession(controller_);
  EXPECT_EQ(3, ScanSessionGetFileCount(s));
  // Whole allocation units: the volume's block size where the system reports one, else 512.
  uint64_t unit = 512;
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof version;
  CE_VOLUME_INFO volume{};
  volume.cbSize = sizeof volume;
  // A block size of zero is passed over as well, because units divides by it.
  if (GetVersionExW(&version) && version.dwMajorVersion >= 5 &&
      CeGetVolumeInfoW(DocPath("c").c_str(), CeVolumeInfoLevelStandard, &volume) && volume.dwBlockSize)
    unit = volume.dwBlockSize;
  // Rounds up to whole units: with 512, the sizes 1, 1024 and 513 become 512, 1024 and 1024, which
  // makes 2560 in all.
  auto units = [unit](uint64_t n) { return (n + unit - 1) / unit * unit; };
  EXPECT_EQ(units(1) + units(1024) + units(513), ScanSessionGetBytes(s)) << "whole units; an exact multiple unchanged";
  EXPECT_GE(ScanSessionGetDirCount(s), 1);
  WCHAR dat[20] = {0}, engine[20] = {0};
  EngineControllerGetDatVersion(controller_, dat, 20);
  EngineControllerGetEngineVersion(controller_, engine, 20);
  const std::u16string d(dat), e(engine);
  EXPECT_EQ(2, std::count(d.begin(), d.end(), u'.')) << "major.minor.build";
  EXPECT_EQ(u".0000", d.substr(d.size() - 5));
  EXPECT_EQ(2, std::count(e.begin(), e.end(), u'.'));
}
