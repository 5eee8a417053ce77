// Measures cross-process semaphore round trips: this process releases one semaphore and
// waits on a second that a child process releases in answer. Prints round trips a second.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "qnzplat/devtool.h"
#include "qnzplat/platform.h"

namespace {

// Two processes take strict turns through a pair of named semaphores on one temporary device. The
// parent creates both, forks, and the child runs this same program again in its --echo form, which
// lands in Echo. Both sides count the same number of rounds, so the child ends by itself after the
// last answer.
double Now() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

std::u16string Name(const char* tag) { return PlatUtf8ToWide(std::string(tag) + "-" + std::to_string(getpid())); }

// The child: answers each ping with a pong, n times.
int Echo(const char* dir, long n) {
  if (PlatAttachDevice(dir) != 0) return 2;
  // The parent built these names from its own pid, which is getppid() here; with parent 1234 both
  // sides arrive at bench-ping-1234.
  std::u16string ping = PlatUtf8ToWide(std::string("bench-ping-") + std::to_string(getppid()));
  std::u16string pong = PlatUtf8ToWide(std::string("bench-pong-") + std::to_string(getppid()));
  HANDLE in = CreateSemaphoreW(nullptr, 0, 0, ping.c_str());
  HANDLE out = CreateSemaphoreW(nullptr, 0, 0, pong.c_str());
  if (!in || !out) return 3;
  for (long i = 0; i < n; ++i) {
    // The ten-second limit lets the child exit with 4 instead of hanging if the parent has gone.
    if (WaitForSingleObject(in, 10000) != WAIT_OBJECT_0) return 4;
    ReleaseSemaphore(out, 1, nullptr);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  long rounds = argc > 1 ? atol(argv[1]) : 100000;
  if (argc > 3 && !strcmp(argv[2], "--echo")) return Echo(argv[3], rounds);
  char dir[4096];
  if (PlatDeviceCreateTemp("pingpong", "", dir, sizeof dir) != 0 || PlatAttachDevice(dir) != 0) {
    fprintf(stderr, "cannot make a device\n");
    return 1;
  }
  // Both start at 0, so each side blocks until the other releases; a maximum of 1 suffices because
  // one ping is outstanding at a time.
  HANDLE ping = CreateSemaphoreW(nullptr, 0, 1, Name("bench-ping").c_str());
  HANDLE pong = CreateSemaphoreW(nullptr, 0, 1, Name("bench-pong").c_str());
  pid_t child = fork();
  if (child == 0) {
    std::string n = std::to_string(rounds);
    execl("/proc/self/exe", argv[0], n.c_str(), "--echo", dir, (char*)nullptr);
    // Reached when execl fails; _exit leaves without running the exit handlers inherited from the
    // parent.
    _exit(127);
  }
  // The clock starts right after the fork, so the first round also carries the child's start-up,
  // spread over all rounds.
  double start = Now();
  for (long i = 0; i < rounds; ++i) {
    ReleaseSemaphore(ping, 1, nullptr);
    if (WaitForSingleObject(pong, 10000) != WAIT_OBJECT_0) {
      fprintf(stderr, "no answer at round %ld\n", i);
      return 1;
    }
  }
  double took = Now() - start;
  int status = 0;
  waitpid(child, &status, 0);
  printf("cross-process semaphore ping-pong: %ld round trips in %.3f s = %.0f round trips/s\n", rounds, took,
         (double)rounds / took);
  return 0;
}
