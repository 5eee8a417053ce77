// The base file system of one volume: device paths over a host folder, the attributes
// the layer stores, ROM trees and share modes. Its entry points have the filter shapes.
#include "fs/fs_base.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include "fs/fs_limits.h"
#include "fs/fs_resolve.h"
#include "fs/fs_text.h"
#include "qnzplat/kernel.h"

namespace qnzfs {

// Made by BaseVolumeCreate, freed by BaseVolumeDestroy, and passed through the entry points as an
// opaque PVOLUME. The root path, serial and ROM trees are set at creation and only read
// afterwards; rootFd is the one field filled later, so it has the lock.
struct BaseVolume {
  std::string root;
  // A path-only descriptor of the root, opened once (again while the folder is missing).
  std::mutex rootLock;
  int rootFd = -1;
  // A path such as "\a\b" is kept as {a, b} and covers that folder and what lies below it.
  std::vector<std::vector<std::u16string>> romTrees;  // each as its components
  uint32_t serial = 0;
};

namespace {

// One open handle: the PFILE or HANDLE a caller holds is this object's address. The handle owns
// it, g_openFiles only points to it, and B_CloseFile frees it.
struct BaseFile {
  BaseVolume* volume = nullptr;
  int fd = -1;
  // The path as the caller gave it. B_GetFileInformationByHandle resolves it again, and compares
  // inodes because the path may by then name something else.
  std::u16string path;
  // Kept here instead of in the host descriptor: data goes through pread and pwrite, so the
  // WithSeek calls leave it alone.
  uint64_t position = 0;
  bool canRead = false;
  bool canWrite = false;
  DWORD share = 0;
  bool writeThrough = false;
  // The key under which the handle sits in g_openFiles. It must not change while the file is open,
  // or B_CloseFile would not find its entry.
  dev_t dev = 0;
  ino_t ino = 0;
};

// A snapshot of the matches taken by B_FindFirstFileW; later changes in the folder do not show.
// The index names the entry that B_FindNextFileW hands out next.
struct BaseSearch {
  std::vector<WIN32_FIND_DATAW> entries;
  size_t next = 0;
};

// Open files of every volume by host identity: share modes and the delete rule.
std::mutex g_shareLock;
// A multimap because one file may be open several times. Keying by device and inode instead of by
// path makes two spellings or two hard links of one file meet in the same share check. Guarded by
// g_shareLock.
std::multimap<std::pair<dev_t, ino_t>, BaseFile*> g_openFiles;
// The file this thread opened last: set by a successful B_CreateFileW, cleared by
// BaseResetLastOpen or when the same thread closes that file.
thread_local PFILE t_lastOpen = 0;

// An entry found beneath a volume's folder. Calls reach it only through the descriptor
// of the folder holding it and its single name, so a folder swapped for a link after the
// lookup cannot lead outside.
struct Resolved {
  std::vector<std::u16string> parts;  // requested components
  UniqueFd parentOwned;               // the folder holding the entry, when opened for it
  int parent = -1;                    // parentOwned, the volume's root, or a folder the caller holds
  std::string leaf;                   // on-disk name when it exists, else the name given; "" the root
  std::u16string name;                // on-disk name of the last component when it exists
  bool parentExists = false;
  bool exists = false;
  bool isDir = false;
  bool isLink = false;
  bool isSpecial = false;  // a named pipe, device node or socket: listed, never opened
  bool isRoot = false;
  // Holds data only when exists is true. Its device and inode identify the entry in later open,
  // move and replacement checks.
  struct stat st {};
  // The entry as a path for the calls without a descriptor form (they never follow it).
  std::string At() const { return PathAt(parent, leaf); }
};

// Needs st to be filled first. At most one of the three flags is set; none set means a regular
// file.
void Classify(Resolved* r) {
  r->isLink = S_ISLNK(r->st.st_mode);
  r->isDir = S_ISDIR(r->st.st_mode);
  r->isSpecial = !r->isLink && !r->isDir && !S_ISREG(r->st.st_mode);
}

// Refusing "." and ".." keeps a path from climbing out of the volume, since the components are
// later walked on the host. Control characters and the reserved punctuation fail too; '*' and '?'
// pass only when the caller is searching.
bool BadComponent(const std::u16string& c, bool allowWildcards) {
  if (c == u"." || c == u"..") return true;
  for (char16_t u : c) {
    if (u < 32 || u == u'<' || u == u'>' || u == u':' || u == u'"' || u == u'|') return true;
    if (!allowWildcards && (u == u'*' || u == u'?')) return true;
  }
  return false;
}

// Splits "\a\b" (also '/' separated, repeated separators ignored).
bool SplitPath(const std::u16string& path, std::vector<std::u16string>* parts, bool lastMayWild) {
  // "\a//b\" gives {a, b}; "\" and the empty string give an empty list, which Resolve takes as the
  // root.
  parts->clear();
  std::u16string cur;
  for (char16_t u : path) {
    if (u == u'\\' || u == u'/') {
      if (!cur.empty()) parts->push_back(cur);
      cur.clear();
    } else {
      cur += u;
    }
  }
  if (!cur.empty()) parts->push_back(cur);
  for (size_t i = 0; i < parts->size(); ++i) {
    // Only the last component may hold wildcards, and only on request: "\a\b*" passes for a
    // search, "\a*\b" does not.
    if (BadComponent((*parts)[i], lastMayWild && i + 1 == parts->size())) return false;
  }
  return true;
}

// Callers borrow the descriptor and must not close it. The lock keeps two first callers from both
// opening the root and losing one descriptor.
int RootFd(BaseVolume* v) {
  std::lock_guard<std::mutex> g(v->rootLock);
  if (v->rootFd < 0) v->rootFd = OpenVolumeRoot(v->root);
  return v->rootFd;
}

// Turns a volume path into a folder descriptor plus one name. A return of 0 means only that the
// path was well formed and the root reachable: a missing entry or parent also gives 0, so callers
// must look at exists and parentExists. For "\a\b\c.txt" the folders a and b are walked to get the
// parent, then c.txt is looked up inside it.
DWORD Resolve(BaseVolume* v, LPCWSTR path, Resolved* r, bool lastMayWild = false) {
  if (!path) return ERROR_INVALID_PARAMETER;
  std::u16string p(path);
  if (p.size() > kMaxPathUnits) return ERROR_FILENAME_EXCED_RANGE;
  if (!SplitPath(p, &r->parts, lastMayWild)) return ERROR_INVALID_NAME;
  int root = RootFd(v);
  if (root < 0) return ERROR_PATH_NOT_FOUND;
  if (r->parts.empty()) {
    r->isRoot = r->exists = r->isDir = r->parentExists = true;
    ::fstat(root, &r->st);
    // The root has no containing folder, so parent is the root itself and leaf stays empty.
    // Callers that act on a leaf have to deal with isRoot before that.
    r->parent = root;
    return 0;
  }
  if (r->parts.size() == 1) {
    r->parent = root;
  } else {
    // All components but the last. Resolved owns this descriptor, whereas the root's, used for a
    // single component, stays with the volume.
    r->parentOwned.Reset(OpenFolderBeneath(root, r->parts, r->parts.size() - 1));
    r->parent = r->parentOwned.Get();
  }
  if (r->parent < 0) {
    r->parentExists = false;
    return 0;
  }
  r->parentExists = true;
  const std::u16string& last = r->parts.back();
  // A pattern names no single entry, so exists stays false and leaf empty; B_FindFirstFileW lists
  // the parent instead.
  if (lastMayWild && HasWildcard(last)) return 0;
  std::string name = LookupAt(r->parent, last, &r->st);
  if (name.empty()) {
    // The entry is missing but its folder is there: the requested spelling is kept so that a
    // create can use it.
    r->leaf = ToUtf8(last);
    r->name = last;
    return 0;
  }
  // From here on the on-disk spelling is used, which may differ from the requested one.
  r->leaf = name;
  r->name = ToUtf16(name);
  r->exists = true;
  Classify(r);
  return 0;
}

// A prefix match by whole components: a tree {a} covers "\a" and "\a\x" but not "\ab". It judges
// the path alone; RomEntry then excepts entries carrying the RAM marker.
bool InRom(const BaseVolume* v, const std::vector<std::u16string>& parts) {
  for (const auto& tree : v->romTrees) {
    if (tree.empty() || tree.size() > parts.size()) continue;
    bool match = true;
    for (size_t i = 0; i < tree.size() && match; ++i) match = NameEquals(tree[i], parts[i]);
    if (match) return true;
  }
  return false;
}

DWORD StoredAttributes(const Resolved& r) {
  uint32_t v = 0;
  // An attribute that is absent, unreadable or of another size counts as no stored attributes.
  if (GetXattrAt(r.parent, r.leaf, kAttributeXattr, &v, sizeof v) != sizeof v) return 0;
  return v & kStoredAttributeMask;
}

// Takes a path because the link itself is addressed, not its target. Bits outside the mask are
// dropped without an error.
int StoreAttributes(const std::string& at, DWORD attrs) {
  uint32_t v = attrs & kStoredAttributeMask;
  // Nothing to store means removing the attribute; ENODATA says it was already absent, which is
  // the wanted state.
  if (v == 0) {
    if (::lremovexattr(at.c_str(), kAttributeXattr) != 0 && errno != ENODATA) return -1;
    return 0;
  }
  return ::lsetxattr(at.c_str(), kAttributeXattr, &v, sizeof v, 0);
}

// Entries made through the layer inside a ROM tree are RAM files (as on the device, where
// new files in a ROM folder live in RAM); they carry a marker.
void MarkRam(const std::string& at) {
  uint32_t one = 1;
  ::lsetxattr(at.c_str(), kRamXattr, &one, sizeof one, 0);
}

// True for an entry that belongs to the ROM image and so must not change. The marker counts by its
// presence and size, not its value. A missing entry inside a ROM tree also gives true, so callers
// test exists first.
bool RomEntry(const BaseVolume* v, const Resolved& r) {
  if (!InRom(v, r.parts)) return false;
  uint32_t one = 0;
  return !(r.exists && GetXattrAt(r.parent, r.leaf, kRamXattr, &one, sizeof one) == sizeof one);
}

// Merges the stored bits with those derived from the entry type and the ROM trees.
// FILE_ATTRIBUTE_NORMAL stands alone: it is returned only when no other bit is set.
DWORD AttributesOf(const BaseVolume* v, const Resolved& r) {
  if (r.isRoot) return FILE_ATTRIBUTE_DIRECTORY;
  DWORD a = StoredAttributes(r);
  if (r.isDir) a |= FILE_ATTRIBUTE_DIRECTORY;
  if (r.isLink) a |= FILE_ATTRIBUTE_REPARSE_POINT;
  if (r.isSpecial) a |= FILE_ATTRIBUTE_SPECIAL;
  if (RomEntry(v, r)) a |= FILE_ATTRIBUTE_INROM;
  return a ? a : FILE_ATTRIBUTE_NORMAL;
}

// Counts every handle, including those without data access that ShareConflict ignores, so even an
// attribute-only open blocks a delete or a file move.
bool IsOpen(dev_t dev, ino_t ino) {
  std::lock_guard<std::mutex> g(g_shareLock);
  return g_openFiles.count({dev, ino}) != 0;
}

// Works both ways: each side's access must be allowed by the other's share mode. If a reads with
// FILE_SHARE_READ and b wants to write, a's share lacks FILE_SHARE_WRITE and the result is a
// conflict, whatever b shares.
bool ShareConflict(const BaseFile& a, const BaseFile& b) {
  // Opens without data access (attribute queries) take part in no share check.
  if (!(a.canRead || a.canWrite) || !(b.canRead || b.canWrite)) return false;
  if (b.canRead && !(a.share & FILE_SHARE_READ)) return true;
  if (b.canWrite && !(a.share & FILE_SHARE_WRITE)) return true;
  if (a.canRead && !(b.share & FILE_SHARE_READ)) return true;
  if (a.canWrite && !(b.share & FILE_SHARE_WRITE)) return true;
  return false;
}

BOOL Fail(DWORD err) {
  SetLastError(err);
  return FALSE;
}

BaseFile* AsFile(PFILE f) { return reinterpret_cast<BaseFile*>(f); }
BaseVolume* AsVolume(PVOLUME v) { return reinterpret_cast<BaseVolume*>(v); }

// Takes the first source that answers: the time set through B_SetFileTime, then the host's birth
// time, then the last write time.
FILETIME CreationTime(int fd, const struct stat& st) {
  uint64_t stored = 0;
  if (::fgetxattr(fd, kCreationXattr, &stored, sizeof stored) == sizeof stored) {
    FILETIME ft;
    ft.dwLowDateTime = DWORD(stored);
    ft.dwHighDateTime = DWORD(stored >> 32);
    return ft;
  }
  struct statx sx {};
  // statx can succeed on a file system that keeps no birth time, so the returned mask has to be
  // checked as well.
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME))
    return ToFileTime(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec);
  return ToFileTime(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
}

void FillFindData(const BaseVolume* v, const Resolved& r, WIN32_FIND_DATAW* d) {
  std::memset(d, 0, sizeof *d);
  d->dwFileAttributes = AttributesOf(v, r);
  FILETIME m = ToFileTime(r.st.st_mtim.tv_sec, r.st.st_mtim.tv_nsec);
  d->ftLastWriteTime = m;
  d->ftLastAccessTime = ToFileTime(r.st.st_atim.tv_sec, r.st.st_atim.tv_nsec);
  d->ftCreationTime = m;
  // Folders report size 0. A file of 5368709120 bytes (0x140000000) gives high 1 and low
  // 0x40000000.
  if (!r.isDir) {
    uint64_t size = uint64_t(r.st.st_size);
    d->nFileSizeHigh = DWORD(size >> 32);
    d->nFileSizeLow = DWORD(size);
  }
  // Longer names are cut to MAX_PATH - 1 units, which leaves room for the terminator.
  size_t n = r.name.size() < MAX_PATH - 1 ? r.name.size() : MAX_PATH - 1;
  std::memcpy(d->cFileName, r.name.data(), n * sizeof(WCHAR));
  d->cFileName[n] = 0;
}

// Tells a missing last component from a missing folder on the way to it. Meant for a Resolved
// whose exists is false.
DWORD NotFound(const Resolved& r) { return r.parentExists ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND; }

// ---- handle entry points ----

BOOL B_CloseFile(PFILE f) {
  BaseFile* file = AsFile(f);
  if (!file) return Fail(ERROR_INVALID_HANDLE);
  {
    // The entry leaves the map before the descriptor is closed. While the descriptor is open the
    // host cannot give the inode number to a new file, so a stale entry never stands for a
    // different file.
    std::lock_guard<std::mutex> g(g_shareLock);
    auto range = g_openFiles.equal_range({file->dev, file->ino});
    for (auto it = range.first; it != range.second; ++it) {
      // Other handles to the same file share the key, so the match is by address.
      if (it->second == file) {
        g_openFiles.erase(it);
        break;
      }
    }
  }
  if (t_lastOpen == f) t_lastOpen = 0;
  ::close(file->fd);
  delete file;
  SetLastError(0);
  return TRUE;
}

// Resolves the path, judges the disposition against what is there, opens the entry, registers it
// for the share check and only then truncates or writes attributes. The lookup and the open are
// separate steps, so an entry that changes between them sends the loop round once more; a second
// change is reported as an error.
HANDLE B_CreateFileW(PVOLUME vol, HANDLE, LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES,
                     DWORD disposition, DWORD flags, HANDLE) {
  BaseVolume* v = AsVolume(vol);
  if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  // MAXIMUM_ALLOWED grants reading only. An access of 0 sets neither flag: the handle then serves
  // queries and takes no part in share checks.
  bool wantRead = access & (GENERIC_READ | GENERIC_ALL | GENERIC_EXECUTE | MAXIMUM_ALLOWED);
  bool wantWrite = access & (GENERIC_WRITE | GENERIC_ALL);
  for (int attempt = 0; attempt < 2; ++attempt) {
    Resolved r;
    DWORD err = Resolve(v, path, &r);
    if (!err && !r.parentExists) err = ERROR_PATH_NOT_FOUND;
    if (!err && (r.isRoot || r.isDir)) err = ERROR_ACCESS_DENIED;
    bool rom = InRom(v, r.parts);  // a new file here is a RAM file
    // Write access opens the host file for reading too; canRead, not the descriptor, is what
    // refuses reads on a write-only handle.
    int oflags = O_CLOEXEC | O_NOFOLLOW | (wantWrite ? O_RDWR : O_RDONLY);
    if (flags & FILE_FLAG_WRITE_THROUGH) oflags |= O_DSYNC;
    bool truncate = false;
    if (!err && r.exists) {
      DWORD attrs = AttributesOf(v, r);
      // CREATE_ALWAYS and TRUNCATE_EXISTING empty the file, so read-only and ROM files refuse them
      // even when no write access is asked for.
      bool changes = wantWrite || disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
      // Tested first, so CREATE_NEW on an existing read-only or ROM file reports that it exists,
      // not that access is denied.
      if (disposition == CREATE_NEW) err = ERROR_FILE_EXISTS;
      else if (changes && (attrs & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_INROM))) err = ERROR_ACCESS_DENIED;
      else if (disposition == TRUNCATE_EXISTING && !wantWrite) err = ERROR_ACCESS_DENIED;
      else if (r.isLink || r.isSpecial) err = ERROR_ACCESS_DENIED;  // only regular files are files
      truncate = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
    } else if (!err) {
      // The other dispositions create the file. O_EXCL makes the open fail if the name has
      // appeared since the lookup, so an entry that was not judged above is never taken for a new
      // one.
      if (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING) err = ERROR_FILE_NOT_FOUND;
      else oflags |= O_CREAT | O_EXCL;
    }
    if (err) {
      SetLastError(err);
      return INVALID_HANDLE_VALUE;
    }
    int fd = -1;
    struct stat st {};
    if (r.exists) {
      // The entry is pinned path-only and its type checked before it is opened for data:
      // a pipe or device node swapped in is never opened (which could block or never end).
      UniqueFd pinned(::openat(r.parent, r.leaf.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
      struct stat now {};
      if (pinned.Get() < 0 || ::fstat(pinned.Get(), &now) != 0) {
        if (errno == ENOENT && attempt == 0) continue;  // gone meanwhile: look again
        SetLastError(ErrnoToError(errno));
        return INVALID_HANDLE_VALUE;
      }
      // The attribute and type checks were made on the entry found by Resolve; another inode under
      // the same name has to be judged afresh.
      if (now.st_ino != r.st.st_ino || now.st_dev != r.st.st_dev) {
        if (attempt == 0) continue;  // replaced meanwhile: look again
        SetLastError(ERROR_SHARING_VIOLATION);
        return INVALID_HANDLE_VALUE;
      }
      if (!S_ISREG(now.st_mode)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
      }
      // The type check has already ruled out a link, so O_NOFOLLOW is dropped for the reopen. It
      // goes through the pinned descriptor and not the name, so it reaches the file that was
      // checked.
      fd = ReopenFd(pinned.Get(), oflags & ~O_NOFOLLOW);
      st = now;  // the same file: the pinned descriptor held it
    } else {
      // Creating a new file always needs a descriptor that can write its attributes.
      fd = ::openat(r.parent, r.leaf.c_str(), oflags, 0644);
      if (fd < 0 && errno == EEXIST && attempt == 0) continue;  // made meanwhile: look again
    }
    if (fd < 0) {
      SetLastError(ErrnoToError(errno));
      return INVALID_HANDLE_VALUE;
    }
    bool created = (oflags & O_CREAT) != 0;
    // A new file had no identity at lookup time; the share map needs its device and inode.
    if (created) ::fstat(fd, &st);
    auto* file = new BaseFile;
    file->volume = v;
    file->fd = fd;
    file->path = path;
    file->canRead = wantRead;
    file->canWrite = wantWrite;
    file->share = share;
    file->writeThrough = (flags & FILE_FLAG_WRITE_THROUGH) != 0;
    file->dev = st.st_dev;
    file->ino = st.st_ino;
    {
      // The check and the insert happen under one lock, so two conflicting opens cannot both pass.
      std::lock_guard<std::mutex> g(g_shareLock);
      auto range = g_openFiles.equal_range({st.st_dev, st.st_ino});
      for (auto it = range.first; it != range.second; ++it) {
        if (ShareConflict(*it->second, *file)) {
          ::close(fd);
          delete file;
          SetLastError(ERROR_SHARING_VIOLATION);
          return INVALID_HANDLE_VALUE;
        }
      }
      g_openFiles.emplace(std::make_pair(st.st_dev, st.st_ino), file);
    }
    // Truncation waits until the share check has passed; otherwise a refused open would still have
    // wiped the data under another handle.
    if (truncate && ::ftruncate(fd, 0) != 0) {
      DWORD e = ErrnoToError(errno);
      B_CloseFile(reinterpret_cast<PFILE>(file));
      // Set after B_CloseFile, which resets the last error to 0.
      SetLastError(e);
      return INVALID_HANDLE_VALUE;
    }
    // The attribute bits in flags apply to new files only; CREATE_ALWAYS on an existing file keeps
    // the stored ones.
    if (created && (flags & kStoredAttributeMask)) {
      uint32_t a = flags & kStoredAttributeMask;
      ::fsetxattr(fd, kAttributeXattr, &a, sizeof a, 0);
    }
    if (created && rom) {
      // Without the marker the new file would count as a ROM entry, and later writes, moves and
      // deletes would be refused.
      uint32_t one = 1;
      ::fsetxattr(fd, kRamXattr, &one, sizeof one, 0);
    }
    t_lastOpen = reinterpret_cast<PFILE>(file);
    bool existed = !created;
    // ERROR_ALREADY_EXISTS here goes with a valid handle: it tells the caller that the file was
    // opened, not made.
    SetLastError(existed && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS) ? ERROR_ALREADY_EXISTS
                                                                                         : 0);
    return reinterpret_cast<HANDLE>(file);
  }
  SetLastError(ERROR_ACCESS_DENIED);
  return INVALID_HANDLE_VALUE;
}

// Reads at the given offset and leaves the handle's position unchanged.
BOOL B_ReadFileWithSeek(PFILE f, LPVOID buffer, DWORD toRead, LPDWORD read, LPOVERLAPPED, DWORD low, DWORD high) {
  BaseFile* file = AsFile(f);
  if (read) *read = 0;
  if (!file) return Fail(ERROR_INVALID_HANDLE);
  if (!file->canRead) return Fail(ERROR_ACCESS_DENIED);
  if (toRead && !buffer) return Fail(ERROR_INVALID_PARAMETER);
  uint64_t at = (uint64_t(high) << 32) | low;
  size_t done = 0;
  // pread may return less than asked, so it is repeated until the buffer is full. End of file ends
  // the loop with success: asking for 100 bytes at offset 80 of a 100-byte file gives TRUE and a
  // count of 20, and at the end itself TRUE and 0.
  while (done < toRead) {
    ssize_t n = ::pread(file->fd, static_cast<char*>(buffer) + done, toRead - done, off_t(at + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(ErrnoToError(errno));
    if (n == 0) break;
    done += size_t(n);
  }
  if (read) *read = DWORD(done);
  SetLastError(0);
  return TRUE;
}

BOOL B_ReadFile(PFILE f, LPVOID buffer, DWORD toRead, LPDWORD read, LPOVERLAPPED o) {
  BaseFile* file = AsFile(f);
  if (!file) return Fail(ERROR_INVALID_HANDLE);
  DWORD got = 0;
  // The 64-bit position is split into the two halves the seek form takes. A failed read reports 0
  // bytes and leaves the position where it was.
  BOOL ok = B_ReadFileWithSeek(f, buffer, toRead, &got, o, DWORD(file->position), DWORD(file->position >> 32));
  if (ok) file->position += got;
  if (read) *read = got;
  return ok;
}

BOOL B_WriteFileWithSeek(PFILE f, LPCVOID buffer, DWORD toWrite, LPDWORD written, LPOVERLAPPED, DWORD low,
                         DWORD high) {
  BaseFile* file = AsFile(f);
  if (written) *written = 0;
  if (!file) return Fail(ERROR_INVALID_HANDLE);
  if (!file->canWrite) return Fail(ERROR_ACCESS_DENIED);
  if (toWrite && !buffer) return Fail(ERROR_INVALID_PARAMETER);
  uint64_t at = (uint64_t(high) << 32) | low;
  size_t done = 0;
  while (done < toWrite) {
    ssize_t n = ::pwrite(file->fd, static_cast<const char*>(buffer) + done, toWrite - done, off_t(at + done));
    if (n < 0 && errno == EINTR) continue;
    // A result of 0 for a non-empty request would repeat without end, so it is reported as a full
    // disk. The bytes written before a failure are still counted.
    if (n <= 0) {
      if (written) *written = DWORD(done);
      return Fail(n < 0 ? ErrnoToError(errno) : ERROR_DISK_FULL);
    }
    done += size_t(n);
  }
  if (written) *written = DWORD(done);
  SetLastError(0);
  return TRUE;
}

BOOL B_WriteFile(PFILE f, LPCVOID buffer, DWORD toWrite, LPDWORD written, LPOVERLAPPED o) {
  BaseFile* file = AsFile(f);
  if (!file) return Fail(ERROR_INVALID_HANDLE);
  DWORD put = 0;
  BOOL ok = B_WriteFileWithSeek(f, buffer, toWrite, &put, o, DWORD(file->position), DWORD(file->position >> 32));
  // Advanced even on failure, because the counted bytes are in the file. If 4096 of 10000 bytes go
  // in before the disk fills, the call returns FALSE, reports 4096 and moves the position by 4096.
  file->position += put;
  if (written) *written = put;
  return ok;
}

DWORD B_SetFilePointer(PFILE f, LONG distance, PLONG high, DWORD method) {
  BaseFile* file = AsFile(f);
  if (!file) {
    SetLastError(ERROR_INVALID_HANDLE);
    return INVALID_SET_FILE_POINTER;
  }
  // With a high part the two halves form one signed 64-bit distance: high -1 and low -16 join to
  // 0xFFFFFFFFFFFFFFF0, which is -16. Without it, the 32-bit distance is sign-extended.
  int64_t move = high ? int64_t((uint64_t(uint32_t(*high)) << 32) | uint32_t(distance)) : int64_t(distance);
  int64_t base = 0;
  if (method == FILE_CURRENT) {
    base = int64_t(file->position);
  } else if (method == FILE_END) {
    struct stat st {};
    if (::fstat(file->fd, &st) != 0) {
      SetLastError(ErrnoToError(errno));
      return INVALID_SET_FILE_POINTER;
    }
    base = st.st_size;
  } else if (method != FILE_BEGIN) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  // Both terms are below 2^63 in magnitude only when they come from sane files; check.
  if ((move > 0 && base > INT64_MAX - move) || base + move < 0) {
    SetLastError(ERROR_NEGATIVE_SEEK);
    return INVALID_SET_FILE_POINTER;
  }
  uint64_t pos = uint64_t(base + move);
  // Without a high part the caller sees only 32 bits, and 0xFFFFFFFF means failure, so 0xFFFFFFFE
  // is the last position allowed.
  if (!high && pos > 0xFFFFFFFEull) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  // Moving past the end does not grow the file; a later write or B_SetEndOfFile does.
  file->position = pos;
  if (high) *high = LONG(pos >> 32);
  // With a high part a valid low half may equal INVALID_SET_FILE_POINTER; the last error of 0
  // tells it from a failure.
  SetLastError(0);
  return DWORD(pos);
}

BOOL B_SetEndOfFile(PFILE f) {
  BaseFile* file = AsFile(f);
  if (!file) return Fail(ERROR_INVALID_HANDLE);
  if (!file->canWrite) return Fail(ERROR_ACCESS_DENIED);
  // Cuts or extends the file to the handle's position; an extended part reads as zeros.
  if (::ftruncate(file->fd, off_t(file->position)) != 0) return Fail(ErrnoToError(errno));
  SetLastError(0);
  return TRUE;
}

DWORD B_GetFileSize(PFILE f, LPDWORD high) {
  BaseFile* file = AsFile(f);
  struct stat st {};
  if (!file || ::fstat(file->fd, &st) != 0) {
    SetLastError(file ? ErrnoToError(errno) : ERROR_INVALID_HANDLE);
    return INVALID_FILE_SIZE;
  }
  if (high) *high = DWORD(uint64_t(st.st_size) >> 32);
  // The low half of a real size can equal INVALID_FILE_SIZE, so callers tell success by this 0.
  SetLastError(0);
  return DWORD(uint64_t(st.st_size));
}

BOOL B_GetFileTime(PFILE f, LPFILETIME creation, LPFILETIME access, LPFILETIME write) {
  BaseFile* file = AsFile(f);
  struct stat st {};
  if (!file) return Fail(ERROR_INVALID_HANDLE);
  if (::fstat(file->fd, &st) != 0) return Fail(ErrnoToError(errno));
  if (creation) *creation = CreationTime(file->fd, st);
  if (access) *access = ToFileTime(st.st_atim.tv_sec, st.st_atim.tv_nsec);
  if (write) *write = ToFileTime(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  SetLastError(0);
  return TRUE;
}

BOOL B_SetFileTime(PFILE f, const FILETIME* creation, const FILETIME* access, const FILETIME* write) {
  BaseFile* file = AsFile(f);
  if (!file) return Fail(ERROR_INVALID_HANDLE);
  if (!file->canWrite) return Fail(ERROR_ACCESS_DENIED);
  struct timespec ts[2];
  // futimens expects the access time first and the modification time second. A null pointer
  // becomes UTIME_OMIT, which leaves that time unchanged.
  const FILETIME* in[2] = {access, write};
  for (int i = 0; i < 2; ++i) {
    if (!in[i]) {
      ts[i].tv_sec = 0;
      ts[i].tv_nsec = UTIME_OMIT;
      continue;
    }
    int64_t s;
    long ns;
    FromFileTime(*in[i], &s, &ns);
    ts[i].tv_sec = time_t(s);
    ts[i].tv_nsec = ns;
  }
  if (::futimens(file->fd, ts) != 0) return Fail(ErrnoToError(errno));
  // The host offers no call to set a birth time, so the value is stored as an extended attribute,
  // packed with the high half on top, just as CreationTime unpacks it.
  if (creation) {
    uint64_t v = (uint64_t(creation->dwHighDateTime) << 32) | creation->dwLowDateTime;
    if (::fsetxattr(file->fd, kCreationXattr, &v, sizeof v, 0) != 0) return Fail(ErrnoToError(errno));
  }
  SetLastError(0);
  return TRUE;
}

BOOL B_GetFileInformationByHandle(PFILE f, LPBY_HANDLE_FILE_INFORMATION info) {
  BaseFile* file = AsFile(f);
  struct stat st {};
  if (!file) return Fail(ERROR_INVALID_HANDLE);
  if (!info) return Fail(ERROR_INVALID_PARAMETER);
  if (::fstat(file->fd, &st) != 0) return Fail(ErrnoToError(errno));
  std::memset(info, 0, sizeof *info);
  Resolved r;
  // ROM membership depends on the path, which the descriptor cannot tell, so the path is resolved
  // again. If it no longer leads to this inode, only the attributes stored on the open file are
  // reported.
  if (Resolve(file->volume, file->path.c_str(), &r) == 0 && r.exists && r.st.st_ino == st.st_ino) {
    info->dwFileAttributes = AttributesOf(file->volume, r);
  } else {
    DWORD a = 0;
    uint32_t v = 0;
    if (::fgetxattr(file->fd, kAttributeXattr, &v, sizeof v) == sizeof v) a = v & kStoredAttributeMask;
    info->dwFileAttributes = a ? a : FILE_ATTRIBUTE_NORMAL;
  }
  info->ftCreationTime = CreationTime(file->fd, st);
  info->ftLastAccessTime = ToFileTime(st.st_atim.tv_sec, st.st_atim.tv_nsec);
  info->ftLastWriteTime = ToFileTime(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  info->dwVolumeSerialNumber = file->volume->serial;
  info->nFileSizeHigh = DWORD(uint64_t(st.st_size) >> 32);
  info->nFileSizeLow = DWORD(uint64_t(st.st_size));
  info->nNumberOfLinks = DWORD(st.st_nlink);
  // The inode number serves as the file index, so two handles to one file report the same index.
  info->nFileIndexHigh = DWORD(uint64_t(st.st_ino) >> 32);
  info->nFileIndexLow = DWORD(uint64_t(st.st_ino));
  SetLastError(0);
  return TRUE;
}

BOOL B_FlushFileBuffers(PFILE f) {
  BaseFile* file = AsFile(f);
  if (!file) return Fail(ERROR_INVALID_HANDLE);
  // EINVAL means the descriptor does not support syncing; there is nothing to flush, so it counts
  // as success.
  if (::fsync(file->fd) != 0 && errno != EINVAL) return Fail(ErrnoToError(errno));
  SetLastError(0);
  return TRUE;
}

BOOL B_DeviceIoControl(PFILE, DWORD, LPVOID, DWORD, LPVOID, DWORD, LPDWORD returned, LPOVERLAPPED) {
  if (returned) *returned = 0;
  return Fail(ERROR_NOT_SUPPORTED);
}

// ---- volume entry points ----

BOOL B_CreateDirectoryW(PVOLUME vol, LPCWSTR path, LPSECURITY_ATTRIBUTES) {
  BaseVolume* v = AsVolume(vol);
  Resolved r;
  if (DWORD err = Resolve(v, path, &r)) return Fail(err);
  // The root exists too, so creating "\" ends here and the empty leaf never reaches mkdirat.
  if (r.exists) return Fail(ERROR_ALREADY_EXISTS);
  if (!r.parentExists) return Fail(ERROR_PATH_NOT_FOUND);
  if (::mkdirat(r.parent, r.leaf.c_str(), 0755) != 0) return Fail(ErrnoToError(errno));
  if (InRom(v, r.parts)) MarkRam(r.At());
  SetLastError(0);
  return TRUE;
}

BOOL B_RemoveDirectoryW(PVOLUME vol, LPCWSTR path) {
  BaseVolume* v = AsVolume(vol);
  Resolved r;
  if (DWORD err = Resolve(v, path, &r)) return Fail(err);
  if (!r.exists) return Fail(NotFound(r));
  if (r.isRoot) return Fail(ERROR_ACCESS_DENIED);
  if (!r.isDir) return Fail(ERROR_DIRECTORY);
  if (AttributesOf(v, r) & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_INROM)) return Fail(ERROR_ACCESS_DENIED);
  // The host may report a folder that is not empty as EEXIST or ENOTEMPTY. EEXIST is handled here
  // because ErrnoToError maps it to ERROR_ALREADY_EXISTS.
  if (::unlinkat(r.parent, r.leaf.c_str(), AT_REMOVEDIR) != 0)
    return Fail(errno == EEXIST ? ERROR_DIR_NOT_EMPTY : ErrnoToError(errno));
  SetLastError(0);
  return TRUE;
}

BOOL B_DeleteFileW(PVOLUME vol, LPCWSTR path) {
  BaseVolume* v = AsVolume(vol);
  Resolved r;
  if (DWORD err = Resolve(v, path, &r)) return Fail(err);
  if (!r.exists) return Fail(NotFound(r));
  // The root has isDir set as well, so it is refused here.
  if (r.isDir) return Fail(ERROR_ACCESS_DENIED);
  if (AttributesOf(v, r) & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_INROM)) return Fail(ERROR_ACCESS_DENIED);
  // The host would let an open file be unlinked; this check is what enforces the delete rule.
  if (IsOpen(r.st.st_dev, r.st.st_ino)) return Fail(ERROR_SHARING_VIOLATION);
  if (::unlinkat(r.parent, r.leaf.c_str(), 0) != 0) return Fail(ErrnoToError(errno));
  SetLastError(0);
  return TRUE;
}

BOOL B_MoveFileW(PVOLUME vol, LPCWSTR from, LPCWSTR to) {
  BaseVolume* v = AsVolume(vol);
  Resolved a, b;
  if (DWORD err = Resolve(v, from, &a)) return Fail(err);
  if (DWORD err = Resolve(v, to, &b)) return Fail(err);
  if (!a.exists) return Fail(NotFound(a));
  if (a.isRoot || b.isRoot) return Fail(ERROR_ACCESS_DENIED);
  if (!b.parentExists) return Fail(ERROR_PATH_NOT_FOUND);
  // Renaming "a.txt" to "A.TXT" can find the same entry for both names; that must not be refused
  // as an existing target.
  bool sameEntry = b.exists && a.st.st_dev == b.st.st_dev && a.st.st_ino == b.st.st_ino;
  if (b.exists && !sameEntry) return Fail(ERROR_ALREADY_EXISTS);
  if (RomEntry(v, a)) return Fail(ERROR_ACCESS_DENIED);
  if (!a.isDir && IsOpen(a.st.st_dev, a.st.st_ino)) return Fail(ERROR_SHARING_VIOLATION);
  // The target keeps the name as given (a case-only rename changes the case).
  std::string target = ToUtf8(b.parts.back());
  // A rename onto another name for the entry uses the plain call. In other cases RENAME_NOREPLACE
  // makes the kernel refuse a target that appeared after the lookup, instead of overwriting it.
  int rc = sameEntry ? ::renameat(a.parent, a.leaf.c_str(), b.parent, target.c_str())
                     : ::renameat2(a.parent, a.leaf.c_str(), b.parent, target.c_str(), RENAME_NOREPLACE);
  if (rc != 0) {
    // A folder never moves into itself or below itself (the kernel refuses it).
    if (errno == EINVAL && a.isDir) return Fail(ERROR_ACCESS_DENIED);
    return Fail(errno == EEXIST ? ERROR_ALREADY_EXISTS : ErrnoToError(errno));
  }
  // The marker goes on after the rename, at the new name, so that an entry moved into a ROM tree
  // stays changeable.
  if (InRom(v, b.parts)) MarkRam(PathAt(b.parent, target));
  SetLastError(0);
  return TRUE;
}

// Puts the source in the destination's place; both must exist and be neither folders nor open.
BOOL B_DeleteAndRenameFileW(PVOLUME vol, LPCWSTR destination, LPCWSTR source) {
  BaseVolume* v = AsVolume(vol);
  Resolved d, s;
  if (DWORD err = Resolve(v, destination, &d)) return Fail(err);
  if (DWORD err = Resolve(v, source, &s)) return Fail(err);
  if (!d.exists) return Fail(NotFound(d));
  if (!s.exists) return Fail(NotFound(s));
  if (d.isDir || s.isDir) return Fail(ERROR_ACCESS_DENIED);
  // The destination is about to be lost, so its read-only bit counts; for the source only ROM
  // membership does.
  if ((AttributesOf(v, d) & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_INROM)) || RomEntry(v, s))
    return Fail(ERROR_ACCESS_DENIED);
  if (IsOpen(d.st.st_dev, d.st.st_ino) || IsOpen(s.st.st_dev, s.st.st_ino)) return Fail(ERROR_SHARING_VIOLATION);
  // One rename replaces the destination, so its name does not vanish in between. The destination's
  // on-disk spelling is kept.
  if (::renameat(s.parent, s.leaf.c_str(), d.parent, d.leaf.c_str()) != 0) return Fail(ErrnoToError(errno));
  if (InRom(v, d.parts)) MarkRam(d.At());
  SetLastError(0);
  return TRUE;
}

DWORD B_GetFileAttributesW(PVOLUME vol, LPCWSTR path) {
  BaseVolume* v = AsVolume(vol);
  Resolved r;
  DWORD err = Resolve(v, path, &r);
  if (!err && !r.exists) err = NotFound(r);
  if (err) {
    SetLastError(err);
    return INVALID_FILE_ATTRIBUTES;
  }
  SetLastError(0);
  return AttributesOf(v, r);
}

BOOL B_SetFileAttributesW(PVOLUME vol, LPCWSTR path, DWORD attributes) {
  BaseVolume* v = AsVolume(vol);
  Resolved r;
  if (DWORD err = Resolve(v, path, &r)) return Fail(err);
  if (!r.exists) return Fail(NotFound(r));
  // The root has no leaf to store on, and a link is refused rather than passed on to its target.
  if (r.isRoot || RomEntry(v, r) || r.isLink) return Fail(ERROR_ACCESS_DENIED);
  if (StoreAttributes(r.At(), attributes) != 0) return Fail(ErrnoToError(errno));
  SetLastError(0);
  return TRUE;
}

HANDLE B_FindFirstFileW(PVOLUME vol, HANDLE, LPCWSTR pattern, LPWIN32_FIND_DATAW data) {
  BaseVolume* v = AsVolume(vol);
  Resolved r;
  DWORD err = data ? Resolve(v, pattern, &r, true) : ERROR_INVALID_PARAMETER;
  // The root path alone has no last component to match, so a search for "\" finds nothing.
  if (!err && (r.parts.empty() || !r.parentExists)) err = r.parts.empty() ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
  if (err) {
    SetLastError(err);
    return INVALID_HANDLE_VALUE;
  }
  auto* s = new BaseSearch;
  const std::u16string& last = r.parts.back();
  // A plain name yields at most one entry, taken straight from the lookup without reading the
  // folder.
  if (!HasWildcard(last)) {
    if (r.exists) {
      s->entries.emplace_back();
      FillFindData(v, r, &s->entries.back());
    }
  } else if (int rd = ::openat(r.parent, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); rd >= 0) {
    // On success the stream owns rd, and closedir closes it; on failure it is closed by hand. The
    // entries below use rd as their parent, so it has to stay open until the loop ends.
    DIR* d = ::fdopendir(rd);
    if (!d) ::close(rd);
    while (struct dirent* e = d ? ::readdir(d) : nullptr) {
      if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
      std::u16string name = ToUtf16(e->d_name);
      if (!WildcardMatch(last, name)) continue;
      Resolved one;
      // Each match gets its own full path, since the ROM check in AttributesOf compares components
      // and would otherwise see the pattern.
      one.parts = r.parts;
      one.parts.back() = name;
      one.parent = rd;
      one.leaf = e->d_name;
      one.name = name;
      // An entry deleted since it was listed is skipped.
      if (::fstatat(rd, e->d_name, &one.st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      one.exists = true;
      Classify(&one);
      s->entries.emplace_back();
      FillFindData(v, one, &s->entries.back());
    }
    if (d) ::closedir(d);
  }
  // No match is an error, not an empty search, so a handle that was given out has at least one
  // entry.
  if (s->entries.empty()) {
    delete s;
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  *data = s->entries[0];
  // Entry 0 has just been returned, so B_FindNextFileW goes on from 1.
  s->next = 1;
  SetLastError(0);
  return reinterpret_cast<HANDLE>(s);
}

BOOL B_FindNextFileW(PSEARCH search, LPWIN32_FIND_DATAW data) {
  auto* s = reinterpret_cast<BaseSearch*>(search);
  if (!s) return Fail(ERROR_INVALID_HANDLE);
  if (!data) return Fail(ERROR_INVALID_PARAMETER);
  // The search stays valid after its end; B_FindClose still has to free it.
  if (s->next >= s->entries.size()) return Fail(ERROR_NO_MORE_FILES);
  *data = s->entries[s->next++];
  SetLastError(0);
  return TRUE;
}

BOOL B_FindClose(PSEARCH search) {
  auto* s = reinterpret_cast<BaseSearch*>(search);
  if (!s) return Fail(ERROR_INVALID_HANDLE);
  delete s;
  SetLastError(0);
  return TRUE;
}

BOOL B_GetDiskFreeSpaceW(PVOLUME vol, LPCWSTR path, PULARGE_INTEGER freeToCaller, PULARGE_INTEGER total,
                         PULARGE_INTEGER totalFree) {
  BaseVolume* v = AsVolume(vol);
  Resolved r;
  // A null path asks about the root.
  if (DWORD err = Resolve(v, path ? path : u"\\", &r)) return Fail(err);
  if (!r.exists) return Fail(NotFound(r));
  struct statvfs sv {};
  // A folder below the root is opened itself, as it may be a mount point. For the root or a file
  // the parent is duplicated, so that UniqueFd closes its own copy and not a descriptor held
  // elsewhere.
  UniqueFd dir(r.isDir && !r.isRoot ? ::openat(r.parent, r.leaf.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                                    : ::fcntl(r.parent, F_DUPFD_CLOEXEC, 0));
  if (dir.Get() < 0 || ::fstatvfs(dir.Get(), &sv) != 0) return Fail(ErrnoToError(errno));
  // Block counts are in units of f_frsize: 1000 blocks of 4096 bytes give 4096000. f_bavail leaves
  // out the blocks reserved for privileged users, which f_bfree includes.
  if (freeToCaller) freeToCaller->QuadPart = uint64_t(sv.f_bavail) * sv.f_frsize;
  if (total) total->QuadPart = uint64_t(sv.f_blocks) * sv.f_frsize;
  if (totalFree) totalFree->QuadPart = uint64_t(sv.f_bfree) * sv.f_frsize;
  SetLastError(0);
  return TRUE;
}

void B_Notify(PVOLUME, DWORD) {}
BOOL B_RegisterFileSystemFunction(PVOLUME, SHELLFILECHANGEFUNC_t) {
  SetLastError(0);
  return TRUE;
}

}  // namespace

// Codes not listed become ERROR_GEN_FAILURE. ELOOP, which an O_NOFOLLOW open gives on a link, maps
// to access denied, the same answer B_CreateFileW gives for links it sees itself.
uint32_t ErrnoToError(int err) {
  switch (err) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES: case EPERM: case ELOOP: case EISDIR: case EROFS: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case ENOSPC: case EDQUOT: return ERROR_DISK_FULL;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case EBUSY: return ERROR_SHARING_VIOLATION;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EMFILE: case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EXDEV: return kErrorNotSameDevice;
    case ENOTSUP: return ERROR_NOT_SUPPORTED;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    default: return ERROR_GEN_FAILURE;
  }
}

// Does not touch the host folder; RootFd opens it at the first lookup. The caller owns the result
// and releases it with BaseVolumeDestroy.
BaseVolume* BaseVolumeCreate(const std::string& hostRoot, const std::vector<std::u16string>& romPaths,
                             uint32_t serial) {
  auto* v = new BaseVolume;
  v->root = hostRoot;
  v->serial = serial;
  for (const auto& p : romPaths) {
    std::vector<std::u16string> parts;
    // Malformed ROM paths are skipped without an error. So is the root, since an empty component
    // list names no tree.
    if (SplitPath(p, &parts, false) && !parts.empty()) v->romTrees.push_back(parts);
  }
  return v;
}

// Files opened on the volume keep a pointer to it, so they must be closed first.
void BaseVolumeDestroy(BaseVolume* volume) {
  if (!volume) return;
  if (volume->rootFd >= 0) ::close(volume->rootFd);
  delete volume;
}
const std::string& BaseVolumeRoot(const BaseVolume* volume) { return volume->root; }

// Fills the table through which the layer above calls this one. The volume is passed on as a bare
// pointer and has to outlive the use of the table.
void BaseFillNextLayer(BaseVolume* volume, FSD_NEXT_LAYER* out) {
  out->volume = reinterpret_cast<PVOLUME>(volume);
  out->CloseFile = B_CloseFile;
  out->CreateDirectoryW = B_CreateDirectoryW;
  out->CreateFileW = B_CreateFileW;
  out->DeleteAndRenameFileW = B_DeleteAndRenameFileW;
  out->DeleteFileW = B_DeleteFileW;
  out->DeviceIoControl = B_DeviceIoControl;
  out->FindClose = B_FindClose;
  out->FindFirstFileW = B_FindFirstFileW;
  out->FindNextFileW = B_FindNextFileW;
  out->FlushFileBuffers = B_FlushFileBuffers;
  out->GetDiskFreeSpaceW = B_GetDiskFreeSpaceW;
  out->GetFileAttributesW = B_GetFileAttributesW;
  out->GetFileInformationByHandle = B_GetFileInformationByHandle;
  out->GetFileSize = B_GetFileSize;
  out->GetFileTime = B_GetFileTime;
  out->MoveFileW = B_MoveFileW;
  out->Notify = B_Notify;
  out->ReadFile = B_ReadFile;
  out->ReadFileWithSeek = B_ReadFileWithSeek;
  out->RegisterFileSystemFunction = B_RegisterFileSystemFunction;
  out->RemoveDirectoryW = B_RemoveDirectoryW;
  out->SetEndOfFile = B_SetEndOfFile;
  out->SetFileAttributesW = B_SetFileAttributesW;
  out->SetFilePointer = B_SetFilePointer;
  out->SetFileTime = B_SetFileTime;
  out->WriteFile = B_WriteFile;
  out->WriteFileWithSeek = B_WriteFileWithSeek;
}

void BaseResetLastOpen() { t_lastOpen = 0; }
PFILE BaseLastOpen() { return t_lastOpen; }
// The descriptor is borrowed: B_CloseFile still closes it.
int BaseFileDescriptor(PFILE file) { return file ? AsFile(file)->fd : -1; }
// Needs a non-null file; the reference holds only until that file is closed.
const std::u16string& BaseFilePath(PFILE file) { return AsFile(file)->path; }
// Counts handles over all volumes, so one file opened twice counts as two.
size_t BaseOpenFileCount() {
  std::lock_guard<std::mutex> g(g_shareLock);
  return g_openFiles.size();
}

}  // namespace qnzfs
