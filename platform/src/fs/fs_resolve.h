// Lookups under a volume's host folder that cannot leave it: each step is taken relative
// to a descriptor of the folder it starts from, and no symbolic link is ever followed.
#pragma once
#include <sys/stat.h>

#include <string>
#include <vector>

namespace qnzfs {

// One owned descriptor.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.Release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) Reset(o.Release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int Get() const { return fd_; }
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void Reset(int fd = -1);

 private:
  int fd_ = -1;
};

// A path-only descriptor of a volume's host folder itself (its own path is trusted).
int OpenVolumeRoot(const std::string& hostRoot);

// Finds a name in the folder `dirFd`, exact first, else ignoring case; answers the on-disk
// name with its lstat in *st, or "" when there is none.
std::string LookupAt(int dirFd, const std::u16string& want, struct stat* st);

// Opens (path only) the folder that the components name beneath rootFd. Components are
// single names ("." and ".." refused before). Answers -1 when one is missing, is not a
// folder, or is a symbolic link.
int OpenFolderBeneath(int rootFd, const std::vector<std::u16string>& parts, size_t count);

// A path that names `leaf` inside the folder `dirFd` without resolving the folder's path
// again ("/proc/self/fd/N/leaf"), for the calls that have no descriptor form (extended
// attributes); used with the calls that do not follow a final link.
std::string PathAt(int dirFd, const std::string& leaf);

// Reads an extended attribute of `leaf` inside `dirFd` without following it: lgetxattr's
// answer (size read, or -1 with errno).
long GetXattrAt(int dirFd, const std::string& leaf, const char* name, void* value, size_t size);

// Reopens what a path-only descriptor names, with real access (never a link: the caller
// checked the type).
int ReopenFd(int pathFd, int flags);

}  // namespace qnzfs
