// The quarantine service object over the controller's real store on a device: listeners
// hear the store's changes (and no longer once unadvised, also not from a report already
// running), the size limit purges the oldest items after an add and never the added one,
// undeletable and vanished item files do not derail it, restores, and the item's folder
// and file name.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdio.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/av_server.h"
#include "qnzplat/kernel.h"
#include "scheduler/av_scheduler.h"
#include "quarantine/quarantine_store.h"
#include "quarantine_layout.h"
#include "quarantine_service/av_quarantine.h"
#include "service_device.h"
#include "settings/setting_ids.h"

namespace {

// Keeps only the low byte of each unit, and W widens byte by byte, so the pair is lossless just
// for the ASCII names and paths used here.
std::string N(const WCHAR* w) {
  std::string s;
  for (; *w; ++w) s.push_back((char)*w);
  return s;
}
std::u16string W(const std::string& s) { return std::u16string(s.begin(), s.end()); }

std::string Name(QuarantineItem* item) {
  // Zeroed so that a call which writes nothing gives an empty name instead of stack contents.
  WCHAR name[CMN_PATH_MAX] = {0};
  QuarantineItemGetDetectionName(item, name, CMN_PATH_MAX);
  return N(name);
}

// Writes each event down as text during the call, with the name the item has at that moment: a
// rename from a to a2 is logged as chg:a2. No item pointer is kept, so the log can be read after
// the items are gone. The vector has no lock, so a test reads it on the thread that caused the
// events.
struct Recorder : AVQuarantine::AVQuarantineEvents {
  void OnItemAdded(QuarantineItem* item) override { log.push_back("add:" + Name(item)); }
  void OnItemRemoved(QuarantineItem* item) override { log.push_back("rem:" + Name(item)); }
  void OnItemChanged(QuarantineItem* item) override { log.push_back("chg:" + Name(item)); }
  void OnAllRemoved() override { log.push_back("all"); }
  std::vector<std::string> log;
};

class QuarantineService : public ServiceDevice {
 protected:
  // The base class comes first because it provides the device. The default limit of 2048 KB,
  // 2097152 bytes, is far above what the tests add, so nothing is purged until a test sets its own
  // limit. The hub is not started here, which leaves tests room to place item files or change
  // defaults.
  void SetUp() override {
    ServiceDevice::SetUp();
    WriteDefaults({{"QuarantineSizeLimitKB", 2048}});
    api_.CmnDirCreate(u"\\Program Files\\Quendra Mobile\\wrk");
    api_.CmnDirCreate(u"\\Docs");
    QuarantineSetCommonApi(&api_);
    AVServer::SetCommonApi(&api_);
    ASSERT_TRUE(api_.CmnExpandPath(u"%Quarantine%", folder_, CMN_PATH_MAX));
  }
  // Reverse of the setup: both references go before the server is destroyed, and the device goes
  // last.
  void TearDown() override {
    quarantine_.Release();
    hub_.Release();
    AVServer::Destroy();
    ServiceDevice::TearDown();
  }
  // Item files already in the folder are loaded when the hub starts.
  void StartHub() {
    AVServer::Get(&hub_);
    ASSERT_NE(nullptr, hub_.object());
    hub_.object()->GetQuarantine(&quarantine_);
    ASSERT_NE(nullptr, quarantine_.object());
    // Borrowed from the controller, so the fixture does not destroy it. Tests add straight to this
    // store and the service must notice by itself.
    store_ = EngineControllerGetQuarantine(hub_.object()->controller());
    ASSERT_NE(nullptr, store_);
  }
  AVQuarantine* q() { return quarantine_.object(); }
  void Put(const std::string& devicePath, const std::string& bytes) {
    std::ofstream(HostPath(devicePath), std::ios::binary) << bytes;
  }
  // An item file of the given day of 2005 and body, before the hub starts.
  void PutOld(const std::string& name, int day, size_t bytes, const std::string& originalPath = "") {
    qlayout::Item i;
    i.body = std::string(bytes, 'o');
    i.originalPath = originalPath.empty() ? "\\Docs\\" + name : originalPath;
    i.detectionName = name;
    // Year, month and day packed as 16, 8 and 8 bits; day 3 gives 3 January 2005, older than
    // whatever a test adds while running.
    i.date = (2005u << 16) | (1u << 8) | (uint32_t)day;
    // The file is written without the store's help, so the folder has to be there first. The
    // result is ignored because later calls find it already made.
    api_.CmnDirCreate(folder_);
    Put(N(folder_) + "\\Q" + name + ".TMP", qlayout::Build(i));
  }
  // Quarantines a new file of that size as the scan session does; the adder's reference is
  // dropped once the add returned.
  bool Add(const std::string& name, size_t bytes) {
    Put("\\Docs\\" + name, std::string(bytes, 'n'));
    QuarantineItem* item = QuarantineAddFile(store_, W("\\Docs\\" + name).c_str(), W(name).c_str(), 1);
    if (item) QuarantineItemRelease(item);
    return item != nullptr;
  }
  // Handles the messages waiting for the calling thread and returns without waiting for more. Work
  // that the service defers to the main thread, such as the purge after an add, happens in here.
  void Pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
  // Detection names in the store's own order, which is newest first. The callback returns 0 to go
  // on with the next item.
  std::vector<std::string> Listed() {
    std::vector<std::string> out;
    QuarantineEnumerate(store_, [](QuarantineItem* i, void* u) {
      static_cast<std::vector<std::string>*>(u)->push_back(Name(i));
      return 0;
    }, &out);
    return out;
  }
  // Gives null if no item has the name. No reference is taken for the caller, so the pointer is
  // for use while the item is still in the store. The search does not stop at a match, so of two
  // equal names the later one listed wins.
  QuarantineItem* Find(const std::string& name) {
    struct F {
      std::string name;
      QuarantineItem* found = nullptr;
    } f{name};
    QuarantineEnumerate(store_, [](QuarantineItem* i, void* u) {
      F* f = static_cast<F*>(u);
      if (Name(i) == f->name) f->found = i;
      return 0;
    }, &f);
    return f.found;
  }
  // This is a device path; it needs HostPath before host file functions can use it.
  std::string ItemFilePath(QuarantineItem* item) {
    QuarantineItemInfo info;
    EXPECT_EQ(0, QuarantineItemGetInfo(item, &info));
    return N(info.itemFilePath);
  }

  WCHAR folder_[CMN_PATH_MAX];
  HubRef hub_;
  ComponentRef<AVQuarantine> quarantine_;
  QuarantineStore* store_ = nullptr;
};

using Log = std::vector<std::string>;

TEST_F(QuarantineService, ListenersHearEveryChangeAndASixthIsRefused) {
  StartHub();
  Recorder r[6];
  // Five listeners fill the places there are; the sixth gets 0 and must hear nothing.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(1, q()->Advise(&r[i]));
  EXPECT_EQ(0, q()->Advise(&r[5]));

  ASSERT_TRUE(Add("a", 100));
  QuarantineItem* a = Find("a");
  ASSERT_NE(nullptr, a);
  EXPECT_EQ(1, q()->SetItemDetectionName(a, u"a2"));
  EXPECT_EQ(1, q()->SetItemStatus(a, 7));
  EXPECT_EQ(0, q()->GetItemStatus(a)) << "other values are stored as 0";
  EXPECT_EQ(1, q()->SetItemExtra1(a, u"no report"));
  WCHAR extra[16];
  EXPECT_EQ(1, q()->GetItemExtra1(a, extra, 16));
  EXPECT_EQ("no report", N(extra));
  EXPECT_EQ(1, q()->DeleteItem(a));
  EXPECT_EQ(0, q()->DeleteItem(a)) << "already gone";
  Pump();
  // Five successful calls but four events: add, rename, status and delete are reported, the extra
  // text is not. The status event carries a2 because the rename came before it.
  const Log heard = {"add:a", "chg:a2", "chg:a2", "rem:a2"};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(heard, r[i].log) << i;
  EXPECT_TRUE(r[5].log.empty());

  EXPECT_EQ(1, q()->Unadvise(&r[0]));
  EXPECT_EQ(0, q()->Unadvise(&r[0]));
  // The place given up by the first listener is free for the one refused before.
  EXPECT_EQ(1, q()->Advise(&r[5]));
  ASSERT_TRUE(Add("b", 100));
  ASSERT_EQ(1, q()->SetSizeLimit(0));
  EXPECT_EQ(0, q()->EnforceSizeLimit()) << "limit 0 empties the store";
  EXPECT_TRUE(Listed().empty());
  EXPECT_EQ(heard, r[0].log);
  // Emptying the store is reported once for all items, with no rem:b.
  EXPECT_EQ((Log{"add:b", "all"}), r[5].log);
}

TEST_F(QuarantineService, UnadviseWaitsForAReportRunningOnAnotherThread) {
  StartHub();
  // Holds its report open until the test lets go. Setting inside before the loop tells the test
  // that the call has begun, and calls is raised only when it ends.
  struct Slow : Recorder {
    void OnItemAdded(QuarantineItem*) override {
      inside = true;
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      calls++;
    }
    std::atomic<bool> inside{false}, release{false};
    std::atomic<int> calls{0};
  } slow;
  ASSERT_EQ(1, q()->Advise(&slow));
  std::thread adder([&] { Add("w", 10); });
  while (!slow.inside) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::atomic<bool> unadvised{false};
  // Unadvise has to run on a thread of its own: it blocks until the report ends, and the report
  // ends only when this test sets release.
  std::thread remover([&] {
    q()->Unadvise(&slow);
    unadvised = true;
  });
  // Gives the remover time to get into Unadvise; one that did not wait would have set the flag by
  // now.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(unadvised) << "returned while the listener was still being called";
  slow.release = true;
  remover.join();
  adder.join();
  EXPECT_TRUE(unadvised);
  EXPECT_EQ(1, slow.calls);
  // release is still true, so a wrong call to the listener would return at once and show up in the
  // count instead of hanging the test.
  ASSERT_TRUE(Add("x", 10));
  EXPECT_EQ(1, slow.calls) << "not called once unadvised";
}

// Item files take 1000 body bytes plus a trailer, so three of them are above 3000 bytes.
TEST_F(QuarantineService, AnAddPurgesTheOldestAfterTheAdderAndNeverTheAddedItem) {
  // Written out of date order, so the purge below can only get y1 before y2 by looking at the
  // dates.
  PutOld("y1", 1, 1000);
  PutOld("y3", 3, 1000);
  PutOld("y2", 2, 1000);
  StartHub();
  ASSERT_EQ(1, q()->SetSizeLimit(3 * 1024));
  EXPECT_EQ(3 * 1024, q()->GetSizeLimit());
  ASSERT_TRUE(Add("quiet", 1000)) << "nothing is purged without a listener";
  Pump();
  EXPECT_EQ(4u, Listed().size());
  ASSERT_EQ(1, q()->DeleteItem(Find("quiet")));

  Recorder r;
  ASSERT_EQ(1, q()->Advise(&r));
  ASSERT_TRUE(Add("new", 1000)) << "the adder keeps its item";
  EXPECT_EQ(4u, Listed().size()) << "the purge waits for the main thread";
  Pump();
  // Four items exceed 3072 bytes, and so do the three left after y1. Without y2 the total is below
  // the limit and the purge stops, which leaves y3.
  EXPECT_EQ((Log{"new", "y3"}), Listed());
  EXPECT_EQ((Log{"add:new", "rem:y1", "rem:y2"}), r.log);
  EXPECT_LT(q()->GetTotalSize(), 3 * 1024);

  // An item that alone reaches the limit stays; everything older goes.
  r.log.clear();
  ASSERT_TRUE(Add("big", 4000));
  Pump();
  EXPECT_EQ((Log{"big"}), Listed());
  // y3 dates from 2005 and goes first, then new. big is still above 3072 bytes by itself but is
  // the added item, so it is kept.
  EXPECT_EQ((Log{"add:big", "rem:y3", "rem:new"}), r.log);
}

TEST_F(QuarantineService, ItemsOfTheSameSecondArePurgedInTheOrderTheyCameIn) {
  StartHub();
  Recorder r;
  ASSERT_EQ(1, q()->Advise(&r));
  ASSERT_EQ(1, q()->SetSizeLimit(4 * 1024));
  // Pumping after each add lets its purge run before the next one comes. Three items stay below
  // 4096 bytes; the fourth reaches the limit and costs only the first, a.
  for (const char* name : {"a", "b", "c"}) {
    ASSERT_TRUE(Add(name, 1000));
    Pump();
  }
  ASSERT_EQ(3u, Listed().size());
  ASSERT_TRUE(Add("d", 1000));
  Pump();
  EXPECT_EQ((Log{"d", "c", "b"}), Listed());
}

TEST_F(QuarantineService, AnUndeletableOldestItemIsPassedOver) {
  PutOld("stuck", 1, 1000);
  PutOld("old", 2, 1000);
  StartHub();
  ASSERT_EQ(1, q()->SetSizeLimit(2 * 1024));
  Recorder r;
  ASSERT_EQ(1, q()->Advise(&r));
  const std::u16string held = W(ItemFilePath(Find("stuck")));
  // A share mode of 0 keeps others from deleting the file while the handle is open.
  HANDLE h = CreateFileW(held.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  ASSERT_TRUE(Add("new", 1000));
  Pump();
  // The purge fails on stuck, the oldest, and goes on to old instead of giving up; new is exempt
  // as the item just added.
  EXPECT_EQ((Log{"new", "stuck"}), Listed());
  ASSERT_EQ(1, q()->SetSizeLimit(1024));
  EXPECT_EQ(0, q()->EnforceSizeLimit()) << "still above the limit, and it ends";
  EXPECT_EQ((Log{"stuck"}), Listed()) << "a direct purge keeps nothing back";
  CloseHandle(h);
  // With the handle closed the same call can delete the file, so the item was passed over before
  // and not dropped from the store.
  EXPECT_EQ(1, q()->EnforceSizeLimit());
  EXPECT_TRUE(Listed().empty());
}

TEST_F(QuarantineService, AVanishedItemFileCountsZero) {
  StartHub();
  ASSERT_TRUE(Add("a", 1000));
  ASSERT_TRUE(Add("b", 500));
  QuarantineItem* a = Find("a");
  QuarantineItem* b = Find("b");
  const int64_t sizeB = q()->GetItemSize(b);
  EXPECT_EQ(q()->GetItemSize(a) + sizeB, q()->GetTotalSize());
  // Deleted behind the store's back: the item is still listed, but its size must now come out as
  // 0.
  ASSERT_EQ(0, remove(HostPath(ItemFilePath(a)).c_str()));
  EXPECT_EQ(0, q()->GetItemSize(a));
  EXPECT_EQ(sizeB, q()->GetTotalSize());
  ASSERT_EQ(1, q()->SetSizeLimit(2 * 1024));
  EXPECT_EQ(1, q()->EnforceSizeLimit());
  EXPECT_NE(nullptr, Find("b")) << "a valid item is not purged for a vanished one";
}

TEST_F(QuarantineService, SizeLimitSettingIsReadIn64BitsWithAFallback) {
  StartHub();
  EngineController* c = hub_.object()->controller();
  const struct {
    // Negative settings fall back to 524288 bytes, while 0 is a real limit. INT_MAX KB is
    // 2199023254528 bytes, which 32 bits cannot hold.
    int kb;
    int64_t bytes;
  } reads[] = {{2048, 2048 * 1024}, {0, 0}, {-1, 524288}, {INT_MIN, 524288}, {INT_MAX, (int64_t)INT_MAX * 1024}};
  for (const auto& r : reads) {
    ASSERT_EQ(0, EngineControllerSetIntSetting(c, kIntQuarantineSizeLimitKB, r.kb));
    EXPECT_EQ(r.bytes, q()->GetSizeLimit()) << r.kb;
  }
  const struct {
    // Bytes are cut down to whole KB: 5000 gives 4 and 1023 gives 0. The last value is INT_MAX + 1
    // KB and does not fit the setting. The order of the rows matters: the two refused writes leave
    // the 0 stored by the 1023 row.
    int64_t bytes;
    int result;
    int kb;
  } writes[] = {{5000, 1, 4}, {1023, 1, 0}, {-1, 0, 0}, {(int64_t)INT_MAX * 1024 + 1024, 0, 0}};
  for (const auto& w : writes) {
    EXPECT_EQ(w.result, q()->SetSizeLimit(w.bytes)) << w.bytes;
    // A value no row expects, so a read that leaves kb alone is noticed.
    int kb = -7;
    ASSERT_EQ(0, EngineControllerGetIntSetting(c, kIntQuarantineSizeLimitKB, &kb));
    EXPECT_EQ(w.kb, kb) << w.bytes;
  }
}

TEST_F(QuarantineService, RestoresToTheOriginalPlaceAndToAChosenPath) {
  StartHub();
  std::vector<std::string> ignored;
  // The hook is a plain function that cannot capture, so the list reaches it through the user
  // pointer.
  q()->SetIgnorePathHook([](void* u, const WCHAR* path) {
    static_cast<std::vector<std::string>*>(u)->push_back(N(path));
    return 0;
  }, &ignored);
  const std::string body = "quarantined bytes";
  Put("\\Docs\\x.exe", body);
  QuarantineItem* item = QuarantineAddFile(store_, u"\\Docs\\x.exe", u"T.X", 1);
  ASSERT_NE(nullptr, item);
  // The add left the original where it was; it has to go, or the restore below would need the
  // overwrite flag.
  ASSERT_EQ(0, remove(HostPath("\\Docs\\x.exe").c_str()));

  // A null path means the item's original path.
  EXPECT_EQ(1, q()->RestoreItem(item, nullptr, 0));
  EXPECT_EQ(body, ReadHostFile("\\Docs\\x.exe"));
  api_.CmnDirCreate(u"\\Else");
  EXPECT_EQ(1, q()->RestoreItem(item, u"\\Else\\y.bin", 0));
  EXPECT_EQ(body, ReadHostFile("\\Else\\y.bin"));
  Put("\\Else\\y.bin", "mine");
  EXPECT_EQ(0, q()->RestoreItem(item, u"\\Else\\y.bin", 0)) << "no overwrite";
  EXPECT_EQ("mine", ReadHostFile("\\Else\\y.bin"));
  EXPECT_EQ(1, q()->RestoreItem(item, u"\\Else\\y.bin", 1));
  EXPECT_EQ(body, ReadHostFile("\\Else\\y.bin"));
  EXPECT_EQ(0, q()->RestoreItem(nullptr, u"\\Else\\z.bin", 1));
  // One entry for each restore of a real item, the refused one included, so the hook is told the
  // path before the outcome is known. The null item adds none.
  EXPECT_EQ((Log{"\\Docs\\x.exe", "\\Else\\y.bin", "\\Else\\y.bin", "\\Else\\y.bin"}), ignored);
  EXPECT_EQ((Log{"T.X"}), Listed()) << "the item stays in the store";
  QuarantineItemRelease(item);
}

TEST_F(QuarantineService, ARestoreThroughTheHubStartsNoChangeScanAndLaterChangesDo) {
  // The other scheduled work is switched off so that it does not disturb what the change scan is
  // seen to do. This has to be written before the hub starts.
  WriteDefaults({{"FileChangeScanEnabled", 1}, {"UpdateOnRestart", 0}, {"PeriodicScanEnabled", 0},
                 {"PeriodicUpdateEnabled", 0}, {"PolicyUpdateEnabled", 0}, {"SchedulerTickSize", 600000}});
  // Made before the watch starts: the files of a folder made later are reported when its
  // creation is handled, which may come before changes made earlier elsewhere.
  api_.CmnDirCreate(u"\\Else");
  StartHub();
  ComponentRef<AVScheduler> scheduler;
  hub_.object()->GetScheduler(&scheduler);
  ASSERT_EQ(0, scheduler.object()->Start(hub_.object()));
  const ChangeMonitor* monitor = scheduler.object()->monitor();
  ASSERT_EQ(0x21E3u, monitor->registeredMask());
  Put("\\Docs\\x.exe", "quarantined bytes");
  QuarantineItem* item = QuarantineAddFile(store_, u"\\Docs\\x.exe", u"T.X", 1);
  ASSERT_NE(nullptr, item);
  // The path last handed to the file scan, or an empty string if there was none.
  auto scanned = [&] {
    WCHAR path[kScanPathUnits] = {0};
    monitor->fileScan()->GetPath(path, kScanPathUnits);
    return N(path);
  };
  // Polls for about five seconds at least, 1000 rounds of 5 ms, and pumps in between so that
  // change reports get handled. The final done() makes a condition met in the last round count.
  auto pumpUntil = [&](auto done) {
    for (int i = 0; i < 1000 && !done(); ++i) {
      Pump();
      Sleep(5);
    }
    return done();
  };
  // Let the add's own writes pass first.
  Put("\\Else\\first.bin", "x");
  ASSERT_TRUE(pumpUntil([&] { return scanned() == "\\Else\\first.bin"; }));
  EXPECT_EQ(1, q()->RestoreItem(item, u"\\Else\\y.bin", 0));
  // The restore has noted its target path, and the note is still waiting for the matching change
  // report.
  EXPECT_EQ(1, monitor->recent().count());
  ASSERT_TRUE(pumpUntil([&] { return monitor->recent().count() == 0; })) << "the rename into place is seen";
  // Extra time for late reports; without it the checks that nothing was scanned could pass too
  // early.
  Sleep(50);
  Pump();
  const std::string last = scanned();
  EXPECT_NE("\\Else\\y.bin", last);
  EXPECT_EQ(std::string::npos, last.find("\\Else\\QR")) << "the temporary file was not scanned";
  Put("\\Else\\y.bin", "changed by the user");
  // The note was used up by the restore, so the next change to the same path is scanned as usual.
  EXPECT_TRUE(pumpUntil([&] { return scanned() == "\\Else\\y.bin"; }));
  // Over the user's file: the replacing rename starts nothing either.
  Put("\\Else\\second.bin", "x");
  // Moves the last scanned path away from y.bin, so that a scan started by the second restore
  // would be visible.
  ASSERT_TRUE(pumpUntil([&] { return scanned() == "\\Else\\second.bin"; }));
  EXPECT_EQ(1, q()->RestoreItem(item, u"\\Else\\y.bin", 1));
  ASSERT_TRUE(pumpUntil([&] { return monitor->recent().count() == 0; }));
  Sleep(50);
  Pump();
  EXPECT_EQ("\\Else\\second.bin", scanned());
  EXPECT_EQ("quarantined bytes", ReadHostFile("\\Else\\y.bin"));
  // Stopped while the hub is still alive, before TearDown releases it.
  scheduler.object()->Stop();
  QuarantineItemRelease(item);
}

TEST_F(QuarantineService, FolderAndFileNameOfTheOriginalPath) {
  PutOld("root", 1, 1, "\\x.exe");
  PutOld("docs", 2, 1, "\\My Documents\\x.exe");
  PutOld("bare", 3, 1, "x.exe");
  PutOld("deep", 4, 1, "\\A\\B\\long-name.txt");
  StartHub();
  const struct {
    const char* item;
    int size;
    const char* folder;
    // The path is split at its last backslash. The root keeps its backslash as the folder, and a
    // path without any is all folder with an empty file name.
    const char* file;
  } cases[] = {{"root", 64, "\\", "x.exe"},
               {"docs", 64, "\\My Documents", "x.exe"},
               {"bare", 64, "x.exe", ""},
               {"deep", 64, "\\A\\B", "long-name.txt"},
               {"deep", 4, "\\A\\", "lon"}};
  for (const auto& c : cases) {
    QuarantineItem* item = Find(c.item);
    ASSERT_NE(nullptr, item) << c.item;
    WCHAR folder[64], file[64];
    EXPECT_EQ(1, q()->GetItemFolder(item, folder, c.size));
    EXPECT_EQ(1, q()->GetItemFileName(item, file, c.size));
    EXPECT_EQ(c.folder, N(folder)) << c.item << " " << c.size;
    EXPECT_EQ(c.file, N(file)) << c.item << " " << c.size;
  }
  // Filled beforehand to show that a failed call empties the buffer instead of leaving old text in
  // it.
  WCHAR out[8] = u"keep";
  EXPECT_EQ(0, q()->GetItemFolder(nullptr, out, 8));
  EXPECT_EQ("", N(out));
}

}  // namespace
