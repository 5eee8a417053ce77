// Engine files, paths, environment, named objects, file streams, krt.cfg saving and the
// swap file, on a scratch device.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>

#include "device_fixture.h"
#include "base/engine_stream.h"
#include "base/ini_store.h"
#include "base/paging_memory.h"
#include "base/zd_files.h"
#include "base/zd_text.h"

namespace {

// Drives the engine's file layer on a scratch device. Calls go through device paths such as
// \krt.fs\x.bin, while ReadHost, WriteHost and HostExists look at the same files from the host
// side as krt.fs/x.bin. The calls share the context ctx_, whose error field holds the code of a
// failed call, so a test checks it right after that call. Later tests stack layers on the files:
// nested streams, the INI store that saves through a stream, and paging memory with its swap file.
// The last two cover named objects, first within one process and then with a helper process.
class EngineFiles : public EngineDeviceTest {
 protected:
  // Turns the wide path into UTF-8 and gives the engine's buffer back with ZdFree, as the caller
  // owns it. A null result becomes "<null>", so that refused names fit in the same table as good
  // ones.
  std::string Resolve(const char* name) {
    WCHAR* path = ZdResolvePath(&ctx_, name);
    if (!path) return "<null>";
    std::string out = PlatWideToUtf8(path);
    ZdFree(path);
    return out;
  }
  ZdContext ctx_{0};
};

TEST_F(EngineFiles, ResolvePath) {
  // Bare names are joined to the home folder, while names with a leading backslash, a drive or a
  // dot pass unchanged. "+AOQ-" is UTF-7: its three base64 digits give 18 bits, 0x00E4 and two
  // padding bits, hence U+00E4. "bad+AGE" lacks the closing "-" and gives no path.
  struct {
    const char* name;
    const char* path;
  } cases[] = {
      {"krt.cfg", "\\krt.fs\\krt.cfg"},
      {"\\Temp\\a.txt", "\\Temp\\a.txt"},
      {"c:x", "c:x"},
      {".\\rel", ".\\rel"},
      {"\\My+AOQ-.txt", "\\My\u00e4.txt"},
      {"bad+AGE", "<null>"},
  };
  for (const auto& c : cases) EXPECT_EQ(Resolve(c.name), c.path) << c.name;
  // The refused name must stay the last case: its error code is the one read here, after the loop.
  EXPECT_EQ(ctx_.error, ZD_E_NAME_UNUSABLE);
  // The home folder is joined as it is: a "+" in it is not UTF-7.
  SetEnv("ZD_HOME", "\\krt+fs");
  EXPECT_EQ(Resolve("krt.cfg"), "\\krt+fs\\krt.cfg");
  EXPECT_EQ(Resolve("\\Temp\\b"), "\\Temp\\b");
}

TEST_F(EngineFiles, EnvironmentNumbersOutOfRangeFallBack) {
  EXPECT_EQ(ZdGetEnv(&ctx_, "KRT_PGM_PAGESIZE"), nullptr);
  // A number counts only when the whole text is digits and the value is in range. "12ab" and "
  // 512" therefore give the default 4096 and not 12 or 512.
  struct {
    const char* value;
    uint32_t expected;
  } cases[] = {{"8192", 8192}, {"0", 4096}, {"-5", 4096}, {"abc", 4096}, {"", 4096}, {"12ab", 4096},
               {"99999999999", 4096}, {"1048576", 4096}, {" 512", 4096}, {"512", 512}};
  for (const auto& c : cases) {
    SetEnv("KRT_PGM_PAGESIZE", c.value);
    PgmGeometry g;
    PgmGeometryFromEnv(&ctx_, &g);
    EXPECT_EQ(g.pageSize, c.expected) << "'" << c.value << "'";
  }
  // Each value in range but their product too large: the page limit falls back.
  SetEnv("KRT_PGM_PAGESIZE", "65536");
  // 65536 pages of 65536 bytes are 2^32 bytes, one more than 32 bits can hold.
  SetEnv("KRT_PGM_PAGES", "65536");
  SetEnv("KRT_PGM_SWAPPAGES", "0");
  PgmGeometry g;
  PgmGeometryFromEnv(&ctx_, &g);
  EXPECT_EQ(g.pageSize, 65536u);
  EXPECT_EQ(g.pageLimit, KRT_PGM_PAGES_DEFAULT);
  // Zero is a valid count of swap pages, unlike a page size of zero, which falls back to the
  // default above.
  EXPECT_EQ(g.swapPages, 0u);
}

TEST_F(EngineFiles, OpenModesSeekAndSize) {
  // The create flag alone gives no access to the file, so the open is refused as a bad mode before
  // any file matters.
  EXPECT_EQ(ZdFileOpen(&ctx_, "x.bin", ZD_MODE_CREATE), nullptr);
  EXPECT_EQ(ctx_.error, ZD_E_FILE_MODE);
  EXPECT_EQ(ZdFileOpen(&ctx_, "missing.bin", ZD_MODE_READ), nullptr);
  EXPECT_EQ(ctx_.error, ZD_E_FILE_OPEN);

  ZdFile* f = ZdFileOpen(&ctx_, "x.bin", ZD_MODE_WRITE | ZD_MODE_CREATE);
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(ZdFileWrite(f, "0123456789", 10), 10);
  EXPECT_EQ(ZdFileSeek(f, 0, 3), -1);
  EXPECT_EQ(ctx_.error, ZD_E_FILE_ORIGIN);
  // Offsets from the end are added to the size: 10 - 3 = 7.
  EXPECT_EQ(ZdFileSeek(f, -3, ZD_SEEK_END), 7);
  ASSERT_EQ(ZdFileSeek(f, 4, ZD_SEEK_SET), 4);
  ASSERT_EQ(ZdFileSetSize(f, 8), 0);  // above the position: the position stays
  EXPECT_EQ(ZdFileSeek(f, 0, ZD_SEEK_CUR), 4);
  ASSERT_EQ(ZdFileSetSize(f, 2), 0);  // below it: the position is the new end
  EXPECT_EQ(ZdFileSeek(f, 0, ZD_SEEK_CUR), 2);
  ZdFileClose(f);
  // The size went from 10 to 8 to 2, so the first two digits are left.
  EXPECT_EQ(ReadHost("krt.fs/x.bin"), "01");

  f = ZdFileOpen(&ctx_, "x.bin", ZD_MODE_READ);
  ASSERT_NE(f, nullptr);
  char buf[8];
  // A read past the end is short and no error: 8 bytes asked, 2 delivered, then 0 for the end.
  EXPECT_EQ(ZdFileRead(f, buf, 8), 2);
  EXPECT_EQ(ZdFileRead(f, buf, 8), 0);
  ZdFileClose(f);

  ASSERT_EQ(ZdTruncateFile(&ctx_, "x.bin"), 0);
  EXPECT_EQ(ReadHost("krt.fs/x.bin"), "");
  ASSERT_EQ(ZdTruncateFile(&ctx_, "new.bin"), 0);  // made when missing
  EXPECT_TRUE(HostExists("krt.fs/new.bin"));

  // With the delete flag the file exists as long as the handle is open, and closing it removes the
  // file.
  f = ZdFileOpen(&ctx_, "gone.bin", ZD_MODE_READWRITE | ZD_MODE_CREATE | ZD_MODE_DELETE);
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(HostExists("krt.fs/gone.bin"));
  ZdFileClose(f);
  EXPECT_FALSE(HostExists("krt.fs/gone.bin"));
}

TEST_F(EngineFiles, StatNamesExactlyOneFile) {
  WriteHost("krt.fs/a.txt", "12345");
  // This second file gives "a?.txt" something to match, so a stat that expanded patterns would
  // succeed below and be caught.
  WriteHost("krt.fs/ab.txt", "1");
  ZdFileStamp st{};
  ASSERT_EQ(ZdFileStat(&ctx_, "a.txt", &st), 0);
  EXPECT_EQ(st.size, 5u);
  EXPECT_EQ(st.kind, ZD_KIND_FILE);
  // The bound is a moment in July 2017 in seconds since 1970, so a file written just now has to
  // lie beyond it.
  EXPECT_GT(st.time, 1500000000u);
  ASSERT_EQ(ZdFileStat(&ctx_, "\\krt.fs", &st), 0);
  EXPECT_EQ(st.kind, ZD_KIND_FOLDER);
  // Patterns would report some other file; they name none.
  for (const char* pattern : {"a?.txt", "a*", "*.txt"}) {
    EXPECT_EQ(ZdFileStat(&ctx_, pattern, &st), -1) << pattern;
    EXPECT_EQ(ctx_.error, ZD_E_FILE_OPEN);
  }
  EXPECT_EQ(ZdFileStat(&ctx_, "none.txt", &st), -1);
}

TEST_F(EngineFiles, FileStreamNestedOpens) {
  WriteHost("krt.fs/s.bin", "abcdef");
  EngineStream* s = FileStream::Create(&ctx_, "s.bin", 0);
  ASSERT_NE(s, nullptr);
  char buf[8];
  // Creating the stream does not open it: reading and closing fail until the first StreamOpen.
  EXPECT_EQ(StreamRead(s, buf, 1), -1);
  EXPECT_EQ(ctx_.error, ZD_E_STREAM_CLOSED);
  EXPECT_EQ(StreamClose(s), -1);
  ASSERT_EQ(StreamOpen(s, ZD_MODE_READ), 0);
  ASSERT_EQ(StreamRead(s, buf, 3), 3);
  ASSERT_EQ(StreamOpen(s, ZD_MODE_READ), 0);  // the second open rewinds
  ASSERT_EQ(StreamRead(s, buf, 1), 1);
  EXPECT_EQ(buf[0], 'a');
  // Two opens less this close leave one, so the file underneath must stay open.
  ASSERT_EQ(StreamClose(s), 0);
  ASSERT_EQ(StreamRead(s, buf, 1), 1);  // still open once
  // Asking for write reopens read-write at 0.
  ASSERT_EQ(StreamOpen(s, ZD_MODE_WRITE), 0);
  ASSERT_EQ(StreamWrite(s, "XY", 2), 2);
  ASSERT_EQ(StreamSeek(s, 0, ZD_SEEK_SET), 0);
  // The stream was last opened for write only, yet reading works, and the bytes behind the two new
  // ones are still the old ones.
  ASSERT_EQ(StreamRead(s, buf, 6), 6);
  EXPECT_EQ(std::string(buf, 6), "XYcdef");
  ASSERT_EQ(StreamClose(s), 0);
  ASSERT_EQ(StreamClose(s), 0);
  // The three opens are now balanced by three closes, so a fourth is refused.
  EXPECT_EQ(StreamClose(s), -1);
  EXPECT_EQ(StreamRelease(s), 0);
}

TEST_F(EngineFiles, ConfigSaveGoesThroughATemporaryFile) {
  WriteHost("krt.fs/krt.cfg", "[default]\nUpdateURL=http://long.example/path/to/somewhere\nLast=1");
  EngineStream* cfg = FileStream::Create(&ctx_, "krt.cfg", 0);
  IniStore* s = IniStore::Load(&ctx_, cfg);
  ASSERT_NE(s, nullptr);
  const char* v;
  ASSERT_EQ(IniStore::GetValue(s, "default", "Last", &v), 0);  // a last line without LF is kept
  ASSERT_EQ(IniStore::SetValue(s, "default", "UpdateURL", "u"), 0);
  ASSERT_EQ(IniStore::FlushIfDirty(s), 0);
  // Saving writes CR LF after each line, including the last one, which had no line end before.
  EXPECT_EQ(ReadHost("krt.fs/krt.cfg"), "[default]\r\nUpdateURL=u\r\nLast=1\r\n");
  EXPECT_FALSE(HostExists("krt.fs/krt.cfg.tmp"));

  // When the temporary file cannot be written the old text stays whole and the store
  // stays marked changed.
  ASSERT_EQ(0, system(("mkdir '" + Host("krt.fs/krt.cfg.tmp") + "'").c_str()));
  ASSERT_EQ(IniStore::SetValue(s, "default", "ScanEnable", "0"), 0);
  EXPECT_EQ(IniStore::FlushIfDirty(s), -1);
  EXPECT_EQ(s->changed, 1);
  EXPECT_EQ(ReadHost("krt.fs/krt.cfg"), "[default]\r\nUpdateURL=u\r\nLast=1\r\n");
  ASSERT_EQ(0, system(("rmdir '" + Host("krt.fs/krt.cfg.tmp") + "'").c_str()));
  // The failed flush left the change marked, so closing with saving on writes it now that the
  // folder is gone.
  EXPECT_EQ(IniStore::Close(s, 1), 0);
  EXPECT_EQ(ReadHost("krt.fs/krt.cfg"), "[default]\r\nUpdateURL=u\r\nLast=1\r\nScanEnable=0\r\n");
  StreamRelease(cfg);

  // A first save, with no file to replace yet.
  EngineStream* fresh = FileStream::Create(&ctx_, "fresh.cfg", 0);
  // Loading without a stream gives an empty store. The stream is attached afterwards and serves as
  // the target of the save.
  s = IniStore::Load(&ctx_, nullptr);
  IniStore::AttachStream(s, fresh);
  ASSERT_EQ(IniStore::SetValue(s, "default", "ScanEnable", "1"), 0);
  EXPECT_EQ(IniStore::Close(s, 1), 0);
  EXPECT_EQ(ReadHost("krt.fs/fresh.cfg"), "[default]\r\nScanEnable=1\r\n");
  EXPECT_FALSE(HostExists("krt.fs/fresh.cfg.tmp"));
  StreamRelease(fresh);
}

TEST_F(EngineFiles, SwapFileIsCreatedUsedAndRemoved) {
  // Two resident pages against five pages of data force at least three pages into the swap file.
  PgmGeometry g{4096, 2, 64};
  PagingMemory* m = PagingMemory::Open(&ctx_, "swpf-1.dat", &g);
  ASSERT_NE(m, nullptr);
  EXPECT_TRUE(HostExists("krt.fs/swpf-1.dat"));
  ChunkBuffer* b = ChunkBuffer::Create(&ctx_, m->pgm);
  std::string data(5 * 4096, 0);
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<char>(i * 7);
  // Sliced by page size because one block of 20480 bytes would need five pages, above the limit of
  // two, and could not be allocated.
  ASSERT_EQ(ChunkBuffer::WriteSliced(b, data.data(), static_cast<int32_t>(data.size()), 4096),
            static_cast<int32_t>(data.size()));
  EXPECT_GE(ReadHost("krt.fs/swpf-1.dat").size(), 3u * 4096u);
  ASSERT_EQ(ChunkBuffer::Seek(b, 0, ZD_SEEK_SET), 0);
  std::string back(data.size(), 0);
  ASSERT_EQ(ChunkBuffer::Read(b, back.data(), static_cast<int32_t>(back.size())), static_cast<int32_t>(back.size()));
  EXPECT_TRUE(back == data);
  // The buffer's blocks live in the paging memory, so it has to be freed before
  // PagingMemory::Close.
  ChunkBuffer::Free(b);
  EXPECT_EQ(ReadHost("krt.fs/swpf-1.dat").size(), 0u);  // every block freed: cut to 0
  PagingMemory::Close(m);
  EXPECT_FALSE(HostExists("krt.fs/swpf-1.dat"));
}

TEST_F(EngineFiles, NamedSemaphoresAndSharedMemory) {
  // The process id keeps the names of test runs going on at the same time apart.
  std::string tag = "ebt-" + std::to_string(getpid());
  ZdSem* sem = ZdSemCreate(&ctx_, (tag + "-sem").c_str());
  ASSERT_NE(sem, nullptr);
  // Creating is exclusive: a name already in use is an error and does not return the existing
  // object.
  EXPECT_EQ(ZdSemCreate(&ctx_, (tag + "-sem").c_str()), nullptr);
  EXPECT_EQ(ctx_.error, ZD_E_SEM_CREATE);
  EXPECT_EQ(ZdSemOpen(&ctx_, (tag + "-none").c_str()), nullptr);
  EXPECT_EQ(ctx_.error, ZD_E_SEM_OPEN);
  // A result of 1 means the wait timed out, as opposed to 0 for a semaphore obtained.
  EXPECT_EQ(ZdSemWaitTimeout(sem, 10), 1);  // created held
  ZdSem* other = ZdSemOpen(&ctx_, (tag + "-sem").c_str());
  ASSERT_NE(other, nullptr);
  // Released through the second handle and then obtained through the first, which proves that both
  // names lead to one semaphore.
  ASSERT_EQ(ZdSemRelease(other), 0);
  EXPECT_EQ(ZdSemWait(sem), 0);
  ZdSemClose(other);
  ZdSemClose(sem);

  ZdShm* shm = ZdShmCreate(&ctx_, (tag + "-shm").c_str(), 64);
  ASSERT_NE(shm, nullptr);
  // The last byte is looked at to show that new shared memory is zeroed over its full 64 bytes.
  EXPECT_EQ(static_cast<unsigned char*>(ZdShmAddress(shm))[63], 0);
  EXPECT_EQ(ZdShmCreate(&ctx_, (tag + "-shm").c_str(), 64), nullptr);
  EXPECT_EQ(ctx_.error, ZD_E_SHM_CREATE);
  EXPECT_EQ(ZdShmOpen(&ctx_, (tag + "-nope").c_str(), 64), nullptr);
  EXPECT_EQ(ctx_.error, ZD_E_SHM_OPEN);
  ZdShm* view = ZdShmOpen(&ctx_, (tag + "-shm").c_str(), 64);
  ASSERT_NE(view, nullptr);
  // Seven bytes: six letters and the closing zero that the string comparison needs.
  memcpy(ZdShmAddress(shm), "shared", 7);
  EXPECT_STREQ(static_cast<char*>(ZdShmAddress(view)), "shared");
  ZdShmClose(view);
  ZdShmClose(shm);
}

// Another process on the device opens the objects by name, writes, and releases.
TEST_F(EngineFiles, NamedObjectsReachAnotherProcess) {
  const char* out = getenv("QNZ_OUT_DIR");
  ASSERT_NE(out, nullptr);
  std::string peer = std::string(out) + "/engine_base_peer";
  std::string tag = "ebp-" + std::to_string(getpid());
  // Both objects must exist before the fork, since the peer opens them by name and exits with 3
  // when one is missing.
  ZdSem* sem = ZdSemCreate(&ctx_, (tag + "-sem").c_str());
  ZdShm* shm = ZdShmCreate(&ctx_, (tag + "-shm").c_str(), 256);
  ASSERT_NE(sem, nullptr);
  ASSERT_NE(shm, nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    // The peer wants exactly two arguments after its own name: the device to attach to and the tag
    // it builds the object names from.
    execl(peer.c_str(), peer.c_str(), device_.c_str(), tag.c_str(), static_cast<char*>(nullptr));
    // Reached only when execl fails. _exit skips the exit handlers and stream buffers inherited
    // from the test process, and 127 shows up in the status check below.
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  // The peer writes first and releases afterwards, so the text is complete once this wait
  // succeeds. The time limit stops a peer that failed early from hanging the test.
  EXPECT_EQ(ZdSemWaitTimeout(sem, 10000), 0);
  EXPECT_STREQ(static_cast<char*>(ZdShmAddress(shm)), "written by the peer");
  int status = 0;
  // Collects the child so that no zombie stays, and its exit code tells which step of the peer
  // failed.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ZdShmClose(shm);
  ZdSemClose(sem);
}

}  // namespace
