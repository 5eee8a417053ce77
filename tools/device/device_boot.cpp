// Device tool verbs boot and halt. boot starts the device as a real one starts (the
// shortcuts of its Startup folder) and leaves a watcher that starts it again whenever a
// program asks for a reboot; halt ends the watcher and every program of the device.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "qnzplat/boot.h"
#include "qnzplat/bubbles.h"
#include "qnzplat/devtool.h"
#include "qnzplat/platform.h"
#include "verbs.h"

namespace {

// How often the watcher looks for a reboot request and reaps the programs it started.
constexpr useconds_t kWatchPollUs = 100 * 1000;
// How long boot waits for its watcher to come up, and halt for it to end.
constexpr int kWatcherWaitMs = 15000;
constexpr int kWatcherEndMs = 5000;
// A watcher whose device has run no program for this long ends (a test that died before
// its halt leaves no watcher behind for ever).
constexpr int kIdleEndPolls = 10 * 60 * 10;
constexpr int kIdleCheckPolls = 50;

int Fail(const char* fmt, const char* arg = "") {
  fprintf(stderr, "qnz device: ");
  fprintf(stderr, fmt, arg);
  fprintf(stderr, "\n");
  return 2;
}

std::string Real(const char* dir) {
  char buf[PATH_MAX];
  return dir && realpath(dir, buf) ? std::string(buf) : std::string();
}

std::string PidFile(const std::string& dir) { return dir + "/run/boot.pid"; }

struct Watcher {
  long pid = 0;
  unsigned long long start = 0;
  int started = -1;  // programs started by the first start-up
};

// The watcher recorded in the pid file, when that process still runs.
bool LiveWatcher(const std::string& dir, Watcher* w) {
  FILE* f = fopen(PidFile(dir).c_str(), "r");
  if (!f) return false;
  Watcher r;
  int n = fscanf(f, "%ld %llu %d", &r.pid, &r.start, &r.started);
  fclose(f);
  if (n < 2 || r.pid <= 0) return false;
  PLAT_PROCESS_IDENTITY id;
  if (!PlatGetProcessIdentity((DWORD)r.pid, &id) || id.startTime != r.start) return false;
  *w = r;
  return true;
}

bool AnyProgram() {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE || !snap) return true;  // cannot tell: keep watching
  PROCESSENTRY32W e;
  e.dwSize = sizeof e;
  const bool any = Process32FirstW(snap, &e) != FALSE;
  CloseToolhelp32Snapshot(snap);
  return any;
}

void BootLog(const std::string& line) { PlatDeviceLog("boot", line.c_str()); }

volatile sig_atomic_t g_stop = 0;
void OnTerm(int) { g_stop = 1; }

void ReapChildren() {
  int status;
  while (waitpid(-1, &status, WNOHANG) > 0) {
  }
}

// Everything of the device ends: its programs, then its host; its bubbles go.
void PowerOff() {
  const char* dir = PlatDeviceDir();
  if (!dir) return;
  PlatDeviceStopAll(dir);
  ReapChildren();
  PlatFsHostStop();
  PlatBubbleClearAll();
}

int Watch(const std::string& dir) {
  signal(SIGTERM, OnTerm);
  signal(SIGINT, OnTerm);
  if (PlatAttachDevice(dir.c_str()) != 0) return 2;
  PLAT_PROCESS_IDENTITY self;
  PlatGetCurrentProcessIdentity(&self);
  PlatDeviceRebootTake(dir.c_str());
  PlatBubbleClearAll();
  BootLog("boot: starting the device");
  int started = PlatDeviceRunStartup(dir.c_str());
  const std::string text = std::to_string(self.pid) + " " + std::to_string(self.startTime) + " " +
                           std::to_string(started) + "\n";
  const std::string tmp = PidFile(dir) + ".tmp";
  FILE* f = fopen(tmp.c_str(), "w");
  if (!f || fputs(text.c_str(), f) < 0 || fclose(f) != 0 || rename(tmp.c_str(), PidFile(dir).c_str()) != 0)
    return 2;
  int idle = 0;
  for (int poll = 1; !g_stop; ++poll) {
    usleep(kWatchPollUs);
    ReapChildren();
    if (poll % kIdleCheckPolls == 0) idle = AnyProgram() ? 0 : idle + kIdleCheckPolls;
    if (idle >= kIdleEndPolls) {
      BootLog("boot: no program ran for 10 minutes");
      break;
    }
    struct stat st;
    if (stat((dir + "/fs").c_str(), &st) != 0) break;  // the device folder is gone
    if (!PlatDeviceRebootAsked(dir.c_str())) continue;
    BootLog("boot: reboot asked; starting the device again");
    PowerOff();
    PlatDeviceRebootTake(dir.c_str());
    PlatDeviceRunStartup(dir.c_str());
  }
  BootLog("boot: watcher ended");
  return 0;
}

// Ends the device's watcher (when one runs) and every program of the device.
int Halt(const std::string& dir, int* programs) {
  Watcher w;
  if (LiveWatcher(dir, &w) && w.pid > 0) {
    kill((pid_t)w.pid, SIGTERM);
    for (int i = 0; i < kWatcherEndMs / 10 && LiveWatcher(dir, &w); ++i) usleep(10 * 1000);
    if (LiveWatcher(dir, &w) && w.pid > 0) kill((pid_t)w.pid, SIGKILL);
  }
  unlink(PidFile(dir).c_str());
  *programs = PlatDeviceStopAll(dir.c_str());
  if (*programs < 0) return -1;
  PlatBubbleClearAll();
  return PlatFsHostStop();
}

}  // namespace

int VerbBoot(int argc, char** argv) {
  if (argc == 2 && !strcmp(argv[0], "--watch")) return Watch(Real(argv[1]));
  if (argc != 1) return Fail("usage: boot DIR");
  const std::string dir = Real(argv[0]);
  if (dir.empty() || PlatAttachDevice(dir.c_str()) != 0) return Fail("'%s' is not a device (no fs/ folder)", argv[0]);
  int ended = 0;
  if (Halt(dir, &ended) != 0) return Fail("cannot stop what runs on '%s'", argv[0]);
  if (mkdir((dir + "/run").c_str(), 0777) != 0 && errno != EEXIST) return Fail("cannot write to '%s'", argv[0]);
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return Fail("cannot find the device tool itself");
  self[n] = 0;
  char verb[] = "boot", flag[] = "--watch";
  std::string dirCopy = dir;
  char* args[] = {self, verb, flag, dirCopy.data(), nullptr};
  fflush(stdout);
  fflush(stderr);
  // The watcher is nobody's child: it outlives this command and is ended by halt.
  pid_t child = fork();
  if (child < 0) return Fail("cannot start the watcher");
  if (child == 0) {
    setsid();
    pid_t watcher = fork();
    if (watcher == 0) {
      int null = open("/dev/null", O_RDWR);
      if (null >= 0) {
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
      }
      execv(self, args);
      _exit(127);
    }
    _exit(watcher < 0 ? 1 : 0);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  Watcher w;
  for (int i = 0; i < kWatcherWaitMs / 10 && !LiveWatcher(dir, &w); ++i) usleep(10 * 1000);
  if (!LiveWatcher(dir, &w)) return Fail("the device '%s' did not start", argv[0]);
  printf("device %s booted: %d start-up program%s\n", argv[0], w.started, w.started == 1 ? "" : "s");
  return 0;
}

int VerbHalt(int argc, char** argv) {
  if (argc != 1) return Fail("usage: halt DIR");
  const std::string dir = Real(argv[0]);
  if (dir.empty() || PlatAttachDevice(dir.c_str()) != 0) return Fail("'%s' is not a device (no fs/ folder)", argv[0]);
  int programs = 0;
  if (Halt(dir, &programs) != 0) return Fail("the device '%s' did not stop", argv[0]);
  printf("device %s halted: %d program%s ended\n", argv[0], programs, programs == 1 ? "" : "s");
  return 0;
}
