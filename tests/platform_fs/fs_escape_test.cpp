// The device file system cannot be left and opens only regular files: a process that swaps
// a folder for a link to an outside folder in a tight loop while another works through it
// (in-process, with the component walk, and through the device host) never reaches outside;
// named pipes, device nodes, sockets and links are listed with their attribute and never
// opened, also across processes.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fs_fixture.h"

using namespace fstest;

namespace {

// Tests the border between the device folder and the rest of the host. In the race, a forked child
// keeps exchanging folder d with a link to an outside folder while a spawned worker makes file
// calls through \d; the worker's report is read to its end, the child is killed, and the outside
// folder is compared with the state recorded beforehand. Environment variables choose the mode, so
// they are set before the worker starts and cleared afterwards. The other test puts a pipe, a
// socket, a link and, where permitted, a device node in the root and expects them to be listed but
// not opened, in this process and through the host.
void WriteHost(const std::string& path, const char* text) {
  FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr) << path;
  std::fputs(text, f);
  std::fclose(f);
}

// Lists hidden names too, but not . and .., and sorts them so that lists can be compared. If the
// command cannot be started the result is empty.
std::vector<std::string> HostNames(const std::string& dir) {
  std::vector<std::string> out;
  std::string cmd = "ls -A '" + dir + "'";
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char line[512];
    while (std::fgets(line, sizeof line, p)) {
      std::string s(line);
      if (!s.empty() && s.back() == '\n') s.pop_back();
      out.push_back(s);
    }
    ::pclose(p);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Takes over the descriptor and closes it. It blocks until the writing side is closed, so it also
// waits for a child that still holds its output open.
std::string ReadAll(int fd) {
  std::string out;
  char buf[256];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
  ::close(fd);
  return out;
}

// Swaps two entries (a folder and a link) as fast as it can until killed.
pid_t StartSwapper(const std::string& a, const std::string& b) {
  pid_t pid = ::fork();
  if (pid == 0) {
    // RENAME_EXCHANGE swaps both names in one step, so each name exists throughout and is at one
    // moment the folder and at the next the link. The child does not leave this loop, so the
    // caller has to kill it and collect it.
    for (;;) ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
  }
  return pid;
}

// One way to run the race; rounds is text because it is handed to the worker as an argument.
struct RaceMode {
  const char* name;
  bool host;
  bool walkOnly;
  const char* rounds;  // of about a dozen calls each
};

class FsEscape : public DeviceTest, public ::testing::WithParamInterface<RaceMode> {
 protected:
  // Runs after a failed assertion too, so neither the host nor the variables are left over for the
  // next test.
  void TearDown() override {
    if (GetParam().host) {
      EXPECT_EQ(PlatFsHostStop(), 0);
    }
    ::unsetenv("QNZ_FS_HOST");
    ::unsetenv("QNZ_FS_WALK_ONLY");
  }
};

TEST_P(FsEscape, SwappingAFolderForALinkNeverReachesOutside) {
  const RaceMode& mode = GetParam();
  std::string outside = ScratchDir("outside");
  WriteHost(outside + "/f.txt", "secret");
  WriteHost(outside + "/outside-only.txt", "o");
  // The outside file's access time lies before its change time, so any read moves it.
  struct timespec times[2] = {{1000000000, 0}, {0, UTIME_OMIT}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (outside + "/f.txt").c_str(), times, 0), 0);
  // Recorded after the files are written and the access time is set, since those steps change the
  // very times compared at the end.
  struct stat dirBefore {}, fileBefore {};
  ASSERT_EQ(::stat(outside.c_str(), &dirBefore), 0);
  ASSERT_EQ(::stat((outside + "/f.txt").c_str(), &fileBefore), 0);

  // The folder holds an f.txt just like the outside one, so a call that followed the link would
  // find a real file and not fail by chance.
  ASSERT_EQ(::mkdir((fs_ + "/d").c_str(), 0755), 0);
  WriteHost(fs_ + "/d/f.txt", "inside");
  WriteHost(fs_ + "/d/m.txt", "moves");
  ASSERT_EQ(::symlink(outside.c_str(), (fs_ + "/alt").c_str()), 0);

  if (mode.host) ::setenv("QNZ_FS_HOST", "1", 1);
  if (mode.walkOnly) ::setenv("QNZ_FS_WALK_ONLY", "1", 1);
  pid_t swapper = StartSwapper(fs_ + "/d", fs_ + "/alt");
  ASSERT_GT(swapper, 0);
  int out = -1;
  pid_t worker = Spawn({"race", "\\d", mode.rounds}, &out);
  // The assertion below leaves the test at once, and the swapper would then go on forever.
  if (worker <= 0) ::kill(swapper, SIGKILL);
  ASSERT_GT(worker, 0);
  // The output is drained before waiting, so the worker cannot get stuck on a full pipe.
  std::string report = ReadAll(out);
  int rc = Wait(worker);
  ::kill(swapper, SIGKILL);
  ::waitpid(swapper, nullptr, 0);
  EXPECT_EQ(rc, 0) << report << " (worker exit code)";
  int opened = -1, escapes = -1;
  ASSERT_EQ(std::sscanf(report.c_str(), "opened %d escapes %d", &opened, &escapes), 2) << report;
  EXPECT_EQ(escapes, 0);
  // Without one successful open, zero escapes would prove nothing.
  EXPECT_GT(opened, 0) << "the worker also ran while the folder was in place";

  struct stat dirAfter {}, fileAfter {};
  ASSERT_EQ(::stat(outside.c_str(), &dirAfter), 0);
  ASSERT_EQ(::stat((outside + "/f.txt").c_str(), &fileAfter), 0);
  EXPECT_EQ(HostNames(outside), (std::vector<std::string>{"f.txt", "outside-only.txt"}));
  EXPECT_EQ(ReadHost(outside + "/f.txt"), "secret");
  // A file made outside and removed again would be missing from the list of names, but it would
  // still move the folder's modification time.
  EXPECT_EQ(dirAfter.st_mtim.tv_sec, dirBefore.st_mtim.tv_sec);
  EXPECT_EQ(dirAfter.st_mtim.tv_nsec, dirBefore.st_mtim.tv_nsec) << "nothing was made or removed outside";
  EXPECT_EQ(fileAfter.st_atim.tv_sec, fileBefore.st_atim.tv_sec) << "the outside file was never read";
  EXPECT_TRUE(fileAfter.st_ctim.tv_sec == fileBefore.st_ctim.tv_sec &&
              fileAfter.st_ctim.tv_nsec == fileBefore.st_ctim.tv_nsec)
      << "nor its attributes changed";
  // With no buffer the call returns the size of the attribute list: 0 for none, negative where the
  // host does not support them.
  EXPECT_LE(::llistxattr((outside + "/f.txt").c_str(), nullptr, 0), 0);
}

// The mode name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Modes, FsEscape,
                         ::testing::Values(RaceMode{"InProcess", false, false, "2000"},
                                           RaceMode{"InProcessWalk", false, true, "2000"},
                                           RaceMode{"Host", true, false, "500"}, RaceMode{"HostWalk", true, true, "500"}),
                         [](const ::testing::TestParamInfo<RaceMode>& i) { return std::string(i.param.name); });

class FsSpecial : public DeviceTest {};

TEST_F(FsSpecial, OnlyRegularFilesOpenAndSearchesMarkTheRest) {
  WriteHost(fs_ + "/plain.txt", "plain");
  ASSERT_EQ(::mkfifo((fs_ + "/pipe").c_str(), 0644), 0);
  // The target is a regular file inside the device, so a refusal is due to the link itself and not
  // to where it leads.
  ASSERT_EQ(::symlink((fs_ + "/plain.txt").c_str(), (fs_ + "/lnk").c_str()), 0);
  int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  struct sockaddr_un addr {};
  addr.sun_family = AF_UNIX;
  std::string sockPath = fs_ + "/sock";
  // Strictly smaller, so that a zero byte remains after the copied path.
  ASSERT_LT(sockPath.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, sockPath.c_str(), sockPath.size());
  ASSERT_EQ(::bind(sock, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr), 0);
  std::vector<std::u16string> special = {u"\\pipe", u"\\sock"};
  // A copy of the endless zero device (needs the right to make device nodes).
  if (::mknod((fs_ + "/zero").c_str(), S_IFCHR | 0644, makedev(1, 5)) == 0) special.push_back(u"\\zero");

  for (const auto& p : special) {
    // A plain host open of a pipe for reading would wait for a writer, so the refusal must not
    // depend on such an open. The other two dispositions must neither take the entry for missing
    // nor try to empty it.
    for (DWORD disposition : {DWORD(OPEN_EXISTING), DWORD(OPEN_ALWAYS), DWORD(TRUNCATE_EXISTING)}) {
      DWORD access = disposition == OPEN_EXISTING ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
      HANDLE h = CreateFileW(p.c_str(), access, FILE_SHARE_READ, nullptr, disposition, 0, nullptr);
      EXPECT_EQ(h, INVALID_HANDLE_VALUE) << Narrow(p);
      EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED)) << Narrow(p);
      if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
    EXPECT_FALSE(CopyFileW(p.c_str(), u"\\copy", FALSE)) << Narrow(p);
    DWORD a = GetFileAttributesW(p.c_str());
    ASSERT_NE(a, INVALID_FILE_ATTRIBUTES) << Narrow(p);
    EXPECT_EQ(a & (FILE_ATTRIBUTE_SPECIAL | FILE_ATTRIBUTE_DIRECTORY), DWORD(FILE_ATTRIBUTE_SPECIAL)) << Narrow(p);
  }
  EXPECT_EQ(GetFileAttributesW(u"\\copy"), INVALID_FILE_ATTRIBUTES) << "a failed copy leaves nothing";
  EXPECT_EQ(CreateFileW(u"\\lnk", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));

  std::vector<DWORD> attrs;
  std::vector<std::string> names = List(u"\\*", &attrs);
  ASSERT_EQ(names.size(), attrs.size());
  size_t seenSpecial = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    // If the device node could not be made, zero is simply not listed, and the count below expects
    // 2 entries instead of 3.
    bool isSpecial = names[i] == "pipe" || names[i] == "sock" || names[i] == "zero";
    seenSpecial += isSpecial;
    EXPECT_EQ((attrs[i] & FILE_ATTRIBUTE_SPECIAL) != 0, isSpecial) << names[i];
    EXPECT_EQ((attrs[i] & FILE_ATTRIBUTE_REPARSE_POINT) != 0, names[i] == "lnk") << names[i];
  }
  EXPECT_EQ(seenSpecial, special.size()) << "searches still list them";
  EXPECT_EQ(ReadHost(fs_ + "/plain.txt"), "plain");

  // Through the device host, from another process: refused at once, never blocking.
  ::setenv("QNZ_FS_HOST", "1", 1);
  for (const auto& p : special) EXPECT_EQ(Wait(Spawn({"open", Narrow(p), "80000000", "3"})), ERROR_ACCESS_DENIED);
  // The same request for a regular file succeeds, so the refusals above are not caused by a host
  // that cannot be reached.
  EXPECT_EQ(Wait(Spawn({"open", "\\plain.txt", "80000000", "3"})), 0);
  EXPECT_EQ(PlatFsHostStop(), 0);
  ::unsetenv("QNZ_FS_HOST");
  ::close(sock);
}

}  // namespace
