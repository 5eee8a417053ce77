// Channel benchmark: kvorn on a scratch device answers engine-information requests from
// one client, then from four at once; a bare semaphore ping-pong on the same device shows
// the share of the platform's own wake-up cost.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "qnzplat/device.h"
#include "qnzplat/devtool.h"
#include "qnzplat/kernel.h"
#include "channel/channel.h"
#include "channel/protocol.h"
#include "channel/wire_client.h"
#include "channel/wire_codec.h"

namespace {

using Clock = std::chrono::steady_clock;

// A measurement that could not start returns these zeros. perSecond and the times include failed
// requests, so they mean little when failures is not 0.
struct Figures {
  double perSecond = 0;
  double medianUs = 0;
  double p99Us = 0;
  uint64_t failures = 0;
};

// One client as krtengine runs it: the connection is kept and claimed again by each hello.
struct BenchClient {
  ShmChannelConfig* config = nullptr;
  ShmClient* end = nullptr;
  ShmConnection* connection = nullptr;

  bool Open() {
    config = ShmChannelConfigNew(nullptr);
    end = config ? ShmClientOpen(config) : nullptr;
    return end != nullptr;
  }
  // Goes in the reverse order of creation: the connection, the client end it came from, then the
  // configuration that end was opened with.
  void Close() {
    if (connection) ShmClose(connection);
    ShmClientClose(end);
    ShmChannelConfigFree(config);
  }
  bool EngineInfo() {
    // Connects on the first request only, so the cost of connecting falls into that request's time
    // and the later ones reuse the connection.
    if (!connection) connection = ShmClientFirstConnect(end);
    if (!connection) return false;
    WireMessage request;
    WireEncodeCode(&request, KRT_REQ_ENGINE_INFO);
    uint8_t bytes[4];
    WireMessageCopy(&request, bytes, sizeof bytes);
    uint8_t* reply = nullptr;
    uint32_t n = 0;
    WireInfoReply info;
    // Succeeds only if the request went through, the reply decodes and its code is the request's
    // code plus one. The order matters: info is filled by the decoding and reply by the request.
    bool ok = WireRequestOn(connection, bytes, sizeof bytes, &reply, &n) == 0 &&
              WireDecodeInfoReply(reply, n, &info) == 0 && info.head.code == KRT_REQ_ENGINE_INFO + 1;
    // Runs after failures too. The reply is given back through the connection, so it goes before
    // the connection is released.
    IpcFree(connection, reply);
    ShmRelease(connection);
    return ok;
  }
};

// Rank rounded down, without interpolation: for 10 values, 0.99 gives index 8.91, cut to 8, the
// ninth smallest. It reorders v, which does not disturb a second call on the same vector because
// the values stay the same.
double Percentile(std::vector<double>& v, double p) {
  if (v.empty()) return 0;
  const size_t k = (size_t)(p * (double)(v.size() - 1));
  std::nth_element(v.begin(), v.begin() + k, v.end());
  return v[k];
}
double Median(std::vector<double>& v) { return Percentile(v, 0.5); }

Figures RunClients(int clients, int perClient) {
  // One vector for each thread, created before the threads start and never resized while they run,
  // so they can append without a lock.
  std::vector<std::vector<double>> times(clients);
  std::atomic<uint64_t> failures{0};
  std::vector<std::thread> threads;
  // The clock covers starting the threads and opening the clients as well, which weighs more in
  // short runs.
  const auto start = Clock::now();
  for (int t = 0; t < clients; ++t) {
    threads.emplace_back([&, t] {
      BenchClient c;
      if (!c.Open()) {
        // A client that cannot open counts all its planned requests as failed and adds no times.
        failures += perClient;
        return;
      }
      times[t].reserve(perClient);
      for (int i = 0; i < perClient; ++i) {
        const auto a = Clock::now();
        if (!c.EngineInfo()) ++failures;
        times[t].push_back(std::chrono::duration<double, std::micro>(Clock::now() - a).count());
      }
      c.Close();
    });
  }
  for (auto& th : threads) th.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<double> all;
  for (auto& v : times) all.insert(all.end(), v.begin(), v.end());
  Figures f;
  f.perSecond = seconds > 0 ? (double)all.size() / seconds : 0;
  f.medianUs = Median(all);
  f.p99Us = Percentile(all, 0.99);
  f.failures = failures;
  return f;
}

// Round trips of two threads handing a token through two named semaphores.
Figures SemaphorePingPong(int rounds) {
  // Both start at 0, so the echo thread blocks until the first release of ping and each side can
  // only go on after the other.
  HANDLE ping = CreateSemaphoreW(nullptr, 0, 1, u"ChannelBenchPing");
  HANDLE pong = CreateSemaphoreW(nullptr, 0, 1, u"ChannelBenchPong");
  Figures f;
  if (!ping || !pong) return f;
  std::thread echo([&] {
    // Both loops must make the same number of rounds: the waits have no timeout, so one round more
    // on either side would hang the benchmark.
    for (int i = 0; i < rounds; ++i) {
      WaitForSingleObject(ping, INFINITE);
      ReleaseSemaphore(pong, 1, nullptr);
    }
  });
  std::vector<double> times;
  times.reserve(rounds);
  const auto start = Clock::now();
  for (int i = 0; i < rounds; ++i) {
    const auto a = Clock::now();
    ReleaseSemaphore(ping, 1, nullptr);
    WaitForSingleObject(pong, INFINITE);
    times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - a).count());
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  echo.join();
  CloseHandle(ping);
  CloseHandle(pong);
  f.perSecond = rounds / seconds;
  f.medianUs = Median(times);
  return f;
}

// Cost of one uncontended take and give of a semaphore: the channel's lock, paid several
// times a request.
double UncontendedLockUs(int rounds) {
  // Starts at 1, that is free, so with a single thread no wait has to block.
  HANDLE lock = CreateSemaphoreW(nullptr, 1, 1, u"ChannelBenchLock");
  if (!lock) return 0;
  // The loop is timed as a whole and divided, which keeps the clock's own cost out of so short an
  // operation.
  const auto start = Clock::now();
  for (int i = 0; i < rounds; ++i) {
    WaitForSingleObject(lock, INFINITE);
    ReleaseSemaphore(lock, 1, nullptr);
  }
  const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
  CloseHandle(lock);
  return us / rounds;
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? atoi(argv[1]) : 20000;
  // The built programs: $QNZ_OUT_DIR, else the out folder beside this program's folder.
  std::string outDir;
  if (const char* env = getenv("QNZ_OUT_DIR")) {
    outDir = env;
  } else {
    char self[4096];
    const ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
    if (len > 0) {
      self[len] = 0;
      outDir = self;
      outDir = outDir.substr(0, outDir.rfind('/')) + "/../out";
    }
  }
  char dir[512];
  if (PlatDeviceCreateTemp("channel-bench", outDir.c_str(), dir, sizeof dir) != 0 || PlatAttachDevice(dir) != 0) {
    fprintf(stderr, "channel_bench: cannot make a device\n");
    return 2;
  }
  const long pid = PlatDeviceSpawn(dir, "kvorn.exe", nullptr);
  BenchClient probe;
  bool up = false;
  // kvorn needs time before its channel can be opened, so this tries up to 500 times with 10 ms
  // between, about 5 seconds of waiting at most.
  for (int i = 0; i < 500 && !up; ++i) {
    up = probe.Open();
    if (!up) {
      probe.Close();
      // Close leaves the old pointers in place; without this reset the next Close could release
      // them a second time.
      probe = BenchClient{};
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  if (pid <= 0 || !up) {
    fprintf(stderr, "channel_bench: kvorn did not start\n");
    PlatDeviceStopAll(dir);
    return 2;
  }
  probe.Close();

  RunClients(1, n / 10 > 0 ? n / 10 : 1);  // warm-up
  const Figures one = RunClients(1, n);
  // The requests are shared out, not multiplied: 20000 become 5000 for each client. The division
  // rounds down, so n = 10 sends 8, and the minimum is 1 each.
  const Figures four = RunClients(4, n / 4 > 0 ? n / 4 : 1);
  // Measured before the device is stopped, since these semaphores belong to the same device.
  const Figures sem = SemaphorePingPong(n);
  const double lockUs = UncontendedLockUs(n);
  PlatDeviceStopAll(dir);

  printf("channel: engine information requests (code 11) against kvorn, %d requests\n", n);
  printf("  1 client : %10.0f requests/s  median round trip %8.1f us  99%% %8.1f us  failures %llu\n",
         one.perSecond, one.medianUs, one.p99Us, (unsigned long long)one.failures);
  printf("  4 clients: %10.0f requests/s  median round trip %8.1f us  99%% %8.1f us  failures %llu\n",
         four.perSecond, four.medianUs, four.p99Us, (unsigned long long)four.failures);
  printf("  semaphore ping-pong (two threads): %10.0f round trips/s  median %8.1f us\n", sem.perSecond,
         sem.medianUs);
  printf("  uncontended semaphore take and give: %8.2f us\n", lockUs);
  printf("  target: >= 10000 requests/s from one client: %s\n", one.perSecond >= 10000 ? "met" : "not met");
  return 0;
}
