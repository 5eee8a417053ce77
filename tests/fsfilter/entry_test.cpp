// The filter's entry points called in this process over an in-memory next layer, with a
// fake engine loaded under the engine libraries' names: the file stream a scan object
// hands out, the filter statuses of a failed engine, null detection texts, the disk-name
// prefix, and allocations that fail.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <map>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "event_ring.h"
#include "fake_engine.h"
#include "fsfilter_install.h"
#include "fsfilter_limits.h"
#include "include/oqnzfsd.h"
#include "qnzplat/devtool.h"
#include "qnzplat/fsd.h"
#include "qnzplat/platform.h"
#include "support/byte_order.h"

// Allocations: the filter allocates with the nothrow forms only; this thread can make the
// next such allocation fail.
namespace {
// Set to 1, it fails one nothrow allocation on this thread and clears itself; allocations on other
// threads and through the throwing forms are unaffected.
thread_local int tFailNothrow = 0;
// Out of line, so the compiler does not pair it with the replaced operator new.
__attribute__((noinline)) void Release(void* p) { free(p); }
}  // namespace
void* operator new(size_t n) {
  // malloc(0) may return null, so a request for 0 bytes asks for 1; null then means only that
  // memory ran out.
  void* p = malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  return p;
}
void* operator new[](size_t n) { return operator new(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  if (tFailNothrow) {
    // Disarmed before answering, so that just this allocation fails and the caller's clean-up can
    // allocate again. The array form comes through here too.
    tFailNothrow = 0;
    return nullptr;
  }
  return malloc(n ? n : 1);
}
void* operator new[](size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
// Both families of operator new take their memory from malloc, so each form of delete has to end
// in free; leaving one out would pair malloc with the library's own delete.
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, size_t) noexcept { Release(p); }
void operator delete[](void* p, size_t) noexcept { Release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Release(p); }

namespace {

using namespace std::chrono_literals;

// --- the next layer: files in memory, keyed by their upper-case path ---

struct MemFile {
  std::string bytes;
  DWORD attributes = FILE_ATTRIBUTE_NORMAL;
};
struct MemHandle {
  std::u16string key;
  uint64_t position = 0;
  DWORD access = 0;
};
struct MemFs {
  std::map<std::u16string, MemFile> files;
  // Opens minus closes. A test that expects 0 proves that each handle opened here was given back;
  // searches works the same way.
  int handles = 0;
  int searches = 0;
  // While set, MemCreateFile fails with a sharing violation, even for files that exist.
  bool refuseOpens = false;
} gFs;

std::u16string Key(LPCWSTR path) {
  std::u16string k;
  // Folds only a to z, by subtracting 32, so "\f.txt" and "\F.TXT" find the same file. A null path
  // gives an empty key.
  for (const WCHAR* p = path; p && *p; ++p) k += (*p >= u'a' && *p <= u'z') ? (WCHAR)(*p - 32) : *p;
  return k;
}
MemHandle* H(PFILE f) { return reinterpret_cast<MemHandle*>(f); }

HANDLE MemCreateFile(PVOLUME, HANDLE, LPCWSTR path, DWORD access, DWORD, LPSECURITY_ATTRIBUTES, DWORD disposition,
                     DWORD, HANDLE) {
  const std::u16string k = Key(path);
  auto it = gFs.files.find(k);
  // The refusal is tested before anything is created or cleared, so a refused open leaves the
  // files as they were.
  if (gFs.refuseOpens) {
    SetLastError(ERROR_SHARING_VIOLATION);
    return INVALID_HANDLE_VALUE;
  }
  if (it == gFs.files.end() && disposition == OPEN_EXISTING) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  if (disposition == CREATE_ALWAYS) gFs.files[k].bytes.clear();
  // Indexing the map creates an empty file when there is none; an existing one keeps its bytes
  // unless CREATE_ALWAYS cleared them just above.
  gFs.files[k];
  ++gFs.handles;
  SetLastError(0);
  return reinterpret_cast<HANDLE>(new MemHandle{k, 0, access});
}
BOOL MemCloseFile(PFILE f) {
  delete H(f);
  --gFs.handles;
  return TRUE;
}
BOOL MemReadFile(PFILE f, LPVOID buffer, DWORD n, LPDWORD got, LPOVERLAPPED) {
  if (!(H(f)->access & (GENERIC_READ | GENERIC_ALL))) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  const std::string& b = gFs.files[H(f)->key].bytes;
  // A position past the end is pulled back to the end, so the read succeeds with 0 bytes, which is
  // how a caller sees the end of the file.
  const uint64_t at = H(f)->position < b.size() ? H(f)->position : b.size();
  const DWORD take = (DWORD)std::min<uint64_t>(n, b.size() - at);
  if (take) memcpy(buffer, b.data() + at, take);
  H(f)->position = at + take;
  *got = take;
  return TRUE;
}
BOOL MemWriteFile(PFILE f, LPCVOID data, DWORD n, LPDWORD put, LPOVERLAPPED) {
  if (!(H(f)->access & (GENERIC_WRITE | GENERIC_ALL))) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  std::string& b = gFs.files[H(f)->key].bytes;
  // Grows only, with zeros in any gap, and never shortens: "AB" written at 0 over "0123456789"
  // leaves "AB23456789".
  if (b.size() < H(f)->position + n) b.resize(H(f)->position + n);
  memcpy(&b[H(f)->position], data, n);
  H(f)->position += n;
  *put = n;
  return TRUE;
}
DWORD MemSetFilePointer(PFILE f, LONG distance, PLONG high, DWORD method) {
  // With a high part the two halves form one signed 64-bit distance: high -1 and distance -2 give
  // -2. Without it, distance is sign-extended by itself.
  const int64_t move = high ? (int64_t)(((uint64_t)(uint32_t)*high << 32) | (uint32_t)distance) : distance;
  const int64_t base = method == FILE_CURRENT ? (int64_t)H(f)->position
                       : method == FILE_END   ? (int64_t)gFs.files[H(f)->key].bytes.size()
                                              : 0;
  if (base + move < 0) {
    SetLastError(ERROR_NEGATIVE_SEEK);
    return INVALID_SET_FILE_POINTER;
  }
  H(f)->position = (uint64_t)(base + move);
  if (high) *high = (LONG)(H(f)->position >> 32);
  // A valid position can have low 32 bits equal to INVALID_SET_FILE_POINTER, so a last error of 0
  // is what marks success.
  SetLastError(0);
  return (DWORD)H(f)->position;
}
BOOL MemSetEndOfFile(PFILE f) {
  // The handle's position becomes the size, so callers move the pointer first; a position past the
  // end extends the file with zeros.
  gFs.files[H(f)->key].bytes.resize(H(f)->position);
  return TRUE;
}
DWORD MemGetAttributes(PVOLUME, LPCWSTR path) {
  auto it = gFs.files.find(Key(path));
  if (it == gFs.files.end()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_FILE_ATTRIBUTES;
  }
  return it->second.attributes;
}
BOOL MemSetAttributes(PVOLUME, LPCWSTR path, DWORD attributes) {
  auto it = gFs.files.find(Key(path));
  if (it == gFs.files.end()) return FALSE;
  it->second.attributes = attributes;
  return TRUE;
}
HANDLE MemFindFirst(PVOLUME, HANDLE, LPCWSTR, LPWIN32_FIND_DATAW data) {
  memset(data, 0, sizeof *data);
  ++gFs.searches;
  // The pattern is ignored and the find data stays zeroed. The heap int only provides a distinct
  // non-null handle, which MemFindClose must free.
  return reinterpret_cast<HANDLE>(new int(0));
}
BOOL MemFindClose(PSEARCH s) {
  delete reinterpret_cast<int*>(s);
  --gFs.searches;
  return TRUE;
}

FSD_NEXT_LAYER MemLayer() {
  // Entries not assigned below stay null, so only the calls listed here can be made on this layer.
  FSD_NEXT_LAYER n{};
  n.CloseFile = MemCloseFile;
  n.CreateFileW = MemCreateFile;
  n.FindClose = MemFindClose;
  n.FindFirstFileW = MemFindFirst;
  n.GetFileAttributesW = MemGetAttributes;
  n.ReadFile = MemReadFile;
  n.SetEndOfFile = MemSetEndOfFile;
  n.SetFileAttributesW = MemSetAttributes;
  n.SetFilePointer = MemSetFilePointer;
  n.WriteFile = MemWriteFile;
  return n;
}

// --- the filter as the file-system manager sees it ---

struct Filter {
  PFN_FSD_HookVolume hook;
  PFN_FSD_UnhookVolume unhook;
  PFN_FSD_CreateFileW open;
  PFN_FSD_CloseFile close;
  PFN_FSD_FindFirstFileW findFirst;
  PFN_FSD_FindClose findClose;
};

class FilterEntry : public ::testing::Test {
 protected:
  // The order matters: the device is created and attached before libraries are installed on it,
  // the fake is loaded to obtain its control record, and the filter's exports are looked up last.
  // The helper process starts only after that, and no test runs until its event area reads as
  // active.
  static void SetUpTestSuite() {
    char dir[512];
    ASSERT_EQ(PlatDeviceCreateTemp("fsfilter-entry", nullptr, dir, sizeof dir), 0);
    dir_ = dir;
    ASSERT_EQ(PlatAttachDevice(dir), 0);
    // QNZ_OUT_DIR must be set and name the directory holding the built fake library, since its
    // value goes straight into a string.
    fake_ = std::string(getenv("QNZ_OUT_DIR")) + "/libfsf_fake_engine.so";
    MapEngine(fake_);
    HMODULE fake = LoadLibraryW(u"fsffake.dll");
    ASSERT_TRUE(fake);
    auto control = reinterpret_cast<PFN_FakeEngineControl>(GetProcAddressW(fake, FAKE_ENGINE_CONTROL_EXPORT));
    ASSERT_TRUE(control);
    c_ = control();
    HMODULE m = LoadLibraryW(OQNZFSD_LIBRARY_NAME);
    ASSERT_TRUE(m);
    f_.hook = reinterpret_cast<PFN_FSD_HookVolume>(GetProcAddressW(m, u"HookVolume"));
    f_.unhook = reinterpret_cast<PFN_FSD_UnhookVolume>(GetProcAddressW(m, u"UnhookVolume"));
    f_.open = reinterpret_cast<PFN_FSD_CreateFileW>(GetProcAddressW(m, u"CreateFileW"));
    f_.close = reinterpret_cast<PFN_FSD_CloseFile>(GetProcAddressW(m, u"CloseFile"));
    f_.findFirst = reinterpret_cast<PFN_FSD_FindFirstFileW>(GetProcAddressW(m, u"FindFirstFileW"));
    f_.findClose = reinterpret_cast<PFN_FSD_FindClose>(GetProcAddressW(m, u"FindClose"));
    ASSERT_TRUE(f_.hook && f_.unhook && f_.open && f_.close && f_.findFirst && f_.findClose);
    // Another process holds the event server, so this one's opens are scanned.
    const char* hold[] = {"hold", nullptr};
    holder_ = PlatDeviceSpawn(dir, "fsf_helper.exe", hold);
    ASSERT_GT(holder_, 0);
    // Starting the helper is asynchronous, so this polls up to 1000 times at 10 ms, about ten
    // seconds.
    for (int i = 0; i < 1000 && !Active(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(Active());
  }
  static void TearDownTestSuite() {
    // The helper loops forever and has to be killed. The test on holder_ matters because it starts
    // at -1, and kill with -1 would signal every process this user may signal.
    if (holder_ > 0) kill((pid_t)holder_, SIGKILL), PlatDeviceWait(holder_, 5000, nullptr);
    PlatDeviceStopAll(dir_.c_str());
  }
  // Every test starts from a wiped control record, which also drops an onScan hook pointing at a
  // body on an earlier test's stack. The files are rebuilt before the volume is hooked, and the
  // ring is emptied last so that records counted later belong to this test.
  void SetUp() override {
    *c_ = FakeEngineControl{};
    c_->scanResult = KRT_RESULT_CLEAN;
    gFs = MemFs{};
    gFs.files[u"\\F.TXT"].bytes = "0123456789";
    next_ = MemLayer();
    // The number is raised first, so each hook gets a volume value that no earlier test used.
    volume_ = f_.hook((HVOL)(uintptr_t)++volumes_, &next_);
    ASSERT_TRUE(volume_);
    Drain();
  }
  void TearDown() override {
    f_.unhook(volume_);
    // Puts the fake adapter back even when a failed ASSERT left a test before its own call to do
    // so.
    MapEngine(fake_);
  }

  // Three names always get the fake; only QNVSeng.dll follows the argument, so a test can break
  // the adapter while the other libraries still load.
  static void MapEngine(const std::string& adapter) {
    const char* names[] = {"OQNZCommon.dll", "fsdmgr.dll", "fsffake.dll"};
    for (const char* name : names) ASSERT_EQ(PlatDeviceInstall(dir_.c_str(), fake_.c_str(), name), 0) << name;
    ASSERT_EQ(PlatDeviceInstall(dir_.c_str(), adapter.c_str(), "QNVSeng.dll"), 0);
  }

  static bool Active() {
    HANDLE m = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0, FSF_AREA_NAME);
    if (!m) return false;
    auto* p = static_cast<uint8_t*>(MapViewOfFile(m, FILE_MAP_READ, 0, 0, fsf::kAreaHeaderBytes));
    // The area counts as active when its first byte is 1. A mapping that exists but cannot be
    // viewed counts as inactive.
    const bool on = p && p[0] == 1;
    if (p) UnmapViewOfFile(p);
    CloseHandle(m);
    return on;
  }

  // Every record waiting in the ring, taken out.
  static std::vector<OnAccessEventRecord> Drain() {
    std::vector<OnAccessEventRecord> out;
    unsigned dropped = 0, slots = 0;
    // Peeking collects the records to return and the slot count, which is needed below to work out
    // how many bytes to map.
    fsf::PeekEvents(&out, &dropped, &slots);
    HANDLE mutex = CreateMutexW(nullptr, FALSE, FSF_AREA_MUTEX_NAME);
    HANDLE m = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0, FSF_AREA_NAME);
    // The ring is shared with the helper process, so records are popped only while its mutex is
    // held. If the wait fails, the collected records are still returned but stay in the ring.
    if (m && mutex && WaitForSingleObject(mutex, 5000) == WAIT_OBJECT_0) {
      const uint64_t bytes = fsf::AreaBytes(slots);
      if (auto* p = static_cast<uint8_t*>(MapViewOfFile(m, FILE_MAP_ALL_ACCESS, 0, 0, (DWORD)bytes))) {
        uint8_t r[fsf::kRecordBytes];
        // The popped bytes are dropped, as out already holds the records; the loop only empties
        // the ring.
        while (fsf::RingPop(fsf::AreaView{p, bytes, slots}, r)) {
        }
        UnmapViewOfFile(p);
      }
      ReleaseMutex(mutex);
    }
    if (m) CloseHandle(m);
    if (mutex) CloseHandle(mutex);
    return out;
  }

  // Opens for reading as a program would: the handle, or INVALID_HANDLE_VALUE with the error.
  HANDLE OpenRead(const char16_t* path, DWORD* error = nullptr) {
    HANDLE h = f_.open(volume_, nullptr, path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    // The error is read straight after the open, before another call can replace it.
    if (error) *error = h == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    return h;
  }
  // 0 when the open was let through (the handle is closed again), else its error.
  DWORD OpenAndClose(const char16_t* path) {
    DWORD error = 0;
    HANDLE h = OpenRead(path, &error);
    if (h != INVALID_HANDLE_VALUE) f_.close(reinterpret_cast<PFILE>(h));
    return error;
  }

  static std::string dir_, fake_;
  // The record lives inside the fake library, so what a test writes here steers the engine calls
  // the filter makes, and the counters can be read back directly.
  static FakeEngineControl* c_;
  static Filter f_;
  static long holder_;
  static int volumes_;
  FSD_NEXT_LAYER next_{};
  PVOLUME volume_ = 0;
};

std::string FilterEntry::dir_, FilterEntry::fake_;
FakeEngineControl* FilterEntry::c_ = nullptr;
Filter FilterEntry::f_{};
long FilterEntry::holder_ = -1;
int FilterEntry::volumes_ = 0;

// A status payload begins with two little-endian 32-bit numbers: the status at byte 0 and its
// value at byte 4.
uint32_t Status(const OnAccessEventRecord& r) { return LoadLe32(r.payload); }
uint32_t StatusValue(const OnAccessEventRecord& r) { return LoadLe32(r.payload + 4); }

// Runs `body` with the scan object of the next scan.
template <typename F>
void OnNextScan(FakeEngineControl* c, F* body) {
  // Only the address is stored, so body must outlive each open that may scan. The lambda captures
  // nothing, which lets it become a plain function pointer, and it recovers the type from F. The
  // hook stays set until onScan is cleared or the record is reset.
  c->onScanUser = body;
  c->onScan = [](void* user, ScanObjectOps* object) {
    (*static_cast<F*>(user))(object);
  };
}

TEST_F(FilterEntry, StreamReadsSeeksAndKeepsItsFlags) {
  bool ran = false;
  auto body = [&](ScanObjectOps* object) {
    ran = true;
    FsdStreamOps* s = static_cast<FsdStreamOps*>(object->OpenStream(object, 0));
    ASSERT_TRUE(s);
    char buf[16] = {0};
    EXPECT_EQ(s->Read(s, buf, 4), 4u);
    EXPECT_EQ(std::string(buf, 4), "0123");
    EXPECT_EQ(s->Tell(s), 4);
    // Two back from the end of ten bytes is position 8, so the next read gets "89" although it
    // asks for 16.
    EXPECT_EQ(s->Seek(s, -2, FSD_SEEK_END), 0);
    EXPECT_EQ(s->Read(s, buf, sizeof buf), 2u);
    EXPECT_EQ(std::string(buf, 2), "89");
    // A short read does not set the end flag; only the following read, which gets nothing, does.
    EXPECT_EQ(s->IsEof(s), 0);
    EXPECT_EQ(s->Read(s, buf, sizeof buf), 0u);
    EXPECT_EQ(s->IsEof(s), 1);
    EXPECT_EQ(s->Seek(s, 1, 0), 0);
    EXPECT_EQ(s->IsEof(s), 0) << "a move clears the end";
    EXPECT_EQ(s->Read(s, buf, 2), 2u);
    EXPECT_EQ(std::string(buf, 2), "12");
    // Reading "12" from position 1 left the stream at 3, and 3 more makes 6.
    EXPECT_EQ(s->Seek(s, 3, FSD_SEEK_CURRENT), 0);
    EXPECT_EQ(s->Tell(s), 6);
    EXPECT_EQ(s->HasError(s), 0);
    // A read stream refuses writes; the error sticks until the stream is closed.
    EXPECT_EQ(s->Write(s, "x", 1), 0u);
    EXPECT_EQ(s->HasError(s), 1);
    // With the error set, even a move to the start is refused, while Sync with 0 still answers 0.
    EXPECT_EQ(s->Seek(s, 0, 0), -1);
    EXPECT_EQ(s->Sync(s, 0), 0);
    EXPECT_EQ(s->Sync(s, 1), 2);
    s->Close(s);
    EXPECT_EQ(s->HasError(s), 0);
    EXPECT_EQ(gFs.handles, 0) << "the scan runs before the program's own open";
    EXPECT_EQ(s->Sync(s, 0), 2) << "nothing below a closed stream";
    EXPECT_EQ(s->Read(s, buf, 1), 0u);
    EXPECT_EQ(s->HasError(s), 1);
    // Reopening makes the closed stream usable again, from position 0, so the read gives "012".
    EXPECT_EQ(s->Reopen(s, 0), 0);
    EXPECT_EQ(s->Read(s, buf, 3), 3u);
    EXPECT_EQ(std::string(buf, 3), "012");
    s->Destroy(s);
  };
  OnNextScan(c_, &body);
  EXPECT_EQ(OpenAndClose(u"\\f.txt"), 0u);
  EXPECT_TRUE(ran);
  EXPECT_EQ(gFs.handles, 0);
  // The refused write must not have reached the layer below.
  EXPECT_EQ(gFs.files[u"\\F.TXT"].bytes, "0123456789");
}

TEST_F(FilterEntry, WritingStreamLiftsProtectionBitsUntilClosedAndTheChangeIsScannedAgain) {
  const DWORD original = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
  gFs.files[u"\\F.TXT"].attributes = original;
  auto body = [&](ScanObjectOps* object) {
    FsdStreamOps* s = static_cast<FsdStreamOps*>(object->OpenStream(object, FSD_STREAM_READ_WRITE));
    ASSERT_TRUE(s);
    // The read-only and system bits are lifted while the stream can write; the archive bit stays.
    EXPECT_EQ(gFs.files[u"\\F.TXT"].attributes, (DWORD)FILE_ATTRIBUTE_ARCHIVE);
    EXPECT_EQ(s->Write(s, "AB", 2), 2u);
    EXPECT_EQ(s->SetSize(s, 3), 0);
    // Writing "AB" gives "AB23456789", and cutting that to 3 bytes leaves "AB2".
    EXPECT_EQ(gFs.files[u"\\F.TXT"].bytes, "AB2");
    EXPECT_EQ(s->SetSize(s, -1), -1);
    EXPECT_EQ(s->HasError(s), 1);
    // Reopening closes first, which puts the attributes back; a read open lifts nothing.
    EXPECT_EQ(s->Reopen(s, 0), 0);
    EXPECT_EQ(gFs.files[u"\\F.TXT"].attributes, original);
    char buf[8];
    EXPECT_EQ(s->Read(s, buf, sizeof buf), 3u);
    // Opened for writing once more so that Destroy, and not only Reopen, is seen to restore the
    // attributes.
    EXPECT_EQ(s->Reopen(s, FSD_STREAM_WRITE), 0);
    EXPECT_EQ(gFs.files[u"\\F.TXT"].attributes, (DWORD)FILE_ATTRIBUTE_ARCHIVE);
    s->Destroy(s);
    EXPECT_EQ(gFs.files[u"\\F.TXT"].attributes, original);
    // A write open that fails puts the attributes back at once.
    gFs.refuseOpens = true;
    EXPECT_EQ(object->OpenStream(object, FSD_STREAM_WRITE), nullptr);
    // Must be cleared before the body returns, as the program's own open follows the scan and
    // would be refused too.
    gFs.refuseOpens = false;
    EXPECT_EQ(gFs.files[u"\\F.TXT"].attributes, original);
  };
  OnNextScan(c_, &body);
  EXPECT_EQ(OpenAndClose(u"\\f.txt"), 0u);
  // Without the hook the second scan leaves the file alone, so its verdict can be kept. The first
  // open scans and changes the file, the second scans again, and the third is answered without a
  // scan: 2 in all.
  c_->onScan = nullptr;
  // The engine changed the file during its scan: that verdict is not kept.
  EXPECT_EQ(OpenAndClose(u"\\f.txt"), 0u);
  EXPECT_EQ(c_->scans, 2);
  EXPECT_EQ(OpenAndClose(u"\\f.txt"), 0u);
  EXPECT_EQ(c_->scans, 2) << "an unchanged clean file is asked about once";
  gFs.files.erase(u"\\F.TXT");
  EXPECT_EQ(gFs.handles, 0);
}

TEST_F(FilterEntry, AFailingEngineReportsItsStatusAndLetsTheFileThrough) {
  struct Case {
    const char* what;
    void (*arrange)(FakeEngineControl* c);
    bool adapterMissing;
    std::vector<uint32_t> statuses;
  } const cases[] = {
      {"libraries missing", [](FakeEngineControl*) {}, true, {ON_ACCESS_STATUS_NOT_LOADED}},
      {"initialisation fails", [](FakeEngineControl* c) { c->initResult = 1; }, false,
       {ON_ACCESS_STATUS_INIT_FAILED, ON_ACCESS_STATUS_SETUP_FAILED}},
      {"no session", [](FakeEngineControl* c) { c->openFails = 1; }, false, {ON_ACCESS_STATUS_SETUP_FAILED}},
      {"exception in the scan", [](FakeEngineControl* c) { c->throwInScan = 1; }, false,
       {ON_ACCESS_STATUS_EXCEPTION}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    *c_ = FakeEngineControl{};
    // Resetting the record zeroes its counters, so the counts checked below cover only this case's
    // two opens.
    c_->scanResult = KRT_RESULT_CLEAN;
    k.arrange(c_);
    if (k.adapterMissing) {
      // The adapter's name is pointed at a text file, which cannot load as a library; the other
      // names still lead to the fake.
      const std::string junk = dir_ + "/not-a-library.so";
      FILE* f = fopen(junk.c_str(), "w");
      ASSERT_TRUE(f);
      fputs("not a library\n", f);
      fclose(f);
      MapEngine(junk);
    }
    EXPECT_EQ(OpenAndClose(u"\\f.txt"), 0u);
    const auto records = Drain();
    // ASSERT, not EXPECT, because the loop below indexes statuses by the number of records.
    ASSERT_EQ(records.size(), k.statuses.size());
    for (size_t i = 0; i < records.size(); ++i) {
      EXPECT_EQ(records[i].kind, ON_ACCESS_KIND_STATUS);
      EXPECT_EQ(Status(records[i]), k.statuses[i]);
    }
    if (k.statuses[0] == ON_ACCESS_STATUS_EXCEPTION) {
      EXPECT_EQ(StatusValue(records[0]), fsf::kExceptionCode);
    }
    // Nothing was cached: the next open asks again and reports again.
    EXPECT_EQ(OpenAndClose(u"\\f.txt"), 0u);
    EXPECT_EQ(Drain().size(), k.statuses.size());
    EXPECT_EQ(c_->nullCloses, 0) << "a session that never opened is never closed";
    // In the "no session" case both opens start the common library and then get no session, so it
    // is ended twice. Where initialisation itself fails, or the adapter cannot load, it is never
    // ended; after the exception it stays started.
    EXPECT_EQ(c_->terms, k.statuses[0] == ON_ACCESS_STATUS_SETUP_FAILED ? 2 : 0)
        << "the common library is ended once for each time it started";
    MapEngine(fake_);
  }
}

TEST_F(FilterEntry, DetectionWithoutATextStillRefusesAndReports) {
  c_->detect = 1;
  c_->detectionText = nullptr;
  bool ran = false;
  auto body = [&](ScanObjectOps* object) {
    ran = true;
    // Index 0 is the file's name; index 1 has none. The calls with a null object must answer
    // failure instead of reading through it. All this runs before the fake reports its detection.
    EXPECT_EQ(object->GetName(object, 1), nullptr);
    EXPECT_EQ(object->GetName(nullptr, 0), nullptr);
    EXPECT_EQ(object->Delete(nullptr), -1);
    EXPECT_EQ(object->OpenStream(nullptr, 0), nullptr);
  };
  OnNextScan(c_, &body);
  EXPECT_EQ(OpenAndClose(u"\\f.txt"), (DWORD)ERROR_ACCESS_DENIED);
  EXPECT_TRUE(ran);
  const auto records = Drain();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].kind, ON_ACCESS_KIND_REFUSED);
  std::u16string name;
  // The name is stored as little-endian 16-bit units and ends at a zero unit or after 387 units,
  // whichever comes first.
  for (int i = 0; i < 387 && LoadLe16(records[0].payload + 2 * i); ++i) name += (char16_t)LoadLe16(records[0].payload + 2 * i);
  EXPECT_EQ(name, u"\\f.txt");
}

TEST_F(FilterEntry, ADiskNameFillingItsWholeBufferStillEndsThePrefix) {
  // A fresh volume (the prefix is resolved at its first scan) whose disk answers with
  // every unit of the buffer filled.
  f_.unhook(volume_);
  // Set while no volume is hooked, so the new volume's first scan already meets the filled answer.
  c_->diskNameFill = u'N';
  volume_ = f_.hook((HVOL)(uintptr_t)++volumes_, &next_);
  ASSERT_TRUE(volume_);
  EXPECT_EQ(OpenAndClose(u"\\f.txt"), 0u);
  // The answer contains no zero unit, so the prefix has to be cut to fit: one unit for the leading
  // backslash, kPrefixUnits - 2 for the name, one for the terminator. With 8 units that would be a
  // backslash and six N's.
  const std::u16string expected = u"\\" + std::u16string(fsf::kPrefixUnits - 2, u'N') + u"\\f.txt";
  EXPECT_EQ(std::u16string(c_->lastName), expected);
}

TEST_F(FilterEntry, AFailedWrapperAllocationAnswersNoMemoryAndClosesWhatWasOpenedBelow) {
  struct Case {
    const char* what;
    bool (*call)(const Filter& f, PVOLUME v);  // true when it answered the invalid handle
  } const cases[] = {
      {"open", [](const Filter& f, PVOLUME v) {
         return f.open(v, nullptr, u"\\f.txt", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr) ==
                INVALID_HANDLE_VALUE;
       }},
      {"search", [](const Filter& f, PVOLUME v) {
         WIN32_FIND_DATAW data;
         return f.findFirst(v, nullptr, u"\\*", &data) == INVALID_HANDLE_VALUE;
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // Cleared so that the error checked below can only come from this call.
    SetLastError(0);
    tFailNothrow = 1;
    EXPECT_TRUE(k.call(f_, volume_));
    // Disarms the failure in case the call made no nothrow allocation; otherwise it would strike
    // some later, unrelated one.
    tFailNothrow = 0;
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_ENOUGH_MEMORY);
    // The layer below may already have opened its handle or search when the wrapper's allocation
    // failed; a count of 0 shows it was closed again.
    EXPECT_EQ(gFs.handles, 0);
    EXPECT_EQ(gFs.searches, 0);
  }
  tFailNothrow = 1;
  // The answer is not kept in volume_, so TearDown still unhooks the volume that SetUp hooked.
  EXPECT_EQ(f_.hook((HVOL)(uintptr_t)++volumes_, &next_), (PVOLUME)0);
  tFailNothrow = 0;
}

}  // namespace
