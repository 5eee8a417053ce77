// krtengine and QNVSeng, loaded by name as the filter loads them, against a real kvorn on a
// scratch device: walks, storage cards, gates, the clean-name cache, buffers, a dying server.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client_fixture.h"
#include "qnv_walk.h"
#include "qnvseng.h"
#include "qnzplat/devtool.h"

using namespace std::chrono_literals;

namespace {

// Drives both client libraries through walks, single files, buffers and filter objects, and judges
// them by what their call-backs record. Each test starts its own kvorn and opens a session whose
// detection and file call-backs write to one Seen; an error call-back is added only where a failed
// file must not end the walk. Several tests kill kvorn on purpose, since an answer that still
// arrives must have come from the client's cache. Files stay on the shared device between tests,
// so each test works in a folder of its own.
std::string Narrow(const WCHAR* w) {
  std::string s;
  for (; w && *w; ++w) s += (char)*w;
  return s;
}

// The gate test walks on a second thread while the main thread looks on, hence the lock for the
// vectors and the atomic counters. When api is set, the detection call-back also asks for the
// verdict, which has a meaning only during that call.
struct Seen {
  std::mutex lock;
  std::vector<std::string> paths;
  std::vector<std::string> texts;
  std::atomic<int> files{0};
  std::atomic<int> errors{0};
  QnvApi* api = nullptr;
  int verdictInside = 0;
};

int OnDetection(void* user, QnvSession* s, const WCHAR* path, const WCHAR* text) {
  auto* seen = static_cast<Seen*>(user);
  std::lock_guard<std::mutex> hold(seen->lock);
  // A null path is recorded as "<null>", so that a buffer's detection can be told from an empty
  // name.
  seen->paths.push_back(path ? Narrow(path) : "<null>");
  seen->texts.push_back(text ? Narrow(text) : "<null>");
  if (seen->api) seen->verdictInside = seen->api->QnvGetVerdict(s);
  return KRT_RESULT_CLEAN;
}

int OnFile(void* user, PathRecord*) {
  static_cast<Seen*>(user)->files++;
  return KRT_RESULT_CLEAN;
}

int OnError(void* user, int32_t*) {
  static_cast<Seen*>(user)->errors++;
  return KRT_RESULT_CLEAN;
}

// KillKvorn is made public because a call-back reaches it through a KvornClientTest pointer; a
// test's class derives from this one and may not use a protected member that way.
class KvornClientTest : public ClientDevice {
 public:
  using ClientDevice::KillKvorn;

 protected:
  static void SetUpTestSuite() {
    ClientDevice::SetUpTestSuite();
    ASSERT_EQ(QnvApiBind(&qnv_), 0) << "QNVSeng.dll with all its ordinals";
    ASSERT_EQ(KrtApiBind(&krt_), 0) << "krtengine.dll with all its ordinals";
  }
  void SetUp() override {
    // Both settings start out missing, since an earlier test may have left its values in the
    // shared registry.
    SetOnAccess(-1);
    SetScanVolume(-1);
    StartKvorn();
    session_ = qnv_.QnvOpen();
    ASSERT_NE(session_, nullptr);
    seen_.api = &qnv_;
    qnv_.QnvSetDetectionCallback(session_, OnDetection, &seen_);
    qnv_.QnvSetFileCallback(session_, OnFile, &seen_);
  }
  void TearDown() override {
    // The session can be null here: the cache test closes its own and clears the pointer.
    if (session_) qnv_.QnvClose(session_);
    ClientDevice::TearDown();
  }
  int Scan(const std::string& relative) {
    return qnv_.QnvRunScanPath(session_, DevicePath(relative).c_str(), KRT_WALK_DEPTH);
  }
  // Spreads the clean files over d0, d1 and d2, so f4.txt lands in d1. The infected file has text
  // on both sides of the test string, and an empty name leaves it out.
  static void MakeTree(const std::string& root, int cleanFiles, const std::string& infected) {
    for (int i = 0; i < cleanFiles; ++i)
      WriteFile(root + "/d" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".txt", "clean " + std::to_string(i));
    if (!infected.empty()) WriteFile(root + "/" + infected, "junk before " + StandardTestFile() + " and after");
  }

  static QnvApi qnv_;
  static KrtApi krt_;
  QnvSession* session_ = nullptr;
  Seen seen_;
};
QnvApi KvornClientTest::qnv_;
KrtApi KvornClientTest::krt_;

TEST_F(KvornClientTest, WalkReportsExactlyTheInfectedFileWithItsName) {
  MakeTree("My Documents/walk", 12, "d1/deeper/bad.com");
  EXPECT_EQ(Scan("My Documents/walk"), KRT_RESULT_CLEAN);
  ASSERT_EQ(seen_.paths.size(), 1u);
  EXPECT_EQ(seen_.paths[0], "\\My Documents\\walk\\d1\\deeper\\bad.com");
  // The record name "Test.File.Standard" and the detection name "Test-File.Standard", joined by a
  // dot.
  EXPECT_EQ(seen_.texts[0], "Test.File.Standard.Test-File.Standard");
  EXPECT_EQ(seen_.verdictInside, KRT_VERDICT_INFECTED);
  // Twelve clean files and the infected one.
  EXPECT_EQ(seen_.files.load(), 13);
  // Outside the call-back the detection's object and list are gone.
  EXPECT_EQ(qnv_.QnvGetVerdict(session_), KRT_VERDICT_CLEAN);
  EXPECT_EQ(qnv_.QnvCleanObject(session_), KRT_RESULT_ERROR);
  EXPECT_EQ(qnv_.QnvDeleteObject(session_), KRT_RESULT_ERROR);
}

TEST_F(KvornClientTest, WalkDepthAndCallbackAnswersSteerTheWalk) {
  MakeTree("My Documents/steer", 6, "bad.com");
  struct Case {
    int depth;
    size_t detections;
  } cases[] = {{1, 0}, {2, 0}, {3, 1}, {KRT_WALK_DEPTH, 1}};  // two units a folder level
  // bad.com lies directly in the scanned folder, yet depths 1 and 2 end before it; 3 is the
  // smallest depth that reaches it.
  for (const Case& c : cases) {
    seen_.paths.clear();
    qnv_.QnvRunScanPath(session_, DevicePath("My Documents/steer").c_str(), c.depth);
    EXPECT_EQ(seen_.paths.size(), c.detections) << "depth " << c.depth;
  }
  // A per-file answer of -2 ends the walk at once.
  qnv_.QnvSetFileCallback(session_, [](void* u, PathRecord*) { static_cast<Seen*>(u)->files++; return -2; }, &seen_);
  seen_.files = 0;
  EXPECT_EQ(Scan("My Documents/steer"), KRT_RESULT_ABORT);
  EXPECT_EQ(seen_.files.load(), 1);
  // -3 skips every file, so nothing is detected and the walk goes on to the end.
  qnv_.QnvSetFileCallback(session_, [](void* u, PathRecord*) { static_cast<Seen*>(u)->files++; return -3; }, &seen_);
  seen_.files = 0;
  seen_.paths.clear();
  EXPECT_EQ(Scan("My Documents/steer"), KRT_RESULT_CLEAN);
  // The six clean files and bad.com were all offered to the call-back.
  EXPECT_EQ(seen_.files.load(), 7);
  EXPECT_TRUE(seen_.paths.empty());
}

TEST_F(KvornClientTest, RomFilesAreCleanWithoutARequest) {
  WriteFile("My Documents/rom/bad.com", StandardTestFile());
  KrtSession* engine = krt_.KrtOpen();
  ASSERT_NE(engine, nullptr);
  int detections = 0;
  krt_.KrtSetDetectionCallback(engine, [](void* u, KrtSession*, ScanObjectOps*, KrtResultList*) {
    ++*static_cast<int*>(u);
    return -1;
  }, &detections);
  // The file is an ordinary infected one in each case and only the attributes in the record
  // differ, so the archive case shows that the first two were passed over for their attributes.
  struct Case {
    uint32_t attributes;
    int detections;
  } cases[] = {{FILE_ATTRIBUTE_INROM, 0}, {FILE_ATTRIBUTE_ROMMODULE, 0}, {FILE_ATTRIBUTE_ARCHIVE, 1}};
  for (const Case& c : cases) {
    PathRecord record = {};
    const std::u16string path = DevicePath("My Documents/rom/bad.com");
    std::copy(path.begin(), path.end(), record.path);
    record.attributes = c.attributes;
    detections = 0;
    EXPECT_EQ(krt_.KrtScanPath(engine, &record, 4, KRT_KIND_EXPLICIT), KRT_RESULT_CLEAN);
    EXPECT_EQ(detections, c.detections) << std::hex << c.attributes;
  }
  krt_.KrtClose(engine);
}

TEST_F(KvornClientTest, ScanAllFollowsStorageCardsAsTheVolumeModeSays) {
  ASSERT_EQ(PlatSetDeviceSetting("storage_cards", "Card="), 0);
  PlatFsCardsChanged();
  ASSERT_EQ(system(("mkdir -p '" + dir_ + "/cards/Card'").c_str()), 0);
  PlatFsCardsChanged();
  WriteFile("My Documents/vol/bad.com", StandardTestFile());
  {
    // WriteFile writes under fs/, but the card's files live under cards/, so this one is written
    // directly.
    std::ofstream(dir_ + "/cards/Card/bad.com", std::ios::binary) << StandardTestFile();
  }
  // Without a mounted card, the mode that expects no card detection would pass for the wrong
  // reason.
  ASSERT_NE(GetFileAttributesW(u"\\Card\\bad.com"), INVALID_FILE_ATTRIBUTES) << "the card is mounted";
  struct Case {
    int mode;  // -1: missing
    bool card;
    bool main;
  } cases[] = {{-1, true, true}, {KRT_VOLUME_ALL, true, true}, {KRT_VOLUME_NO_CARDS, false, true},
               {KRT_VOLUME_CARDS_ONLY, true, false}};
  qnv_.QnvSetErrorCallback(session_, OnError, &seen_);  // files kvorn cannot read do not end the walk
  for (const Case& c : cases) {
    SetScanVolume(c.mode);
    seen_.paths.clear();
    EXPECT_EQ(qnv_.QnvRunScanAll(session_, KRT_WALK_DEPTH), KRT_RESULT_CLEAN);
    bool card = false, main = false;
    // Looks for two given paths instead of counting, because a scan of the whole device also meets
    // infected files left by other tests.
    for (const auto& p : seen_.paths) {
      card = card || p == "\\Card\\bad.com";
      main = main || p == "\\My Documents\\vol\\bad.com";
    }
    EXPECT_EQ(card, c.card) << "mode " << c.mode;
    EXPECT_EQ(main, c.main) << "mode " << c.mode;
  }
  // The device scan leaves the mode at "everything" in the registry.
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Orvane\\Quendra Mobile", 0, 0, &key), ERROR_SUCCESS);
  DWORD type = 0, value = 0, size = sizeof value;
  EXPECT_EQ(RegQueryValueExW(key, u"fScanVolume", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size), ERROR_SUCCESS);
  RegCloseKey(key);
  // The last mode set above was cards only, so this value was written by the scan itself.
  EXPECT_EQ(value, (DWORD)KRT_VOLUME_ALL);
  // The device is shared, so the card is taken away again before other tests scan it.
  PlatSetDeviceSetting("storage_cards", "");
  PlatFsCardsChanged();
}

// The gate handles are shared by the process's sessions: closing one session leaves the
// other one's gate working.
TEST_F(KvornClientTest, ScanGatePausesAWalkAndSettingItResumes) {
  MakeTree("My Documents/gate", 5, "bad.com");
  QnvSession* second = qnv_.QnvOpen();
  ASSERT_NE(second, nullptr);
  // Closed before the gate is used: if this close took the shared event with it, the open below or
  // the pause would fail.
  qnv_.QnvClose(second);
  HANDLE gate = OpenEventW(EVENT_ALL_ACCESS, FALSE, KRT_SCAN_GATE_NAME);
  ASSERT_NE(gate, nullptr);
  // Cleared before the thread starts, so the walk meets a closed gate from its beginning.
  ResetEvent(gate);
  std::atomic<bool> done{false};
  std::thread walk([&] {
    Scan("My Documents/gate");
    done = true;
  });
  std::this_thread::sleep_for(400ms);
  // From here to the join the checks must be EXPECT: an ASSERT would return with the thread still
  // joinable, and its destructor would end the process.
  EXPECT_FALSE(done.load()) << "the walk went on through a cleared gate";
  // One file may already have been announced before the walk stops at the gate.
  EXPECT_LE(seen_.files.load(), 1);
  EXPECT_TRUE(seen_.paths.empty());
  // The gate must open before the join, or the join would wait for a walk that cannot go on.
  SetEvent(gate);
  walk.join();
  EXPECT_TRUE(done.load());
  EXPECT_EQ(seen_.paths.size(), 1u);
  CloseHandle(gate);
}

// Whether a second walk asks kvorn is seen by stopping kvorn in between: a name the cache
// holds answers clean without a request, any other fails.
TEST_F(KvornClientTest, CleanNameCacheAvoidsASecondScanOnlyWhenOnAccessIsOn) {
  MakeTree("My Documents/cache", 8, "");
  struct Case {
    int onAccess;
    bool cached;
  } cases[] = {{-1, false}, {1, false}, {2, true}};
  for (const Case& c : cases) {
    SetOnAccess(c.onAccess);
    // The first turn uses the session from SetUp; later turns need a new server and session,
    // because the turn before killed the one and closed the other.
    if (!session_) {
      StartKvorn();
      session_ = qnv_.QnvOpen();
      ASSERT_NE(session_, nullptr);
    }
    qnv_.QnvSetErrorCallback(session_, OnError, &seen_);
    seen_.errors = 0;
    ASSERT_EQ(qnv_.QnvRunScanDirectory(session_, DevicePath("My Documents/cache").c_str(), KRT_WALK_DEPTH), -1);
    // The first walk must succeed in full, since only then do errors in the second one come from
    // the missing server.
    ASSERT_EQ(seen_.errors.load(), 0);
    KillKvorn();
    // The return value is left alone; the error count tells whether a file needed the server.
    qnv_.QnvRunScanDirectory(session_, DevicePath("My Documents/cache").c_str(), KRT_WALK_DEPTH);
    EXPECT_EQ(seen_.errors.load() == 0, c.cached) << "fOnAccessEnable " << c.onAccess;
    qnv_.QnvClose(session_);
    // Makes the next turn open a new session and keeps TearDown from closing this one twice.
    session_ = nullptr;
  }
}

TEST_F(KvornClientTest, CachedNameIsForgottenWhenTheFileTurnsInfected) {
  SetOnAccess(2);
  WriteFile("My Documents/change/x.com", "harmless");
  EXPECT_EQ(Scan("My Documents/change"), KRT_RESULT_CLEAN);  // cached clean by the walk
  // The content changes under the same name, so the cached name is now out of date.
  WriteFile("My Documents/change/x.com", StandardTestFile());
  // A walk trusts the cache; an explicit scan of the file asks kvorn and drops the name.
  qnv_.QnvRunScanDirectory(session_, DevicePath("My Documents/change").c_str(), KRT_WALK_DEPTH);
  EXPECT_TRUE(seen_.paths.empty());
  EXPECT_EQ(Scan("My Documents/change/x.com"), KRT_RESULT_CLEAN);
  EXPECT_EQ(seen_.paths.size(), 1u);
  qnv_.QnvRunScanDirectory(session_, DevicePath("My Documents/change").c_str(), KRT_WALK_DEPTH);
  // One detection came from the explicit scan and the second from this walk, so the name had left
  // the cache.
  EXPECT_EQ(seen_.paths.size(), 2u) << "the walk scanned the file again";
}

TEST_F(KvornClientTest, KilledServerFailsTheRequestAndARestartedOneIsFoundAgain) {
  MakeTree("My Documents/kill", 20, "");
  WriteFile("My Documents/after/bad.com", StandardTestFile());
  struct Killer {
    KvornClientTest* test;
    int calls;
  } killer = {this, 0};
  qnv_.QnvSetFileCallback(session_, [](void* u, PathRecord*) {
    auto* k = static_cast<Killer*>(u);
    // The call-back runs before its file is sent, so the fifth file's request is the one that
    // fails. The test is for exactly 5, so later calls do not kill the restarted server.
    if (++k->calls == 5) k->test->KillKvorn();
    return -1;
  }, &killer);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Scan("My Documents/kill"), KRT_RESULT_ERROR) << "a failed request never counts as clean";
  // A client that waited without end for the dead server's answer would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_EQ(killer.calls, 5) << "the walk ends at the failed request";
  EXPECT_EQ(qnv_.QnvOpen(), nullptr) << "no session without a server";
  StartKvorn();
  // This is the session opened before the kill; it reaches the new server without being opened
  // again.
  EXPECT_EQ(Scan("My Documents/after/bad.com"), KRT_RESULT_CLEAN);
  EXPECT_EQ(seen_.paths.size(), 1u);
}

TEST_F(KvornClientTest, BuffersAreScannedAndCleanedThroughTheClient) {
  std::string infected = "head " + StandardTestFile() + " tail";
  std::string clean = "nothing to see here";
  EXPECT_EQ(qnv_.QnvRunScanBuffer(session_, infected.data(), (uint32_t)infected.size()), KRT_RESULT_CLEAN);
  ASSERT_EQ(seen_.paths.size(), 1u);
  EXPECT_EQ(seen_.paths[0], "<null>");
  EXPECT_EQ(qnv_.QnvCleanBuffer(session_, clean.data(), (uint32_t)clean.size()), KRT_RESULT_CLEAN);
  // The same call answers clean for the harmless text above, so the error comes from the infected
  // content.
  EXPECT_EQ(qnv_.QnvCleanBuffer(session_, infected.data(), (uint32_t)infected.size()), KRT_RESULT_ERROR);
}

TEST_F(KvornClientTest, EngineInformationComesFromKvorn) {
  uint8_t info[KRT_INFO_SIZE];
  // Filled with a non-zero byte, so that a terminator found below must have been written by the
  // call.
  memset(info, 0xAA, sizeof info);
  ASSERT_EQ(qnv_.QnvGetEngineInfo(session_, info), 1);
  // The first field has its own width and the rest share another: the offsets run 0,
  // KRT_INFO_MAKER_SIZE, then on by KRT_INFO_FIELD_SIZE.
  for (size_t at = 0; at < KRT_INFO_SIZE; at += at == 0 ? KRT_INFO_MAKER_SIZE : KRT_INFO_FIELD_SIZE) {
    const size_t width = at == 0 ? KRT_INFO_MAKER_SIZE : KRT_INFO_FIELD_SIZE;
    EXPECT_NE(memchr(info + at, 0, width), nullptr) << "field at " << at << " is terminated";
  }
  EXPECT_EQ(qnv_.QnvGetEngineInfo(nullptr, info), 0);
  // Starts at nines, so the zero checked below can only come from the call.
  QnvVersion v = {9, 9, 9, 9};
  EXPECT_EQ(qnv_.QnvGetEngineVersion(session_, &v), 0);
  EXPECT_EQ(v.reserved1, 0u);
}

TEST_F(KvornClientTest, WalkPassesLinksAndSpecialFilesBy) {
  WriteFile("My Documents/odd/real.com", StandardTestFile());
  // Following the link would report the same file a second time.
  ASSERT_EQ(symlink("real.com", HostPath("My Documents/odd/link.com").c_str()), 0);
  // Opening a pipe for reading blocks until a writer comes, so a walk that opened it would hang.
  ASSERT_EQ(mkfifo(HostPath("My Documents/odd/pipe").c_str(), 0644), 0);
  ASSERT_EQ(mknod(HostPath("My Documents/odd/sock").c_str(), S_IFSOCK | 0644, 0), 0);
  qnv_.QnvSetErrorCallback(session_, OnError, &seen_);
  EXPECT_EQ(Scan("My Documents/odd"), KRT_RESULT_CLEAN);
  // Links and special files are passed over silently, not reported as failures.
  EXPECT_EQ(seen_.errors, 0);
  EXPECT_EQ(seen_.files, 1);  // the per-file call-back saw the regular file alone
  ASSERT_EQ(seen_.paths.size(), 1u);
  EXPECT_EQ(seen_.paths[0], "\\My Documents\\odd\\real.com");
}

// A path cut to fit could name a different file, so one that is at least 10 units over the limit
// must come back as an error.
TEST_F(KvornClientTest, LongPathsAreRefusedNotCut) {
  std::u16string path = u"\\My Documents\\";
  while (path.size() < KRT_PATH_UNITS + 10) path += u"x";
  EXPECT_EQ(qnv_.QnvRunScanPath(session_, path.c_str(), KRT_WALK_DEPTH), KRT_RESULT_ERROR);
  EXPECT_TRUE(seen_.paths.empty());
}

}  // namespace

namespace {

// Filled by the sinks of QnvWalkScan, which is given paths and sinks but not the fixture's
// session.
struct WalkSeen {
  std::vector<std::string> detections;
  std::vector<std::string> errors;
};

TEST_F(KvornClientTest, ScanToolWalkReportsNamesFailuresAndProgress) {
  MakeTree("My Documents/tool", 4, "x/bad.com");
  WriteFile("My Documents/tool2/plain.txt", "plain");
  WalkSeen seen;
  FILE* progress = tmpfile();
  ASSERT_NE(progress, nullptr);
  QnvWalkSinks sinks = {};
  sinks.user = &seen;
  sinks.onDetection = [](void* u, const WCHAR* p, const char*, const char* record, const char* detection, int32_t) {
    static_cast<WalkSeen*>(u)->detections.push_back(Narrow(p) + "|" + record + "|" + detection);
  };
  sinks.onError = [](void* u, const WCHAR* p, int32_t) { static_cast<WalkSeen*>(u)->errors.push_back(Narrow(p)); };
  sinks.progress = progress;
  const std::u16string a = DevicePath("My Documents/tool"), b = DevicePath("My Documents/tool2/plain.txt"),
                       missing = DevicePath("My Documents/none/gone.txt");
  // These pointers borrow from the three strings above, which must outlive the scan.
  const WCHAR* paths[] = {a.c_str(), b.c_str(), missing.c_str()};
  QnvWalkStats stats;
  // A path that cannot be scanned goes to onError and does not make the whole walk fail.
  ASSERT_EQ(QnvWalkScan(paths, 3, &sinks, &stats), 0);
  ASSERT_EQ(seen.detections.size(), 1u);
  EXPECT_EQ(seen.detections[0], "\\My Documents\\tool\\x\\bad.com|Test.File.Standard|Test-File.Standard");
  EXPECT_EQ(stats.detections, 1u);
  // Four clean files, bad.com and plain.txt; the missing file counts as an error and not as a
  // file.
  EXPECT_EQ(stats.files, 6u);
  EXPECT_EQ(stats.errors, 1u);
  ASSERT_EQ(seen.errors.size(), 1u);
  EXPECT_EQ(seen.errors[0], "\\My Documents\\none\\gone.txt");
  // bad.com alone has 12 + 68 + 10 = 90 bytes, so a sum that left out the text around the test
  // string would not pass.
  EXPECT_GT(stats.bytes, 68u);
  // The walk left the stream at its end. The buffer is zeroed and read one byte short, so the text
  // stays terminated for strstr.
  rewind(progress);
  char text[4096] = {};
  fread(text, 1, sizeof text - 1, progress);
  fclose(progress);
  EXPECT_NE(strstr(text, "6 files"), nullptr) << text;
  EXPECT_NE(strstr(text, "MB/s"), nullptr);
}

}  // namespace

namespace {

// A scan object as the filter hands one over: the seven operations, then its path.
struct FilterObject {
  // Must stay the first member: GetName gets a pointer to ops and casts it back to the whole
  // object.
  ScanObjectOps ops;
  std::u16string path;
};

// Only GetName is filled in and the other operations stay null. It finds the path through self, so
// the object can be returned by value.
FilterObject MakeObject(const std::u16string& path) {
  FilterObject o{};
  o.ops.GetName = [](ScanObjectOps* self, int flag) -> const WCHAR* {
    return flag == 0 ? reinterpret_cast<FilterObject*>(self)->path.c_str() : nullptr;
  };
  o.path = path;
  return o;
}

TEST_F(KvornClientTest, OpenTimeObjectScanSkipsFoldersAndReadOnlyOpensUseTheCache) {
  SetOnAccess(2);
  MakeTree("My Documents/objects", 3, "bad.com");
  WriteFile("My Documents/objects/ok.txt", "fine");
  FilterObject folder = MakeObject(DevicePath("My Documents/objects"));
  EXPECT_EQ(qnv_.QnvRunScanObject(session_, &folder.ops, KRT_WALK_DEPTH, 1), KRT_RESULT_CLEAN);
  // The folder holds an infected file, so a walk would have shown up both here and in the
  // detections.
  EXPECT_EQ(seen_.files.load(), 0) << "no walk inside an open";
  EXPECT_TRUE(seen_.paths.empty());
  FilterObject bad = MakeObject(DevicePath("My Documents/objects/bad.com"));
  EXPECT_EQ(qnv_.QnvRunScanObject(session_, &bad.ops, KRT_WALK_DEPTH, 0), KRT_RESULT_CLEAN);
  EXPECT_EQ(seen_.paths.size(), 1u);
  // ok.txt is cached by a read-only open; afterwards a read-only open needs no server, a
  // written file (flag clear) always asks it.
  FilterObject ok = MakeObject(DevicePath("My Documents/objects/ok.txt"));
  EXPECT_EQ(qnv_.QnvRunScanObject(session_, &ok.ops, KRT_WALK_DEPTH, 1), KRT_RESULT_CLEAN);
  KillKvorn();
  // The server is gone, so a clean answer can only come from the cache.
  EXPECT_EQ(qnv_.QnvRunScanObject(session_, &ok.ops, KRT_WALK_DEPTH, 1), KRT_RESULT_CLEAN);
  EXPECT_EQ(qnv_.QnvRunScanObject(session_, &ok.ops, KRT_WALK_DEPTH, 0), KRT_RESULT_ERROR)
      << "a failed request never counts as clean";
}

TEST_F(KvornClientTest, NullObjectsAndNamesAreErrorsNotCrashes) {
  KrtSession* engine = krt_.KrtOpen();
  ASSERT_NE(engine, nullptr);
  // A real object whose GetName returns null, which is a different case from a null object
  // pointer.
  FilterObject nameless = MakeObject(u"");
  nameless.ops.GetName = [](ScanObjectOps*, int) -> const WCHAR* { return nullptr; };
  EXPECT_EQ(krt_.KrtDeleteObject(engine, nullptr), KRT_RESULT_ERROR);
  EXPECT_EQ(krt_.KrtCleanObject(engine, nullptr), KRT_RESULT_ERROR);
  EXPECT_EQ(krt_.KrtDeleteObject(engine, &nameless.ops), KRT_RESULT_ERROR);
  EXPECT_EQ(krt_.KrtCleanObject(engine, &nameless.ops), KRT_RESULT_ERROR);
  EXPECT_EQ(qnv_.QnvRunScanObject(session_, &nameless.ops, KRT_WALK_DEPTH, 0), KRT_RESULT_ERROR);
  EXPECT_EQ(krt_.KrtGetDetectionName(engine, nullptr), nullptr);
  // Asking for a verdict without a session gives clean, whereas the delete and clean calls above
  // give an error.
  EXPECT_EQ(krt_.KrtGetVerdict(nullptr, nullptr), KRT_VERDICT_CLEAN);
  krt_.KrtClose(engine);
}

TEST_F(KvornClientTest, DetectedReadOnlyFileIsDeletedFromInsideTheCallback) {
  WriteFile("My Documents/del/bad.com", StandardTestFile());
  const std::u16string path = DevicePath("My Documents/del/bad.com");
  // The read-only attribute must not stop the client from deleting the file.
  ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
  struct Deleter {
    QnvApi* api;
    int answer = 0;
  } deleter{&qnv_};
  qnv_.QnvSetDetectionCallback(session_, [](void* u, QnvSession* s, const WCHAR*, const WCHAR*) -> int {
    auto* d = static_cast<Deleter*>(u);
    // The delete has to happen here, because the detected object is gone once the call-back
    // returns.
    d->answer = d->api->QnvDeleteObject(s);
    return KRT_RESULT_CLEAN;
  }, &deleter);
  EXPECT_EQ(qnv_.QnvRunScanPath(session_, path.c_str(), KRT_WALK_DEPTH), KRT_RESULT_CLEAN);
  EXPECT_EQ(deleter.answer, KRT_RESULT_CLEAN);
  // Checks the device itself, so a delete that only claimed success would be noticed.
  EXPECT_EQ(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
