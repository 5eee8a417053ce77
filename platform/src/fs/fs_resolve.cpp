// Lookups under a volume's host folder that cannot leave it: one kernel call resolving
// beneath the folder where the kernel has it, else a walk one component at a time.
#include "fs/fs_resolve.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fs/fs_limits.h"
#include "fs/fs_listing.h"
#include "fs/fs_text.h"

namespace qnzfs {

namespace {

// 0 unknown, 1 supported, 2 not supported (or the walk asked for, to test it).
std::atomic<int> g_beneath{std::getenv(kEnvWalkOnly) && std::strcmp(std::getenv(kEnvWalkOnly), "1") == 0 ? 2 : 0};

int OpenBeneath(int rootFd, const std::string& rel) {
#ifdef SYS_openat2
  if (g_beneath.load(std::memory_order_relaxed) == 2) return -2;
  struct open_how how;
  std::memset(&how, 0, sizeof how);
  how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  long fd = ::syscall(SYS_openat2, rootFd, rel.c_str(), &how, sizeof how);
  if (fd >= 0) {
    g_beneath.store(1, std::memory_order_relaxed);
    return int(fd);
  }
  if (errno == ENOSYS || errno == E2BIG || (errno == EINVAL && g_beneath.load() == 0)) {
    g_beneath.store(2, std::memory_order_relaxed);
    return -2;
  }
  g_beneath.store(1, std::memory_order_relaxed);
  return -1;
#else
  (void)rootFd;
  (void)rel;
  return -2;
#endif
}

// The attribute read relative to a folder descriptor (newer kernels; the number is the
// same on every architecture).
#ifndef SYS_getxattrat
#define SYS_getxattrat 464
#endif
struct XattrArgs {
  uint64_t value;
  uint32_t size;
  uint32_t flags;
};
std::atomic<bool> g_noXattrAt{false};

}  // namespace

long GetXattrAt(int dirFd, const std::string& leaf, const char* name, void* value, size_t size) {
  if (!g_noXattrAt.load(std::memory_order_relaxed)) {
    XattrArgs args = {uint64_t(reinterpret_cast<uintptr_t>(value)), uint32_t(size), 0};
    long n = ::syscall(SYS_getxattrat, dirFd, leaf.c_str(), AT_SYMLINK_NOFOLLOW, name, &args, sizeof args);
    if (n >= 0 || errno != ENOSYS) return n;
    g_noXattrAt.store(true, std::memory_order_relaxed);
  }
  return ::lgetxattr(PathAt(dirFd, leaf).c_str(), name, value, size);
}

void UniqueFd::Reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

int OpenVolumeRoot(const std::string& hostRoot) {
  return ::open(hostRoot.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

std::string LookupAt(int dirFd, const std::u16string& want, struct stat* st) {
  std::string exact = ToUtf8(want);
  if (::fstatat(dirFd, exact.c_str(), st, AT_SYMLINK_NOFOLLOW) == 0) return exact;
  // Another case, or none: the folder's kept listing answers while the folder is unchanged.
  struct stat folder;
  if (::fstat(dirFd, &folder) != 0) return "";
  std::string found = FindIgnoringCase(dirFd, folder, want);
  if (!found.empty() && ::fstatat(dirFd, found.c_str(), st, AT_SYMLINK_NOFOLLOW) != 0) found.clear();
  return found;
}

int OpenFolderBeneath(int rootFd, const std::vector<std::u16string>& parts, size_t count) {
  if (count == 0) return ::fcntl(rootFd, F_DUPFD_CLOEXEC, 0);
  // Names as given first, in one call; a miss (another case, a link, a file) walks.
  std::string rel;
  for (size_t i = 0; i < count; ++i) {
    if (i) rel += '/';
    rel += ToUtf8(parts[i]);
  }
  int fd = OpenBeneath(rootFd, rel);
  if (fd >= 0) return fd;
  UniqueFd cur(::fcntl(rootFd, F_DUPFD_CLOEXEC, 0));
  for (size_t i = 0; i < count && cur.Get() >= 0; ++i) {
    struct stat st {};
    std::string name = LookupAt(cur.Get(), parts[i], &st);
    // A symbolic link is never walked as a folder, so nothing resolves outside the volume.
    if (name.empty() || !S_ISDIR(st.st_mode)) return -1;
    // O_NOFOLLOW: a folder swapped for a link since the look fails here.
    cur.Reset(::openat(cur.Get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  return cur.Release();
}

std::string PathAt(int dirFd, const std::string& leaf) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "/proc/self/fd/%d", dirFd);
  return leaf.empty() ? std::string(buf) : std::string(buf) + "/" + leaf;
}

int ReopenFd(int pathFd, int flags) { return ::open(PathAt(pathFd, "").c_str(), flags | O_CLOEXEC); }

}  // namespace qnzfs
