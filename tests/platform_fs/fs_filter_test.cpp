// Filters registered per volume, with the manager in this process: refusals reach the
// caller, handle calls reach the filter with its own handles, writes and closes are seen,
// unexported entry points go straight below, cross-volume moves reach both ends, and an
// ejected card is quiesced before it is unhooked.
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "fs_fixture.h"

using namespace fstest;

namespace {

// Runs file calls through filter libraries and checks two things: what the caller gets back, and
// what the filter wrote to log/fsfilter.log in the device folder. Each test registers its filter
// before its first platform file call, makes the calls, then searches the log. Find returns line
// indexes, so the order of two events is proved by comparing their indexes. The log is read anew
// for each search, so a check that a line is missing holds only for the moment it is made.
class FsFilter : public DeviceTest {
 protected:
  std::vector<std::string> Log() {
    std::vector<std::string> lines;
    std::istringstream in(ReadHost(dev_ + "/log/fsfilter.log"));
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  // Index of the first log line holding every part, at or after `from`; -1 when none.
  int Find(const std::vector<std::string>& parts, int from = 0) {
    std::vector<std::string> lines = Log();
    for (size_t i = size_t(from); i < lines.size(); ++i) {
      bool all = true;
      // Parts match as plain substrings, in any order within the line, so "CloseFile" alone
      // matches a close of any file on any volume.
      for (const auto& p : parts) all = all && lines[i].find(p) != std::string::npos;
      if (all) return int(i);
    }
    return -1;
  }
  std::string pid_ = "pid=" + std::to_string(::getpid());
};

TEST_F(FsFilter, RefusalReachesTheCallerWithTheFiltersError) {
  ::mkdir((dev_ + "/log").c_str(), 0755);
  RegisterFilter(u"\\", u"fstestdeny.dll");
  HANDLE h = CreateFileW(u"\\Denied.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  struct stat st;
  // CREATE_ALWAYS would have left a file behind had the call gone further down, so the host folder
  // is checked as well as the error.
  EXPECT_NE(::stat((fs_ + "/Denied.txt").c_str(), &st), 0) << "the layer below was not called";
  ASSERT_TRUE(PutFile(u"\\fine.txt", "ok"));
  // Made directly on the host, around the filter. The source has to exist, or the move could fail
  // for want of a file instead of by refusal. The move spells the name in another letter case,
  // which must not get it past the filter.
  FILE* f = std::fopen((fs_ + "/denied-src.txt").c_str(), "w");
  std::fclose(f);
  EXPECT_FALSE(MoveFileW(u"\\DENIED-src.txt", u"\\y.txt"));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(MoveFileW(u"\\fine.txt", u"\\y.txt"));
  EXPECT_GE(Find({"deny \\ HookVolume", "disk=none"}), 0) << "the root has no mount folder and no disk name";
  // 40000000 is GENERIC_WRITE in hex and 2 is CREATE_ALWAYS, so the refused call was logged with
  // the caller's own arguments.
  EXPECT_GE(Find({"CreateFileW", pid_, "\\Denied.txt", "access=40000000 disp=2"}), 0);
}

TEST_F(FsFilter, WritesAndTheCloseReachTheFilterWithItsHandle) {
  RegisterFilter(u"\\", u"fstestlog.dll");
  HANDLE h = CreateFileW(u"\\w.txt", GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD n;
  ASSERT_TRUE(WriteFile(h, "hello", 5, &n, nullptr));
  ASSERT_TRUE(WriteFile(h, " world", 6, &n, nullptr));
  char buf[32];
  SetFilePointer(h, 0, nullptr, FILE_BEGIN);
  ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(std::string(buf, n), "hello world");
  // SetEndOfFile cuts at the file pointer, so it is moved to 5 first. The writes came to 5 + 6 =
  // 11 bytes and 5 remain, hence "size=5 written=11" in the close line below: truncating does not
  // lower the written count.
  SetFilePointer(h, 5, nullptr, FILE_BEGIN);
  ASSERT_TRUE(SetEndOfFile(h));
  EXPECT_EQ(Find({"CloseFile"}), -1) << "not before the close";
  CloseHandle(h);
  int open = Find({"CreateFileW", "\\w.txt", pid_});
  // n=6 picks the second write, " world".
  int write = Find({"WriteFileWithSeek", "\\w.txt", "n=6"});
  int trunc = Find({"SetEndOfFile", "\\w.txt"});
  int close = Find({"CloseFile", "\\w.txt", "size=5 written=11", pid_});
  EXPECT_GE(open, 0);
  EXPECT_GT(write, open);
  EXPECT_GT(trunc, write);
  EXPECT_GT(close, trunc) << "the close sees the written state";
  // Searches go through the filter with its own search handle.
  EXPECT_EQ(List(u"\\*.txt"), std::vector<std::string>{"w.txt"});
  EXPECT_GE(Find({"FindFirstFileW", "\\*.txt"}), 0);
  EXPECT_GE(Find({"FindClose"}), 0);
}

TEST_F(FsFilter, UnexportedEntryPointsGoStraightBelow) {
  RegisterFilter(u"\\", u"fstestpass.dll");
  ASSERT_TRUE(CreateDirectoryW(u"\\d", nullptr));
  ASSERT_TRUE(PutFile(u"\\d\\p.txt", "pass"));
  std::string got;
  ASSERT_TRUE(GetFile(u"\\d\\p.txt", &got));
  EXPECT_EQ(got, "pass");
  EXPECT_EQ(List(u"\\d\\*"), std::vector<std::string>{"p.txt"});
  EXPECT_EQ(GetFileAttributesW(u"\\d\\p.txt"), DWORD(FILE_ATTRIBUTE_NORMAL));
  ASSERT_TRUE(MoveFileW(u"\\d\\p.txt", u"\\d\\q.txt"));
  EXPECT_TRUE(DeleteFileW(u"\\d\\q.txt"));
  // The calls above would also succeed with no filter at all; these two lines show that it was in
  // the path.
  EXPECT_GE(Find({"pass \\ CreateFileW", "\\d\\p.txt"}), 0);
  EXPECT_GE(Find({"pass \\ MoveFileW", "\\d\\p.txt -> \\d\\q.txt"}), 0);
  // PutFile and GetFile have each closed a handle by now, so the missing line is not for lack of
  // closes.
  EXPECT_EQ(Find({"CloseFile"}), -1) << "the pass filter exports no CloseFile";
}

TEST_F(FsFilter, CrossVolumeMoveReachesBothEndsAndEjectUnhooksLast) {
  std::string card = ScratchDir("card");
  FILE* f = std::fopen((card + "/a.txt").c_str(), "w");
  std::fputs("from the card", f);
  std::fclose(f);
  RegisterFilter(u"\\", u"fstestlog.dll");
  // Registered before the card exists; the HookVolume line checked below must come from the card's
  // arrival.
  RegisterFilter(u"\\Storage Card", u"fstestlog.dll");
  ASSERT_EQ(PlatSetDeviceSetting("storage_cards", ("Storage Card=" + card).c_str()), 0);
  ASSERT_EQ(PlatFsCardsChanged(), 0);
  EXPECT_GE(Find({"log \\Storage Card HookVolume", "disk=Storage Card"}), 0);
  ASSERT_TRUE(MoveFileW(u"\\Storage Card\\a.txt", u"\\b.txt"));
  std::string got;
  ASSERT_TRUE(GetFile(u"\\b.txt", &got));
  EXPECT_EQ(got, "from the card");
  int srcOpen = Find({"log \\Storage Card CreateFileW", "\\a.txt", "access=80000000", pid_});
  // A move between volumes shows up as open, copy, close and delete. GetFile above also opened
  // b.txt, but for reading; asking for write access (40000000) finds the copy's own open.
  int dstOpen = Find({"log \\ CreateFileW", "\\b.txt", "access=40000000"});
  // "from the card" is 13 bytes, so the copy was complete when it was closed.
  int dstClose = Find({"log \\ CloseFile", "\\b.txt", "size=13"});
  int srcDelete = Find({"log \\Storage Card DeleteFileW", "\\a.txt"});
  EXPECT_GE(srcOpen, 0);
  EXPECT_GT(dstOpen, srcOpen);
  EXPECT_GT(dstClose, dstOpen);
  EXPECT_GT(srcDelete, dstClose) << "the source goes only after the copy is closed";
  // Same-volume moves reach the filter's MoveFileW.
  ASSERT_TRUE(MoveFileW(u"\\b.txt", u"\\c.txt"));
  EXPECT_GE(Find({"log \\ MoveFileW", "\\b.txt -> \\c.txt"}), 0);

  // This file and the search below stay open while the card is taken away. The test closes them
  // only after reading the log, so the CloseFile and FindClose lines it finds must come from the
  // eject.
  HANDLE held = CreateFileW(u"\\Storage Card\\held.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  HANDLE search;
  WIN32_FIND_DATAW d;
  search = FindFirstFileW(u"\\Storage Card\\*", &d);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  ASSERT_EQ(PlatSetDeviceSetting("storage_cards", ""), 0);
  ASSERT_EQ(PlatFsCardsChanged(), 0);
  int closed = Find({"log \\Storage Card CloseFile", "\\held.txt"});
  int searchClosed = Find({"log \\Storage Card FindClose"});
  int unhooked = Find({"log \\Storage Card UnhookVolume"});
  EXPECT_GE(closed, 0);
  EXPECT_GE(searchClosed, 0);
  EXPECT_GT(unhooked, closed);
  EXPECT_GT(unhooked, searchClosed);
  CloseHandle(held);
  FindClose(search);
}

TEST_F(FsFilter, AFilterMayCallThePlatformFromInsideAnEntryPoint) {
  RegisterFilter(u"\\", u"fstestlog.dll");
  ASSERT_TRUE(PutFile(u"\\reenter.txt", "x"));
  std::string got;
  // The test itself writes only reenter.txt; reenter.side has to come from the filter's own file
  // calls made while it was handling that one.
  ASSERT_TRUE(GetFile(u"\\reenter.side", &got));
  EXPECT_EQ(got, "side");
}

}  // namespace
