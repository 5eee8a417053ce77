// The quarantine store over real files on a device: items added, listed newest first, read
// back by the independent layout reader, restored byte-exact and removed; failed adds and
// restores that leave nothing behind and never lose the destination; damaged item files;
// attributes; events; items held past their removal.
#include <gtest/gtest.h>
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "quarantine/quarantine_store.h"
#include "quarantine_layout.h"
#include "service_device.h"

namespace {

// Runs the store against real item files in a device folder that the fixture sets up for each
// test. Open makes a store on that folder and has its events recorded in events_; tests then act
// through the store's functions and check the result from outside, by reading host files, listing
// folders and parsing item files with qlayout. Item files built with qlayout go the other way, to
// see what the store makes of them. An item returned by an add is a reference the test releases,
// while listed items are borrowed from their store.
struct Event {
  int event;
  QuarantineItem* item;
  int mask;
};

std::u16string W(const std::string& s) {
  std::u16string w;
  for (size_t i = 0; i < s.size();) {  // UTF-8 to UTF-16 for the test's own texts
    unsigned char c = (unsigned char)s[i];
    uint32_t cp = c;
    int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    // Keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07 for four.
    // E2 82 AC starts with 2 and becomes 0x82, then 0x20AC.
    if (n > 1) cp = c & (0xFF >> (n + 1));
    for (int k = 1; k < n; ++k) cp = (cp << 6) | ((unsigned char)s[i + k] & 0x3F);
    i += n;
    if (cp >= 0x10000) {
      // Code points from 0x10000 up need two units. 0x1F600 leaves 0xF600, whose upper bits 0x3D
      // give 0xD83D and whose lower ten bits 0x200 give 0xDE00.
      w.push_back((char16_t)(0xD800 + ((cp - 0x10000) >> 10)));
      w.push_back((char16_t)(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      w.push_back((char16_t)cp);
    }
  }
  return w;
}

// Keeps only the low byte of each unit, so it suits ASCII texts only.
std::string N(const WCHAR* w) {
  std::string s;
  for (; *w; ++w) s.push_back((char)*w);
  return s;
}

class Quarantine : public ServiceDevice {
 protected:
  void SetUp() override {
    ServiceDevice::SetUp();
    // The store gets its platform functions from this table, so it is set before a test opens a
    // store.
    QuarantineSetCommonApi(&api_);
    ASSERT_TRUE(api_.CmnExpandPath(u"%Quarantine%", folder_, CMN_PATH_MAX));
    ASSERT_EQ(u'\\', folder_[0]);
    api_.CmnDirCreate(u"\\Docs");
  }
  void TearDown() override {
    // The store goes before the device is torn down. A test that destroys store_ itself must set
    // it to null, or it would be destroyed twice here.
    if (store_) QuarantineDestroy(store_);
    ServiceDevice::TearDown();
  }
  // The caller owns the result: it either goes into store_ for TearDown or is destroyed by the
  // test. The checks are EXPECT because gtest's ASSERT cannot return from a function that has a
  // value to give back.
  QuarantineStore* Open() {
    QuarantineStore* s = nullptr;
    EXPECT_EQ(0, QuarantineCreate(&s));
    EXPECT_EQ(0, QuarantineOpen(s, folder_));
    EXPECT_EQ(0, QuarantineSetCallback(s, Record, &events_));
    return s;
  }
  // Keeps the bare item pointer without taking a reference, so after a removal it may only be
  // compared, not used, unless the test holds its own reference.
  static void Record(int event, QuarantineItem* item, int mask, void* user) {
    static_cast<std::vector<Event>*>(user)->push_back({event, item, mask});
  }
  std::string Dev(const std::u16string& path) const {
    std::string s;
    for (char16_t c : path) s.push_back((char)c);
    return s;
  }
  void Put(const std::string& devicePath, const std::string& bytes) {
    // The stream is a temporary, so the file is flushed and closed when the statement ends.
    // Existing content is replaced.
    std::ofstream(HostPath(devicePath), std::ios::binary) << bytes;
  }
  std::string FolderHost() const { return HostPath(Dev(folder_)); }
  // A folder that cannot be opened gives an empty list, just like an empty folder, and subfolders
  // are counted with the files.
  std::vector<std::string> Names(const std::string& hostFolder) const {
    std::vector<std::string> out;
    if (DIR* d = opendir(hostFolder.c_str())) {
      while (dirent* e = readdir(d))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") out.push_back(e->d_name);
      closedir(d);
    }
    return out;
  }
  std::string ItemFileOf(QuarantineItem* item) {
    QuarantineItemInfo info;
    EXPECT_EQ(0, QuarantineItemGetInfo(item, &info));
    return ReadHostFile(N(info.itemFilePath));
  }
  std::vector<QuarantineItem*> List(QuarantineStore* s) {
    std::vector<QuarantineItem*> all;
    // The visitor returns 0 to go on to the next item; the comma drops the result of push_back,
    // which has none.
    QuarantineEnumerate(s, [](QuarantineItem* i, void* u) { return static_cast<std::vector<QuarantineItem*>*>(u)->push_back(i), 0; }, &all);
    return all;
  }
  std::string Detection(QuarantineItem* item) {
    WCHAR name[CMN_PATH_MAX];
    EXPECT_EQ(0, QuarantineItemGetDetectionName(item, name, CMN_PATH_MAX));
    return N(name);
  }
  // Writes an item file by the documented layout into the quarantine folder.
  void PutItem(const std::string& name, const qlayout::Item& item) {
    // Expanding the folder's path in SetUp does not create the folder, so it has to be made before
    // the file is written.
    api_.CmnDirCreate(folder_);
    Put(Dev(folder_) + "\\" + name, qlayout::Build(item));
  }

  WCHAR folder_[CMN_PATH_MAX];
  QuarantineStore* store_ = nullptr;
  // Shared by all stores a test opens through Open, so tests clear it before they count the events
  // of one step.
  std::vector<Event> events_;
};

std::string Bytes(size_t n, unsigned seed) {
  std::string s(n, 0);
  // A fixed generator: the same size and seed give the same bytes on each run. The sum wraps as
  // unsigned arithmetic does, and the byte is taken from bit 16 up.
  for (size_t i = 0; i < n; ++i) s[i] = (char)((seed = seed * 1103515245u + 12345u) >> 16);
  return s;
}

// Limits the size of files this process writes while in scope (the device's file system
// runs inside the test process), so writes past it come out short as on a full disk.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    // Without this the signal sent for a write past the limit would end the test process; ignored,
    // it lets the write fail with an error. It stays ignored after the scope ends.
    signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &old_);
    rlimit r = old_;
    // Only the soft limit is lowered. The hard limit stays, which is what allows the destructor to
    // raise it again.
    r.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &r);
  }
  ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &old_); }

 private:
  rlimit old_;
};

TEST_F(Quarantine, AddedFilesAreReadBackRestoredByteExactAndRemoved) {
  // 12305 bytes, so 17 are left over after three blocks of 4096. The empty file covers a body of
  // no bytes.
  const std::string big = Bytes(3 * 4096 + 17, 7), empty;
  Put("\\Docs\\big.exe", big);
  Put("\\Docs\\empty.com", empty);
  store_ = Open();
  QuarantineItem* a = QuarantineAddFile(store_, u"\\Docs\\big.exe", u"Test.Big", kQuarantineStatusInfected);
  ASSERT_NE(nullptr, a);
  QuarantineItem* b = QuarantineAddFile(store_, u"\\Docs\\empty.com", nullptr, kQuarantineStatusInfected);
  ASSERT_NE(nullptr, b);
  ASSERT_EQ(2u, events_.size());
  EXPECT_EQ(kQuarantineItemAdded, events_[0].event);
  EXPECT_EQ(a, events_[0].item);
  EXPECT_EQ(b, events_[1].item);
  EXPECT_EQ(2, QuarantineGetCount(store_));
  EXPECT_EQ(b, List(store_)[0]) << "the newest first";

  // As the scan session tags an item: versions, then the result, which rewrites the trailer.
  EXPECT_EQ(0, QuarantineItemSetEngineVersion(a, u"1.2.3"));
  EXPECT_EQ(0, QuarantineItemSetDatVersion(a, u"4.0.789"));
  EXPECT_EQ(0, QuarantineItemSetResult(a, 5));
  // Two adds and one result make three events, so setting the two versions raised none.
  ASSERT_EQ(3u, events_.size());
  EXPECT_EQ(kQuarantineItemChanged, events_[2].event);
  EXPECT_EQ(kQuarantineMaskResult, events_[2].mask);

  qlayout::Item it;
  std::string why, file = ItemFileOf(a);
  ASSERT_TRUE(qlayout::Parse(file, &it, &why)) << why;
  EXPECT_EQ(big, it.body);
  EXPECT_EQ(big.size(), it.dataSize);
  // No gap lies between body and trailer, and nothing follows the trailer.
  EXPECT_EQ(file.size(), it.dataSize + it.trailerLength);
  EXPECT_NE(big.substr(0, 64), file.substr(0, 64)) << "the body is scrambled";
  EXPECT_EQ("\\Docs\\big.exe", it.originalPath);
  EXPECT_EQ("Test.Big", it.detectionName);
  EXPECT_EQ(4u, it.flags) << "quarantined is stored as deleted";
  EXPECT_EQ(12003, it.engine);
  // 4 * 10000 + 0 * 1000 + 789, the same packing the codec test checks.
  EXPECT_EQ(40789, it.dat);
  EXPECT_EQ(1, it.status);
  EXPECT_EQ(1, it.revision);
  QuarantineItemInfo info;
  ASSERT_EQ(0, QuarantineItemGetInfo(a, &info));
  // Year, month and day sit from the high bits down, so later dates are also larger numbers.
  EXPECT_EQ((uint32_t)((info.time.year << 16) | (info.time.month << 8) | info.time.day), it.date);
  EXPECT_GE(info.time.year, 2000);
  EXPECT_EQ(FILE_ATTRIBUTE_HIDDEN, GetFileAttributesW(info.itemFilePath));
  EXPECT_EQ((int64_t)file.size(), QuarantineItemGetFileSize(a));

  qlayout::Item e;
  ASSERT_TRUE(qlayout::Parse(ItemFileOf(b), &e, &why)) << why;
  EXPECT_EQ(0u, e.dataSize);
  EXPECT_EQ("", e.detectionName) << "a null detection name is stored empty";

  // The original goes, as the caller deletes it; restore brings back the same bytes.
  ASSERT_EQ(0, remove(HostPath("\\Docs\\big.exe").c_str()));
  ASSERT_EQ(0, remove(HostPath("\\Docs\\empty.com").c_str()));
  // A null destination means the item's original path, and the 0 after it forbids overwriting.
  EXPECT_EQ(0, QuarantineItemRestore(a, nullptr, 0, nullptr));
  EXPECT_EQ(big, ReadHostFile("\\Docs\\big.exe"));
  EXPECT_EQ(0, QuarantineItemRestore(b, nullptr, 0, nullptr));
  EXPECT_EQ(0u, ReadHostFile("\\Docs\\empty.com").size());
  // Asks for the file itself, as its size of 0 says little about whether it was created.
  EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(u"\\Docs\\empty.com"));
  // The restore above put the file back, so a second one without overwriting finds it in the way.
  EXPECT_EQ(kQuarantineRestoreExists, QuarantineItemRestore(a, nullptr, 0, nullptr));

  // A new store over the same folder finds both, with what was written.
  QuarantineStore* again = Open();
  // The first store is still open. The new one knows only what the item files hold, so this checks
  // what was really written.
  ASSERT_EQ(2, QuarantineGetCount(again));
  for (QuarantineItem* i : List(again)) {
    ASSERT_EQ(0, QuarantineItemGetInfo(i, &info));
    // Skips the empty file, which was never given versions, a result or a name.
    if (info.dataSize == 0) continue;
    EXPECT_EQ("1.2.3", N(info.engineVersion));
    EXPECT_EQ("4.0.0789", N(info.datVersion));
    EXPECT_EQ(2, info.result) << "5 reads back as 2";
    EXPECT_EQ("Test.Big", Detection(i));
  }
  QuarantineDestroy(again);

  events_.clear();
  EXPECT_EQ(0, QuarantineRemoveItem(store_, a));
  ASSERT_EQ(1u, events_.size());
  EXPECT_EQ(kQuarantineItemRemoved, events_[0].event);
  EXPECT_EQ(-1, QuarantineRemoveItem(store_, a)) << "no longer listed";
  EXPECT_EQ(1, QuarantineGetCount(store_));
  // The file that remains belongs to b; destroying the second store deleted nothing.
  EXPECT_EQ(1u, Names(FolderHost()).size());
  EXPECT_EQ("Test.Big", Detection(a)) << "still readable through the caller's reference";
  QuarantineItemRelease(a);
  QuarantineItemRelease(b);
}

TEST_F(Quarantine, FailedAddsLeaveNoItemAndNoFile) {
  const std::string body = Bytes(10000, 3);
  Put("\\Docs\\f.exe", body);
  store_ = Open();
  EXPECT_EQ(nullptr, QuarantineAddFile(store_, nullptr, u"x", 1));
  EXPECT_EQ(nullptr, QuarantineAddFile(store_, u"\\Docs\\missing.exe", u"x", 1));
  EXPECT_EQ(nullptr, QuarantineAddFile(store_, u"\\Docs", u"x", 1)) << "a folder";
  {
    // 20 bytes are left for the trailer, and even the smallest one takes 47.
    FileSizeLimit limit(body.size() + 20);  // the body fits, the trailer does not
    EXPECT_EQ(nullptr, QuarantineAddFile(store_, u"\\Docs\\f.exe", u"x", 1));
  }
  {
    // Half of the 10000 bytes can be written, so the copy fails before a trailer is due.
    FileSizeLimit limit(5000);  // the body does not fit
    EXPECT_EQ(nullptr, QuarantineAddFile(store_, u"\\Docs\\f.exe", u"x", 1));
  }
  EXPECT_EQ(0, QuarantineGetCount(store_));
  EXPECT_TRUE(Names(FolderHost()).empty());
  EXPECT_TRUE(events_.empty());
  QuarantineStore* unopened = nullptr;
  ASSERT_EQ(0, QuarantineCreate(&unopened));
  EXPECT_EQ(nullptr, QuarantineAddFile(unopened, u"\\Docs\\f.exe", u"x", 1)) << "no folder yet";
  EXPECT_EQ(-1, QuarantineOpen(store_, folder_)) << "a second open";
  QuarantineDestroy(unopened);
  // The same file can still be added, so the failures above left nothing in the way, and the
  // refused second open did not disturb the store.
  QuarantineItem* ok = QuarantineAddFile(store_, u"\\Docs\\f.exe", u"x", 1);
  EXPECT_NE(nullptr, ok);
  QuarantineItemRelease(ok);
}

TEST_F(Quarantine, AttributesComeBackLimitedToTheFileKind) {
  Put("\\Docs\\ro.exe", "read-only and hidden");
  ASSERT_TRUE(SetFileAttributesW(u"\\Docs\\ro.exe", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
  store_ = Open();
  QuarantineItem* item = QuarantineAddFile(store_, u"\\Docs\\ro.exe", u"x", 1);
  ASSERT_NE(nullptr, item);
  // Restores to a different path, so the attributes must come from the item and not from the
  // original, which still exists.
  ASSERT_EQ(0, QuarantineItemRestore(item, u"\\Docs\\back.exe", 0, nullptr));
  EXPECT_EQ((DWORD)(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN), GetFileAttributesW(u"\\Docs\\back.exe"));
  EXPECT_EQ("read-only and hidden", ReadHostFile("\\Docs\\back.exe"));
  EXPECT_EQ(0, QuarantineRemoveItem(store_, item));
  QuarantineItemRelease(item);

  // Whatever the trailer claims, only read-only, hidden, system and archive are applied.
  qlayout::Item crafted;
  crafted.body = "b";
  crafted.originalPath = "\\Docs\\all.bin";
  // Each bit is set, so the exact comparison below fails if even one attribute beyond the four
  // gets through.
  crafted.attributes = 0xFFFFFFFF;
  PutItem("QX.TMP", crafted);
  QuarantineStore* s = Open();
  // The item added earlier was removed along with its file, so only the crafted one is found.
  ASSERT_EQ(1, QuarantineGetCount(s));
  ASSERT_EQ(0, QuarantineItemRestore(List(s)[0], nullptr, 0, nullptr));
  EXPECT_EQ((DWORD)(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE),
            GetFileAttributesW(u"\\Docs\\all.bin"));
  QuarantineDestroy(s);
}

TEST_F(Quarantine, RestoreNeverLosesTheDestinationOrLeavesAPartialFile) {
  const std::string body = Bytes(9000, 11);
  Put("\\Docs\\v.exe", body);
  store_ = Open();
  QuarantineItem* item = QuarantineAddFile(store_, u"\\Docs\\v.exe", u"x", 1);
  ASSERT_NE(nullptr, item);
  Put("\\Docs\\mine.txt", "the user's own file");
  // Run after each failed restore. The folder holds v.exe and mine.txt, so a third name would be a
  // leftover, and the item must still have its trailer for a later try.
  auto untouched = [&](const char* what) {
    EXPECT_EQ("the user's own file", ReadHostFile("\\Docs\\mine.txt")) << what;
    EXPECT_EQ(2u, Names(HostPath("\\Docs")).size()) << what << ": no temporary file left";
    EXPECT_EQ(1, QuarantineHasTrailer(item)) << what;
  };

  EXPECT_EQ(kQuarantineRestoreExists, QuarantineItemRestore(item, u"\\Docs\\mine.txt", 0, nullptr));
  untouched("no overwrite");
  EXPECT_EQ(kQuarantineRestoreCannotWrite, QuarantineItemRestore(item, u"\\Nowhere\\v.exe", 1, nullptr));
  untouched("missing folder");
  // Overwriting is allowed here, so it is the form of the path that is refused: relative, with dot
  // parts, with a doubled or forward slash, or with no file name.
  for (const char16_t* bad : {u"Docs\\v.exe", u"\\Docs\\..\\v.exe", u"\\Docs\\.\\v.exe", u"\\Docs\\\\v.exe", u"\\Docs/v.exe", u"\\"})
    EXPECT_EQ(-1, QuarantineItemRestore(item, bad, 1, nullptr)) << Dev(bad);
  untouched("refused paths");
  {
    // A share mode of 0 keeps others from opening, replacing or deleting the file while the handle
    // is open. It stays open for the whole call, so waiting does not help the restore.
    HANDLE held = CreateFileW(u"\\Docs\\mine.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, held);
    EXPECT_EQ(-1, QuarantineItemRestore(item, u"\\Docs\\mine.txt", 1, nullptr));
    CloseHandle(held);
  }
  untouched("destination held open");
  {
    // The body has 9000 bytes, so the write fails partway, and the old destination must still be
    // whole after that.
    FileSizeLimit limit(4000);
    EXPECT_EQ(-1, QuarantineItemRestore(item, u"\\Docs\\mine.txt", 1, nullptr));
  }
  untouched("copy cut short");

  // With overwriting allowed, a read-only destination is replaced too.
  ASSERT_TRUE(SetFileAttributesW(u"\\Docs\\mine.txt", FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(0, QuarantineItemRestore(item, u"\\Docs\\mine.txt", 1, u"\\Temp\\ignored.tmp"));
  EXPECT_EQ(body, ReadHostFile("\\Docs\\mine.txt"));
  EXPECT_EQ(2u, Names(HostPath("\\Docs")).size());

  // A reader holding the destination only for a moment (a scanner) does not fail the restore.
  Put("\\Docs\\mine.txt", "the user's own file");
  HANDLE held = CreateFileW(u"\\Docs\\mine.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, held);
  std::thread release([&] {
    // The restore starts while the handle is still open, so it can only succeed by trying for
    // longer than these 150 ms.
    Sleep(150);
    CloseHandle(held);
  });
  // EXPECT and not ASSERT: leaving the test here with the thread not joined would end the process.
  EXPECT_EQ(0, QuarantineItemRestore(item, u"\\Docs\\mine.txt", 1, nullptr));
  release.join();
  EXPECT_EQ(body, ReadHostFile("\\Docs\\mine.txt"));
  EXPECT_EQ(2u, Names(HostPath("\\Docs")).size());
  QuarantineItemRelease(item);
}

TEST_F(Quarantine, AnOverLongPathIsKeptButOnlyRestoredWhereTheUserChooses) {
  std::string part;
  for (int i = 0; i < 100; ++i) part += "\xC3\xA9";  // 100 characters, 200 bytes
  // The folder takes 206 bytes and the backslash and "a" two more. 51 bytes then remain up to 259,
  // and as each character takes two, 25 of them fit and the cut falls at 258.
  std::string dir = "\\Docs\\" + part, path = dir + "\\a" + part;  // byte 259 is inside a character
  ASSERT_EQ(0, api_.CmnDirCreate(W(dir).c_str()));
  Put(path, "long");
  store_ = Open();
  QuarantineItem* item = QuarantineAddFile(store_, W(path).c_str(), u"x", 1);
  ASSERT_NE(nullptr, item);
  QuarantineItemInfo info;
  ASSERT_EQ(0, QuarantineItemGetInfo(item, &info));
  EXPECT_EQ(1, info.pathCut);
  qlayout::Item it;
  std::string why;
  ASSERT_TRUE(qlayout::Parse(ItemFileOf(item), &it, &why)) << why;
  EXPECT_EQ(path.substr(0, 258), it.originalPath) << "cut before the character that did not fit";
  // Revision 2 is how the file itself records that its path was cut.
  EXPECT_EQ(2, it.revision);
  // Refused even with overwriting allowed, because the stored path is only the beginning of the
  // real one and would name another file.
  EXPECT_EQ(-1, QuarantineItemRestore(item, nullptr, 1, nullptr));
  EXPECT_EQ(0, QuarantineItemRestore(item, u"\\Docs\\chosen.bin", 0, nullptr));
  EXPECT_EQ("long", ReadHostFile("\\Docs\\chosen.bin"));
  QuarantineItemRelease(item);
  QuarantineStore* again = Open();
  ASSERT_EQ(1, QuarantineGetCount(again));
  EXPECT_EQ(-1, QuarantineItemRestore(List(again)[0], nullptr, 1, nullptr)) << "the mark survives a reload";
  QuarantineDestroy(again);
}

TEST_F(Quarantine, LoadListsItemFilesNewestFirstAndLeavesOtherFiles) {
  auto item = [](uint32_t year, uint32_t day, uint32_t hour, const char* name) {
    qlayout::Item i;
    i.body = name;
    i.originalPath = std::string("\\Docs\\") + name;
    i.detectionName = name;
    // Packed as in the trailer, with the month fixed to January. The hour goes into the top byte
    // of the time.
    i.date = (year << 16) | (1 << 8) | day;
    i.time = hour << 24;
    return i;
  };
  // "middle" and "oldest" share a date and differ only in the hour, so the time has to be compared
  // as well. The file names follow a different order from the dates.
  PutItem("QA.TMP", item(2006, 5, 1, "middle"));
  PutItem("QB.TMP", item(2007, 1, 0, "newest"));
  PutItem("QC.TMP", item(2006, 5, 0, "oldest"));
  qlayout::Item old = item(2005, 1, 0, "revision0");
  old.revision = 0;
  PutItem("QD.TMP", old);
  // Its last two bytes, "re", read as a trailer length of 0x6572, or 25970, which is far past the
  // file.
  Put(Dev(folder_) + "\\notes.txt", "not an item file, long enough to hold a trailer of 47 bytes or more");
  // Dated 2008, it would come first in the list if it were accepted.
  std::string damaged = qlayout::Build(item(2008, 1, 0, "damaged"));
  damaged[damaged.size() - 1] = 0x7F;  // length past the file
  Put(Dev(folder_) + "\\QE.TMP", damaged);
  api_.CmnDirCreate((std::u16string(folder_) + u"\\sub").c_str());

  store_ = Open();
  std::vector<std::string> order;
  for (QuarantineItem* i : List(store_)) order.push_back(Detection(i));
  EXPECT_EQ((std::vector<std::string>{"newest", "middle", "oldest", "revision0"}), order);
  // Filled beforehand, so that an empty result shows the getter wrote to it.
  WCHAR extra[8] = u"unset";
  EXPECT_EQ(0, QuarantineItemGetExtra1(List(store_)[3], extra, 8));
  EXPECT_EQ(0, extra[0]);
  // Four items, the notes, the damaged file and the subfolder make seven; the last three must
  // outlive the removal of all items.
  EXPECT_EQ(7u, Names(FolderHost()).size()) << "nothing deleted";
  EXPECT_EQ(0, QuarantineRemoveAll(store_));
  EXPECT_EQ(3u, Names(FolderHost()).size()) << "only the item files went";
}

TEST_F(Quarantine, AFolderThatCannotBeListedIsTriedAgain) {
  // A plain file takes the folder's name, so listing it fails. Opening the store still succeeds,
  // and the count is simply 0.
  Put(Dev(folder_), "a file where the folder should be");
  store_ = Open();
  EXPECT_EQ(0, QuarantineGetCount(store_));
  ASSERT_EQ(0, remove(FolderHost().c_str()));
  qlayout::Item i;
  i.body = "x";
  i.originalPath = "\\Docs\\x";
  i.detectionName = "later";
  // Creates the real folder, now that the plain file is gone, and puts one item into it.
  PutItem("Q0001.TMP", i);
  ASSERT_EQ(1, QuarantineGetCount(store_)) << "the items appear once the folder can be listed";
  EXPECT_EQ(1, QuarantineGetCount(store_)) << "and are loaded once";
  // A value other than 0 ends the enumeration and is handed back to the caller.
  EXPECT_EQ(7, QuarantineEnumerate(store_, [](QuarantineItem*, void*) { return 7; }, nullptr)) << "the visitor's stop value";
  EXPECT_EQ(-1, QuarantineEnumerate(nullptr, [](QuarantineItem*, void*) { return 0; }, nullptr));
}

TEST_F(Quarantine, ItemsWhoseFileCannotBeDeletedStayListed) {
  Put("\\Docs\\a.exe", "a");
  Put("\\Docs\\b.exe", "b");
  store_ = Open();
  QuarantineItem* a = QuarantineAddFile(store_, u"\\Docs\\a.exe", u"a", 1);
  QuarantineItem* b = QuarantineAddFile(store_, u"\\Docs\\b.exe", u"b", 1);
  ASSERT_TRUE(a && b);
  QuarantineItemInfo info;
  ASSERT_EQ(0, QuarantineItemGetInfo(a, &info));
  // Others may still read the file, but without FILE_SHARE_DELETE it cannot be deleted while this
  // handle is open.
  HANDLE held = CreateFileW(info.itemFilePath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, held);
  EXPECT_EQ(-1, QuarantineRemoveItem(store_, a));
  EXPECT_EQ(2, QuarantineGetCount(store_));
  events_.clear();
  // Returns 0 although one item stays. Callers learn of it from the events: first that all are
  // removed, then an add for the item that is still there, so a view that clears itself ends up
  // right.
  EXPECT_EQ(0, QuarantineRemoveAll(store_));
  ASSERT_EQ(2u, events_.size());
  EXPECT_EQ(kQuarantineAllRemoved, events_[0].event);
  EXPECT_EQ(kQuarantineItemAdded, events_[1].event);
  EXPECT_EQ(a, events_[1].item);
  ASSERT_EQ(1, QuarantineGetCount(store_));
  EXPECT_EQ(a, List(store_)[0]);
  EXPECT_EQ("b", Detection(b)) << "the caller's reference outlives the removal";
  CloseHandle(held);
  // The failed attempts left the item usable, so it can be removed once the handle is closed.
  EXPECT_EQ(0, QuarantineRemoveItem(store_, a));
  EXPECT_TRUE(Names(FolderHost()).empty());
  QuarantineItemRelease(a);
  QuarantineItemRelease(b);
}

TEST_F(Quarantine, FieldChangesRewriteTheTrailerAndSayWhatChanged) {
  Put("\\Docs\\c.exe", "content");
  store_ = Open();
  QuarantineItem* item = QuarantineAddFile(store_, u"\\Docs\\c.exe", u"Old", 1);
  ASSERT_NE(nullptr, item);
  events_.clear();
  // Makes the trailer long, so that the later change to "short" has to shrink the file.
  EXPECT_EQ(0, QuarantineItemSetExtra1(item, std::u16string(200, u'x').c_str()));
  EXPECT_EQ(0, QuarantineItemSetExtra2(item, u"second"));
  EXPECT_EQ(0, QuarantineItemSetValue(item, 0x1234));
  EXPECT_TRUE(events_.empty()) << "extra fields make no event";
  EXPECT_EQ(0, QuarantineItemSetDetectionName(item, u"New"));
  EXPECT_EQ(0, QuarantineItemSetStatus(item, kQuarantineStatusClean));
  EXPECT_EQ(0, QuarantineItemSetExtra1(item, u"short"));  // a shorter trailer leaves nothing behind
  // Six setters ran, but only the detection name and the status raise an event.
  ASSERT_EQ(2u, events_.size());
  EXPECT_EQ(kQuarantineMaskDetectionName, events_[0].mask);
  // A changed status is reported under the mask for the result; there is no separate one here.
  EXPECT_EQ(kQuarantineMaskResult, events_[1].mask);
  qlayout::Item it;
  std::string why;
  // The parser wants body and trailer to fill the file exactly, so bytes left from the longer
  // trailer would make it fail.
  ASSERT_TRUE(qlayout::Parse(ItemFileOf(item), &it, &why)) << why;
  EXPECT_EQ("content", it.body);
  EXPECT_EQ("New", it.detectionName);
  EXPECT_EQ("short", it.extra1);
  EXPECT_EQ("second", it.extra2);
  EXPECT_EQ(0x1234, it.extraValue);
  EXPECT_EQ(2, it.status);
  EXPECT_EQ(kQuarantineNullItem, QuarantineItemSetResult(nullptr, 1));
  EXPECT_EQ(kQuarantineNullItem, QuarantineItemRestore(nullptr, nullptr, 0, nullptr));
  QuarantineItemRelease(item);
}

// Runs inside QuarantineAddFile, with the store itself as its user value, so the store must allow
// calls back into it while it reports an event.
void RemoveOnAdd(int event, QuarantineItem* item, int, void* user) {
  if (event == kQuarantineItemAdded) QuarantineRemoveItem(static_cast<QuarantineStore*>(user), item);
}

TEST_F(Quarantine, HeldItemsSurviveRemovalAndTheStore) {
  Put("\\Docs\\p.exe", "purged");
  store_ = Open();
  // A call-back that removes the item just added (a size-limit purge) makes the add fail:
  // no copy exists, so the caller must not treat the file as quarantined.
  ASSERT_EQ(0, QuarantineSetCallback(store_, RemoveOnAdd, store_));
  EXPECT_EQ(nullptr, QuarantineAddFile(store_, u"\\Docs\\p.exe", u"x", 1));
  EXPECT_EQ(0, QuarantineGetCount(store_));
  EXPECT_TRUE(Names(FolderHost()).empty());
  // The recorder has to be back before the next add, or that item would be removed at once as
  // well.
  ASSERT_EQ(0, QuarantineSetCallback(store_, Record, &events_));

  QuarantineItem* item = QuarantineAddFile(store_, u"\\Docs\\p.exe", u"kept", 1);
  ASSERT_NE(nullptr, item);
  QuarantineDestroy(store_);
  // Keeps TearDown from destroying the store a second time.
  store_ = nullptr;
  EXPECT_EQ("kept", Detection(item)) << "the caller's reference outlives the store";
  // The setter rewrites the trailer, so the item has to know its own file without the store.
  EXPECT_EQ(0, QuarantineItemSetResult(item, 5)) << "its file is still there";
  EXPECT_EQ(0, QuarantineItemRestore(item, u"\\Docs\\again.exe", 0, nullptr));
  QuarantineItemRelease(item);

  // Setters on one thread while another lists and finally removes.
  store_ = Open();
  ASSERT_EQ(1, QuarantineGetCount(store_));
  QuarantineItem* shared = List(store_)[0];
  // List only borrows the item. Without this reference the removal below could free it before its
  // last use.
  QuarantineItemAddRef(shared);
  std::thread setter([&] {
    // Goes through the status values 0, 1 and 2, rewriting the trailer while the loop below reads
    // the same item.
    for (int i = 0; i < 40; ++i) QuarantineItemSetStatus(shared, i % 3);
  });
  for (int i = 0; i < 40; ++i) {
    QuarantineItemInfo info;
    QuarantineItemGetInfo(shared, &info);
    QuarantineGetCount(store_);
  }
  // Joined before the removal, so each setter call has run while the file still existed.
  setter.join();
  EXPECT_EQ(0, QuarantineRemoveItem(store_, shared));
  // The item object is still valid through the reference, but with its file deleted there is no
  // trailer left to rewrite.
  EXPECT_EQ(-1, QuarantineItemSetStatus(shared, 1)) << "its file is gone";
  QuarantineItemRelease(shared);
}

}  // namespace
