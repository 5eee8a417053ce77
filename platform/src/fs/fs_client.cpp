// How a program reaches its device's file-system manager: in-process, or the device host
// over one connection per calling thread plus one anchor connection per process.
#include "fs/fs_client.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "sys/device_internal.h"
#include "fs/fs_limits.h"
#include "fs/fsd_manager.h"
#include "qnzplat/kernel.h"

namespace qnzfs {

namespace {

bool g_isHost = false;

struct ThreadConn {
  int fd = -1;
  std::string device;
  ~ThreadConn() {
    if (fd >= 0) ::close(fd);
  }
};
thread_local ThreadConn t_conn;

std::mutex g_anchorLock;
int g_anchorFd = -1;
std::string g_anchorDevice;
// Bumped in a forked child: connections inherited from the parent are not ours.
unsigned g_forkGeneration = 0;
thread_local unsigned t_connGeneration = 0;

// The child's copies of the parent's connections are closed (the parent's stay open):
// the child is a process of its own and makes its own when it calls.
void AfterForkChild() {
  ++g_forkGeneration;
  if (g_anchorFd >= 0) ::close(g_anchorFd);
  g_anchorFd = -1;
  g_anchorDevice.clear();
  if (t_conn.fd >= 0) ::close(t_conn.fd);
  t_conn.fd = -1;
}

void InstallForkHandler() {
  static std::once_flag once;
  std::call_once(once, [] { pthread_atfork(nullptr, nullptr, AfterForkChild); });
}

uint64_t Fnv1a(const std::string& s) {
  uint64_t h = 1469598103934665603ULL;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  return h;
}

long long NowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

int ConnectRaw(const std::string& deviceDir) {
  int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  std::string name = HostSocketName(deviceDir);
  struct sockaddr_un addr {};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, name.data(), name.size());
  socklen_t len = socklen_t(offsetof(struct sockaddr_un, sun_path) + name.size());
  if (::connect(s, reinterpret_cast<struct sockaddr*>(&addr), len) != 0) {
    ::close(s);
    return -1;
  }
  return s;
}

int ReceiveFramed(int sock, std::string* body, int* fd, char* inlineBuf, size_t inlineCap);

int Exchange(int s, const FsRequest& rq, FsReply* rp) {
  std::string msg, body;
  EncodeRequest(rq, &msg);
  int fd = -1;
  char inlineBuf[kReplyInlineBytes];
  if (SendMessage(s, msg, -1) != 0) return -1;
  WatchReadable(s, kReplyWatchMicros, 0);
  if (ReceiveFramed(s, &body, &fd, inlineBuf, sizeof inlineBuf) != 0) return -1;
  if (DecodeReply(reinterpret_cast<const uint8_t*>(body.data()), body.size(), rp) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  rp->fd = fd;
  return 0;
}

// Sends the hello and reads its answer; answers the host's pid or 0.
unsigned Hello(int s, bool anchor) {
  FsRequest rq;
  rq.op = kOpHello;
  rq.arg[0] = anchor ? 1 : 0;
  FsReply rp;
  if (Exchange(s, rq, &rp) != 0) return 0;
  if (rp.fd >= 0) ::close(rp.fd);
  return unsigned(rp.result);
}

std::string HostProgramPath() {
  if (const char* env = std::getenv("QNZ_FS_HOST_PROGRAM")) return env;
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&HostProgramPath), &info) && info.dli_fname) {
    std::string lib = info.dli_fname;
    size_t slash = lib.rfind('/');
    if (slash != std::string::npos) return lib.substr(0, slash + 1) + kHostProgram;
  }
  return kHostProgram;
}

// Starts the host detached from this process (it outlives its starter) with its output
// in DEVICE/log/fshost.log.
int SpawnHost(const std::string& deviceDir, bool persistent) {
  std::string prog = HostProgramPath();
  if (::access(prog.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "qnzplat: device host program %s not found\n", prog.c_str());
    return -1;
  }
  PlatMakeDirs(deviceDir + "/log");
  int logFd = ::open((deviceDir + "/log/fshost.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  int nullFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const char* argv[] = {prog.c_str(), deviceDir.c_str(), persistent ? "--persistent" : nullptr, nullptr};
  pid_t child = ::fork();
  if (child < 0) {
    if (logFd >= 0) ::close(logFd);
    if (nullFd >= 0) ::close(nullFd);
    return -1;
  }
  if (child == 0) {
    ::setsid();
    if (::fork() != 0) ::_exit(0);
    if (nullFd >= 0) ::dup2(nullFd, 0);
    if (logFd >= 0) {
      ::dup2(logFd, 1);
      ::dup2(logFd, 2);
    }
    ::execv(argv[0], const_cast<char* const*>(argv));
    ::_exit(127);
  }
  if (logFd >= 0) ::close(logFd);
  if (nullFd >= 0) ::close(nullFd);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return 0;
}

// Connects to the device's host, starting it when none listens. Race-free: starters
// serialise on a lock file and look again under it; a second host could not bind anyway.
int ConnectOrStart(const std::string& deviceDir, bool persistent) {
  int s = ConnectRaw(deviceDir);
  if (s >= 0) return s;
  PlatMakeDirs(deviceDir + "/run");
  int lock = ::open((deviceDir + "/run/fshost.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lock < 0) return -1;
  while (::flock(lock, LOCK_EX) != 0 && errno == EINTR) {
  }
  s = ConnectRaw(deviceDir);
  if (s < 0 && SpawnHost(deviceDir, persistent) == 0) {
    long long until = NowMs() + kHostStartMilliseconds;
    while ((s = ConnectRaw(deviceDir)) < 0 && NowMs() < until) ::usleep(2000);
  }
  ::close(lock);
  return s;
}

// A connection with its hello done; tried again when a host was just ending.
int OpenConnection(const std::string& deviceDir, bool anchor) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    int s = ConnectOrStart(deviceDir, false);
    if (s < 0) return -1;
    if (Hello(s, anchor)) return s;
    ::close(s);
  }
  return -1;
}

int EnsureAnchor(const std::string& deviceDir) {
  std::lock_guard<std::mutex> g(g_anchorLock);
  if (g_anchorFd >= 0 && g_anchorDevice == deviceDir) return 0;
  if (g_anchorFd >= 0) ::close(g_anchorFd);
  g_anchorFd = OpenConnection(deviceDir, true);
  g_anchorDevice = g_anchorFd >= 0 ? deviceDir : std::string();
  return g_anchorFd >= 0 ? 0 : -1;
}

void DropAnchor() {
  std::lock_guard<std::mutex> g(g_anchorLock);
  if (g_anchorFd >= 0) ::close(g_anchorFd);
  g_anchorFd = -1;
  g_anchorDevice.clear();
}

// This thread's connection to the device's host, made when missing; -1 when none can be had.
int ThreadConnection(const std::string& deviceDir) {
  InstallForkHandler();
  if (EnsureAnchor(deviceDir) != 0) return -1;
  if (t_conn.fd >= 0 && (t_conn.device != deviceDir || t_connGeneration != g_forkGeneration)) {
    if (t_connGeneration == g_forkGeneration) ::close(t_conn.fd);
    t_conn.fd = -1;
  }
  if (t_conn.fd < 0) {
    t_conn.fd = OpenConnection(deviceDir, false);
    t_conn.device = deviceDir;
    t_connGeneration = g_forkGeneration;
  }
  return t_conn.fd;
}

int RemoteCall(const std::string& deviceDir, const FsRequest& rq, FsReply* rp) {
  if (ThreadConnection(deviceDir) < 0) return -1;
  if (Exchange(t_conn.fd, rq, rp) == 0) return 0;
  // The host went away: the next call starts afresh (files opened before are gone).
  ::close(t_conn.fd);
  t_conn.fd = -1;
  DropAnchor();
  return -1;
}

}  // namespace

std::string HostSocketName(const std::string& deviceDir) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "qnzfs-%016llx", static_cast<unsigned long long>(Fnv1a(deviceDir)));
  return std::string(1, '\0') + buf;
}

int SendMessage(int sock, const std::string& msg, int fd) {
  size_t done = 0;
  while (done < msg.size()) {
    struct iovec iov;
    iov.iov_base = const_cast<char*>(msg.data()) + done;
    iov.iov_len = msg.size() - done;
    struct msghdr mh {};
    mh.msg_iov = &iov;
    mh.msg_iovlen = 1;
    alignas(struct cmsghdr) char ctl[CMSG_SPACE(sizeof(int))];
    if (fd >= 0 && done == 0) {
      std::memset(ctl, 0, sizeof ctl);
      mh.msg_control = ctl;
      mh.msg_controllen = sizeof ctl;
      struct cmsghdr* c = CMSG_FIRSTHDR(&mh);
      c->cmsg_level = SOL_SOCKET;
      c->cmsg_type = SCM_RIGHTS;
      c->cmsg_len = CMSG_LEN(sizeof(int));
      std::memcpy(CMSG_DATA(c), &fd, sizeof(int));
    }
    ssize_t n = ::sendmsg(sock, &mh, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    done += size_t(n);
  }
  return 0;
}

namespace {

// Reads one framed message. With inlineBuf, the first receive also takes up to that many
// bytes after the length word: one system call for a short message, for a caller whose peer
// sends nothing past the message (a reply to the one request outstanding).
int ReceiveFramed(int sock, std::string* body, int* fd, char* inlineBuf, size_t inlineCap) {
  *fd = -1;
  uint32_t len = 0;
  size_t got = 0;
  size_t early = 0;  // body bytes that came with the length word
  // The length word comes first; a descriptor rides with its first byte.
  while (got < sizeof len) {
    struct iovec iov[2];
    iov[0].iov_base = reinterpret_cast<char*>(&len) + got;
    iov[0].iov_len = sizeof len - got;
    iov[1].iov_base = inlineBuf;
    iov[1].iov_len = inlineCap;
    struct msghdr mh {};
    mh.msg_iov = iov;
    mh.msg_iovlen = inlineBuf ? 2 : 1;
    alignas(struct cmsghdr) char ctl[CMSG_SPACE(sizeof(int))];
    mh.msg_control = ctl;
    mh.msg_controllen = sizeof ctl;
    ssize_t n = ::recvmsg(sock, &mh, MSG_CMSG_CLOEXEC);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) goto fail;
    for (struct cmsghdr* c = CMSG_FIRSTHDR(&mh); c; c = CMSG_NXTHDR(&mh, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS && c->cmsg_len >= CMSG_LEN(sizeof(int))) {
        int in;
        std::memcpy(&in, CMSG_DATA(c), sizeof in);
        if (*fd >= 0) ::close(in);
        else *fd = in;
      }
    }
    if (size_t(n) > sizeof len - got) {
      early = size_t(n) - (sizeof len - got);
      got = sizeof len;
    } else {
      got += size_t(n);
    }
  }
  if (len > kMaxMessageBytes || early > len) goto fail;  // more than one message: not a reply
  body->resize(len);
  if (early) std::memcpy(&(*body)[0], inlineBuf, early);
  got = early;
  while (got < len) {
    ssize_t n = ::read(sock, &(*body)[got], len - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) goto fail;
    got += size_t(n);
  }
  return 0;
fail:
  if (*fd >= 0) ::close(*fd);
  *fd = -1;
  return -1;
}

}  // namespace

int ReceiveMessage(int sock, std::string* body, int* fd) { return ReceiveFramed(sock, body, fd, nullptr, 0); }

bool WatchReadable(int sock, uint64_t micros, unsigned slot) {
  static const bool many = sysconf(_SC_NPROCESSORS_ONLN) > 1;
  if (!many || micros == 0) return false;
  struct Record {
    uint32_t misses = 0;
    uint32_t skipped = 0;
  };
  static thread_local Record records[kWatchSlots];
  Record& rec = records[slot % kWatchSlots];
  if (rec.misses >= kWatchMissesMax) {
    if (++rec.skipped < kWatchProbeEvery) return false;
    rec.skipped = 0;
  }
  struct timespec t0;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  for (uint32_t i = 0;; ++i) {
    char c;
    const ssize_t n = ::recv(sock, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      if (n > 0) rec.misses = 0;
      return true;  // data, the end, or an error: the receive that follows tells which
    }
    if (i >= kWatchPauses) sched_yield();  // the peer may be waiting for this very core
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    const uint64_t spent = uint64_t(t.tv_sec - t0.tv_sec) * 1000000u + uint64_t(t.tv_nsec - t0.tv_nsec) / 1000u;
    if (spent >= micros) {
      if (rec.misses < kWatchMissesMax) rec.misses++;
      return false;
    }
  }
}

void FsMarkHostProcess() { g_isHost = true; }

namespace {

// The device setting is read once per device a process attaches to, not at every call: the
// files a program opened belong to one manager, so its mode cannot change while it runs.
bool UsesHostOn(const std::string& dir) {
  if (g_isHost) return false;
  if (const char* env = std::getenv(kEnvFsHost)) return std::strcmp(env, "1") == 0;
  static std::mutex lock;
  static std::string decidedFor;
  static bool decided = false, host = false;
  std::lock_guard<std::mutex> g(lock);
  if (!decided || decidedFor != dir) {
    host = PlatSettingInt(kSettingFsHost, 0) == 1;
    decidedFor = dir;
    decided = !dir.empty();
  }
  return host;
}

}  // namespace

bool FsUsesHost() { return UsesHostOn(PlatDeviceDirString()); }

int FsCall(const FsRequest& rq, FsReply* rp) {
  std::string dir = PlatDeviceDirString();
  if (!UsesHostOn(dir)) {
    PlatSettingsBatch settings;  // the card list costs one look at the settings file
    ManagerExecute(rq, rp);
    return 0;
  }
  if (dir.empty()) {
    rp->error = ERROR_PATH_NOT_FOUND;
    return -1;
  }
  if (RemoteCall(dir, rq, rp) == 0) return 0;
  rp->error = ERROR_DEVICE_NOT_AVAILABLE;
  return -1;
}

void FsSend(const FsRequest& rq) {
  std::string dir = PlatDeviceDirString();
  if (!UsesHostOn(dir)) {
    FsReply rp;
    FsCall(rq, &rp);
    return;
  }
  if (dir.empty() || ThreadConnection(dir) < 0) return;
  std::string msg;
  EncodeRequest(rq, &msg);
  if (SendMessage(t_conn.fd, msg, -1) == 0) return;
  // The host went away: what this process had open there went with it.
  ::close(t_conn.fd);
  t_conn.fd = -1;
  DropAnchor();
}

int HostProbe(const std::string& deviceDir, unsigned* pid) {
  std::string dir = deviceDir.empty() ? PlatDeviceDirString() : deviceDir;
  int s = dir.empty() ? -1 : ConnectRaw(dir);
  if (s < 0) return -1;
  unsigned p = Hello(s, false);
  ::close(s);
  if (!p) return -1;
  if (pid) *pid = p;
  return 0;
}

int HostEnsure(const std::string& deviceDir) {
  std::string dir = deviceDir.empty() ? PlatDeviceDirString() : deviceDir;
  if (dir.empty()) return -1;
  int s = OpenConnection(dir, false);
  if (s < 0) return -1;
  ::close(s);
  return 0;
}

int HostRequest(const std::string& deviceDir, const FsRequest& rq, FsReply* rp) {
  std::string dir = deviceDir.empty() ? PlatDeviceDirString() : deviceDir;
  int s = dir.empty() ? -1 : ConnectRaw(dir);
  if (s < 0) return -1;
  int rc = Hello(s, false) ? Exchange(s, rq, rp) : -1;
  ::close(s);
  return rc;
}

}  // namespace qnzfs
