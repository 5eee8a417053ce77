// The device host: serves the device's file-system manager to every program on it, one
// thread per connection, and closes what a program left open when it ends.
#include "fs/host_server.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "sys/device_internal.h"
#include "fs/fs_client.h"
#include "fs/fs_limits.h"
#include "fs/fsd_manager.h"
#include "qnzplat/device.h"

using namespace qnzfs;

namespace {

std::atomic<int> g_connections{0};
std::atomic<bool> g_persistent{false};
std::atomic<bool> g_stopping{false};
std::atomic<long long> g_lastActivity{0};
// Processes whose anchor closed: a call of theirs still in flight then is cleaned up after it.
std::mutex g_goneLock;
std::set<std::pair<DWORD, ULONGLONG>> g_gone;

bool Gone(const PLAT_PROCESS_IDENTITY& who) {
  std::lock_guard<std::mutex> g(g_goneLock);
  return g_gone.count({who.pid, who.startTime}) != 0;
}

// Every connection, for the sharing rules: a program's close is sent without waiting for
// the host (kOpCloseQuiet), so a call of another program that meets a sharing violation
// first lets every close already sent take effect, and is then run again. A connection's
// reads and its quiet closes are done under its lock, so a look at it sees either bytes
// still queued, a close running, or neither.
struct Connection {
  int sock = -1;
  std::mutex lock;
  std::condition_variable settled;
  bool closing = false;  // a quiet close is being run
};
std::mutex g_connectionsLock;
std::set<Connection*> g_all;
std::atomic<uint64_t> g_quietClosesRun{0};  // grows after every quiet close

// Whether a close sent on c may still be waiting to be run (caller holds c->lock).
bool ClosePending(Connection* c) {
  int queued = 0;
  return c->closing || (::ioctl(c->sock, FIONREAD, &queued) == 0 && queued > 0);
}

// Waits until no other connection holds a close that is queued or running. The list stays
// locked meanwhile, so no connection looked at ends under the wait (a connection's own
// reads and closes never take the list's lock).
void SettleQuietCloses(Connection* self) {
  std::lock_guard<std::mutex> all(g_connectionsLock);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kQuietCloseSettleMs);
  for (Connection* c : g_all) {
    if (c == self) continue;
    std::unique_lock<std::mutex> g(c->lock);
    // A connection whose program waits for a reply queues nothing more, so this ends soon;
    // the bound only guards against a program that sends without waiting.
    while (ClosePending(c) && std::chrono::steady_clock::now() < until)
      c->settled.wait_for(g, std::chrono::microseconds(kQuietCloseRecheckMicros));
  }
}

long long NowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

void Reply(int s, const FsReply& rp) {
  std::string msg;
  EncodeReply(rp, &msg);
  SendMessage(s, msg, rp.fd);
  if (rp.fd >= 0) ::close(rp.fd);
}

void Serve(int s) {
  struct ucred cred {};
  socklen_t len = sizeof cred;
  bool anchor = false;
  PLAT_PROCESS_IDENTITY who{};
  std::string body;
  int fd = -1;
  Connection self;
  self.sock = s;
  {
    std::lock_guard<std::mutex> g(g_connectionsLock);
    g_all.insert(&self);
  }
  if (::getsockopt(s, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) goto done;
  // The peer's identity comes from the kernel, never from what it says.
  who = IdentityOfPid(DWORD(cred.pid));
  for (;;) {
    // The next message is awaited outside the connection's lock (see Connection).
    if (!WatchReadable(s, kRequestWatchMicros, 1)) {
      struct pollfd p {s, POLLIN, 0};
      while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
      }
    }
    FsRequest rq;
    FsReply rp;
    {
      std::lock_guard<std::mutex> g(self.lock);
      if (ReceiveMessage(s, &body, &fd) != 0) break;
      if (fd >= 0) ::close(fd);  // programs never send descriptors
      if (DecodeRequest(reinterpret_cast<const uint8_t*>(body.data()), body.size(), &rq) != 0) break;
      self.closing = rq.op == kOpCloseQuiet;
    }
    g_lastActivity = NowMs();
    if (rq.op == kOpCloseQuiet) {
      {
        CallerScope as(who);
        ManagerExecute(rq, &rp);
      }
      if (Gone(who)) ManagerProcessGone(who);
      {
        std::lock_guard<std::mutex> g(self.lock);
        self.closing = false;
        g_quietClosesRun++;
      }
      self.settled.notify_all();
      continue;
    }
    if (rq.op == kOpHello) {
      anchor = rq.arg[0] == 1;
      if (anchor) {  // a process that replaced its image starts afresh under the same identity
        std::lock_guard<std::mutex> g(g_goneLock);
        g_gone.erase({who.pid, who.startTime});
      }
      rp.result = uint64_t(::getpid());
      Reply(s, rp);
      if (anchor) {
        // The anchor says nothing more: its end is the process's end.
        char c;
        while (::read(s, &c, 1) > 0) {
        }
        break;
      }
      continue;
    }
    if (rq.op == kOpShutdown) {
      rp.result = 1;
      Reply(s, rp);
      g_stopping = true;
      break;
    }
    if (rq.op == kOpPersist) {
      g_persistent = true;
      rp.result = 1;
      Reply(s, rp);
      continue;
    }
    {
      CallerScope as(who);
      const uint64_t closesBefore = g_quietClosesRun;
      ManagerExecute(rq, &rp);
      // A file another program closed a moment ago may still have held the share: once every
      // close sent has run, the call is made again if any close ran since it began.
      if (rp.error == ERROR_SHARING_VIOLATION && (SettleQuietCloses(&self), g_quietClosesRun != closesBefore)) {
        if (rp.fd >= 0) ::close(rp.fd);
        rp = FsReply{};
        ManagerExecute(rq, &rp);
      }
    }
    if (Gone(who)) ManagerProcessGone(who);
    if (rq.op == kOpStatus) {
      std::string head = "host pid " + std::to_string(::getpid()) + (g_persistent ? " (started)" : " (on demand)") +
                         ", connections " + std::to_string(g_connections.load()) + "\n";
      rp.data.insert(rp.data.begin(), head.begin(), head.end());
      rp.out[0] = uint64_t(::getpid());
      rp.out[1] = g_persistent ? 1 : 0;
    }
    Reply(s, rp);
  }
done:
  {
    std::lock_guard<std::mutex> g(g_connectionsLock);
    g_all.erase(&self);
  }
  if (anchor) {
    {
      std::lock_guard<std::mutex> g(g_goneLock);
      g_gone.insert({who.pid, who.startTime});
    }
    ManagerProcessGone(who);
  }
  ::close(s);
  g_lastActivity = NowMs();
  --g_connections;
}

}  // namespace

int PlatFsHostMain(const char* deviceDir, int persistent) {
  if (PlatAttachDevice(deviceDir) != 0) {
    std::fprintf(stderr, "qnzhost: %s is not a device\n", deviceDir);
    return 2;
  }
  FsMarkHostProcess();
  g_persistent = persistent != 0;
  std::string dir = PlatDeviceDirString();
  int ls = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  std::string name = HostSocketName(dir);
  struct sockaddr_un addr {};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, name.data(), name.size());
  socklen_t alen = socklen_t(offsetof(struct sockaddr_un, sun_path) + name.size());
  // The abstract name is the device's one host: a second bind fails while the first lives.
  if (ls < 0 || ::bind(ls, reinterpret_cast<struct sockaddr*>(&addr), alen) != 0 || ::listen(ls, 128) != 0) {
    if (ls >= 0) ::close(ls);
    return 3;
  }
  PlatWriteFileAtomic(dir + "/run/fshost.pid", std::to_string(::getpid()) + "\n");
  std::fprintf(stderr, "qnzhost %d: serving %s\n", int(::getpid()), dir.c_str());
  g_lastActivity = NowMs();
  while (!g_stopping) {
    struct pollfd p {ls, POLLIN, 0};
    int n = ::poll(&p, 1, 100);
    if (n > 0 && (p.revents & POLLIN)) {
      int s = ::accept4(ls, nullptr, nullptr, SOCK_CLOEXEC);
      if (s >= 0) {
        ++g_connections;
        std::thread(Serve, s).detach();
      }
      continue;
    }
    if (!g_persistent && g_connections == 0 && NowMs() - g_lastActivity > kHostIdleMilliseconds) break;
  }
  // Stop taking new programs first, then close what is still open through the filters.
  ::close(ls);
  ManagerShutdown();
  ::unlink((dir + "/run/fshost.pid").c_str());
  std::fprintf(stderr, "qnzhost %d: ended\n", int(::getpid()));
  std::fflush(stderr);
  ::_exit(0);
}
