// A save killed at any moment in another process leaves a settings file that loads.
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <string>
#include "common_fixture.h"

namespace {

// Starts the helper program with its standard output tied to a pipe and hands back its process id
// and the reading end. The test waits for the helper's first output, lets it run for a random
// moment and kills it, then loads the file it was saving. The killed process is reaped before the
// load, so nothing is still writing by then.
pid_t StartWriter(const std::string& device, int* readyFd) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  std::string helper = std::string(getenv("QNZ_OUT_DIR") ? getenv("QNZ_OUT_DIR") : ".") + "/common_settings_writer";
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    execl(helper.c_str(), helper.c_str(), device.c_str(), "\\oqnzapp.cfg", "300", (char*)nullptr);
    // Reached only if the helper could not be started; leaves without running the exit handlers
    // copied from the parent.
    _exit(127);
  }
  // With this copy open, the read would never see the end of the pipe if the helper died early.
  close(fds[1]);
  *readyFd = fds[0];
  return pid;
}

}  // namespace

using SettingsProcessTest = CmnDeviceTest;

TEST_F(SettingsProcessTest, AKilledSaveLeavesTheLastCompleteFile) {
  srand((unsigned)time(nullptr));
  for (int attempt = 0; attempt < 12; ++attempt) {
    int ready = -1;
    pid_t pid = StartWriter(device_, &ready);
    ASSERT_GT(pid, 0);
    char line[16] = {0};
    ASSERT_GT(read(ready, line, sizeof(line) - 1), 0) << "writer did not start";
    close(ready);
    // Between 1 and about 41 milliseconds, so the kill lands at different points of a save.
    usleep((useconds_t)(1000 + rand() % 40000));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "writer ended by itself";

    CmnSettings* st = CmnSettingsCreate();
    ASSERT_EQ(0, CmnSettingsLoad(st, u"\\oqnzapp.cfg")) << "attempt " << attempt;
    // Every item of one file comes from the same round.
    int first = -1, count = 0;
    CmnSettingsItem* iterator = nullptr;
    for (CmnSettingsItem* it = CmnSettingsFirst(st, &iterator); it; it = CmnSettingsNext(st, &iterator)) {
      int v = 0;
      ASSERT_EQ(0, CmnSettingsGetInt(st, CmnSettingsItemKey(it), &v));
      if (first < 0) first = v;
      EXPECT_EQ(first, v);
      ++count;
    }
    // Matches the 300 given to the helper, so a file cut short is caught as well.
    EXPECT_EQ(300, count);
    CmnSettingsDestroy(st);
  }
}
