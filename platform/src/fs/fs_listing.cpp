// Folder listings kept for lookups that ignore case. A listing is current while the folder's
// change time (which every create, remove and rename in it sets, and which no program can
// set back) is the one seen when it was read, provided that time was older than the read
// by more than the file system's clock step: a change made right after the read could
// otherwise carry the same time.
#include "fs/fs_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <list>
#include <mutex>
#include <unordered_map>

#include "fs/fs_limits.h"
#include "fs/fs_text.h"

namespace qnzfs {

namespace {

struct Listing {
  dev_t dev = 0;
  ino_t ino = 0;
  struct timespec ctime {};
  std::unordered_map<std::u16string, std::string> byFolded;  // first on-disk name of each
};

std::mutex g_lock;
std::list<Listing> g_listings;  // most recently used first, at most kListingFolders

std::u16string Folded(const std::u16string& s) {
  std::u16string f(s);
  for (char16_t& c : f) c = FoldUnit(c);
  return f;
}

int64_t Nanos(const struct timespec& t) { return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; }

bool SameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Reads the folder: the listing when out is given (false when it has more entries than are
// kept, or none was asked for) and the name that matches, found in read order.
bool ReadListing(int dirFd, const std::u16string& folded, Listing* out, std::string* found) {
  int rd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (rd < 0) return false;
  DIR* d = ::fdopendir(rd);
  if (!d) {
    ::close(rd);
    return false;
  }
  bool whole = out != nullptr;
  while (struct dirent* e = ::readdir(d)) {
    if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
    std::u16string key = Folded(ToUtf16(e->d_name));
    if (found->empty() && key == folded) *found = e->d_name;
    if (!whole) {
      if (!found->empty()) break;
      continue;
    }
    if (out->byFolded.size() >= kListingEntries) {
      whole = false;
      out->byFolded.clear();
      if (!found->empty()) break;
      continue;
    }
    out->byFolded.emplace(std::move(key), e->d_name);
  }
  ::closedir(d);
  return whole;
}

}  // namespace

std::string FindIgnoringCase(int dirFd, const struct stat& folder, const std::u16string& want) {
  const std::u16string folded = Folded(want);
  {
    std::lock_guard<std::mutex> g(g_lock);
    for (auto it = g_listings.begin(); it != g_listings.end(); ++it) {
      if (it->dev != folder.st_dev || it->ino != folder.st_ino) continue;
      if (!SameTime(it->ctime, folder.st_ctim)) {
        g_listings.erase(it);
        break;
      }
      g_listings.splice(g_listings.begin(), g_listings, it);
      auto hit = it->byFolded.find(folded);
      return hit == it->byFolded.end() ? std::string() : hit->second;
    }
  }
  struct timespec readAt;
  clock_gettime(CLOCK_REALTIME, &readAt);
  // A folder changed within the settle time is read without keeping its listing.
  const bool keep = Nanos(folder.st_ctim) + kListingSettleNanos < Nanos(readAt);
  Listing fresh;
  std::string found;
  if (ReadListing(dirFd, folded, keep ? &fresh : nullptr, &found)) {
    fresh.dev = folder.st_dev;
    fresh.ino = folder.st_ino;
    fresh.ctime = folder.st_ctim;
    std::lock_guard<std::mutex> g(g_lock);
    g_listings.push_front(std::move(fresh));
    if (g_listings.size() > kListingFolders) g_listings.pop_back();
  }
  return found;
}

}  // namespace qnzfs
