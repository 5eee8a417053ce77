// The file calls of files.h: handles and file positions on the caller's side, every
// request sent to the device's file-system manager, reads straight from a descriptor.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "fs/fs_base.h"
#include "fs/fs_client.h"
#include "fs/fs_limits.h"
#include "fs/fs_text.h"
#include "fs/fsd_manager.h"
#include "kernel/handles.h"
#include "qnzplat/files.h"
#include "qnzplat/fsd.h"
#include "qnzplat/kernel.h"

using namespace qnzfs;

namespace {

constexpr DWORD kChunkBytes = kTransferChunkBytes;

// Units before the terminator, looking at no more than one past the path limit.
size_t WStrLenBounded(LPCWSTR s) {
  size_t n = 0;
  while (n <= kMaxPathUnits && s[n]) ++n;
  return n;
}

// Copies at most cap-1 units and terminates.
void CopyName(WCHAR* dst, const std::u16string& src, size_t cap) {
  // cap counts the terminator and must be at least 1; a longer name is cut without an error.
  size_t n = src.size() < cap - 1 ? src.size() : cap - 1;
  std::memcpy(dst, src.data(), n * sizeof(WCHAR));
  dst[n] = 0;
}

struct ClientFile {
  PlatHandleObject head;  // first: the handle table sees this
  uint64_t id = 0;
  int fd = -1;  // read descriptor handed out by the manager, or -1
  DWORD access = 0;
  // Guards position, so threads that share a handle take turns and each transfer covers its own
  // stretch of the file.
  std::mutex lock;
  uint64_t position = 0;
};

struct ClientSearch {
  PlatHandleObject head;
  uint64_t id = 0;
  bool cards = false;
  std::vector<std::u16string> cardNames;
  size_t next = 0;
  // Entries the manager answered ahead; `ended`: it has no more (and closed its search).
  std::mutex lock;
  std::vector<WIN32_FIND_DATAW> ahead;
  // Index of the next entry of ahead to hand out; those before it have already gone to the caller.
  size_t taken = 0;
  bool ended = false;
};

// Takes the entries of a search reply: the first into *data (when given), the rest ahead.
bool TakeEntries(const FsReply& rp, ClientSearch* s, LPWIN32_FIND_DATAW data) {
  size_t n = rp.data.size() / sizeof(WIN32_FIND_DATAW);
  // The end mark sticks once any reply has carried it. It is noted before the size checks, so it
  // counts even when the reply brings no usable entry.
  s->ended = s->ended || rp.out[0] == 1;
  if (n == 0 || rp.data.size() % sizeof(WIN32_FIND_DATAW) != 0) return false;
  const uint8_t* p = rp.data.data();
  std::memcpy(data, p, sizeof *data);
  // A reply of three entries gives the first to the caller and leaves two in ahead, with taken
  // back at 0.
  s->ahead.resize(n - 1);
  if (n > 1) std::memcpy(s->ahead.data(), p + sizeof *data, (n - 1) * sizeof *data);
  s->taken = 0;
  return true;
}

void CloseClientFile(PlatHandleObject* obj) {
  auto* f = reinterpret_cast<ClientFile*>(obj);
  // The manager call and the descriptor's close can both change the last error; the caller gets
  // back the value it had before.
  DWORD saved = GetLastError();
  FsRequest rq;
  rq.arg[0] = f->id;
  if (f->access & (GENERIC_WRITE | GENERIC_ALL | MAXIMUM_ALLOWED)) {
    // A handle that could write waits for its close: the filters act on what was written
    // (the close-time scan) before the caller goes on.
    rq.op = kOpClose;
    FsReply rp;
    FsCall(rq, &rp);
  } else {
    // Nothing of the reply is used, so the caller does not wait for it; the host keeps the
    // sharing rules exact for the calls of others that come meanwhile.
    rq.op = kOpCloseQuiet;
    FsSend(rq);
  }
  if (f->fd >= 0) ::close(f->fd);
  delete f;
  SetLastError(saved);
}

void CloseClientSearch(PlatHandleObject* obj) {
  auto* s = reinterpret_cast<ClientSearch*>(obj);
  // A search that has ended is already closed at the manager, and a card list never had one there.
  // Only a search given up early needs the request.
  if (!s->cards && !s->ended) {
    FsRequest rq;
    rq.op = kOpFindClose;
    rq.arg[0] = s->id;
    FsReply rp;
    FsCall(rq, &rp);
  }
  delete s;
}

// One request; answers the reply and leaves the last error as the manager left it.
bool Call(FsRequest& rq, FsReply* rp) {
  // A failed transport without an error code becomes ERROR_GEN_FAILURE. ERROR_ALREADY_EXISTS on an
  // open counts as success with the error left set, because opening or replacing an existing file
  // reports it that way along with a valid handle.
  if (FsCall(rq, rp) != 0 || rp->error) {
    SetLastError(rp->error ? rp->error : DWORD(ERROR_GEN_FAILURE));
    return rp->error == ERROR_ALREADY_EXISTS && rq.op == kOpOpen;
  }
  SetLastError(0);
  return true;
}

bool CheckPath(LPCWSTR path) {
  if (!path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (!path[0]) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  // A path of exactly kMaxPathUnits units passes and one more fails. The count stops there, so a
  // very long string is not walked to its end.
  if (WStrLenBounded(path) > kMaxPathUnits) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  return true;
}

BOOL PathCall(FsOp op, LPCWSTR a, LPCWSTR b, uint64_t arg0, FsReply* rp) {
  // A null b means the operation has one path. Operations that need two go through TwoPathCall,
  // which refuses the null before it could pass for a one-path request.
  if (!CheckPath(a) || (b && !CheckPath(b))) return FALSE;
  FsRequest rq;
  rq.op = op;
  rq.str[0] = a;
  if (b) rq.str[1] = b;
  rq.arg[0] = arg0;
  return Call(rq, rp) ? TRUE : FALSE;
}

// A call on two paths, the second of which must be given.
BOOL TwoPathCall(FsOp op, LPCWSTR a, LPCWSTR b, uint64_t arg0) {
  if (!b) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  FsReply rp;
  return PathCall(op, a, b, arg0, &rp);
}

// The reference keeps the record alive if another thread closes the handle meanwhile. Each
// successful call needs one Release on every way out.
ClientFile* AcquireFile(HANDLE h) {
  return reinterpret_cast<ClientFile*>(PlatHandleAcquire(h, kHandleFile));
}

void Release(ClientFile* f) { PlatHandleRelease(&f->head); }

BOOL FileCall(HANDLE h, FsOp op, uint64_t arg1, FsReply* rp, const void* data = nullptr, size_t size = 0) {
  ClientFile* f = AcquireFile(h);
  if (!f) return FALSE;
  FsRequest rq;
  rq.op = op;
  rq.arg[0] = f->id;
  rq.arg[1] = arg1;
  if (data) rq.data.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
  bool ok = Call(rq, rp);
  Release(f);
  return ok ? TRUE : FALSE;
}

// Copies a reply that must be exactly one record long.
bool ReplyInto(const FsReply& rp, void* out, size_t size) {
  if (rp.data.size() != size) {
    SetLastError(ERROR_GEN_FAILURE);
    return false;
  }
  std::memcpy(out, rp.data.data(), size);
  return true;
}

uint64_t FileSizeOf(ClientFile* f, bool* ok) {
  *ok = true;
  struct stat st {};
  // A read descriptor gives the size without a request to the manager. Without one, or if fstat
  // fails, the manager is asked; the result then counts only when *ok is true.
  if (f->fd >= 0 && ::fstat(f->fd, &st) == 0) return uint64_t(st.st_size);
  FsRequest rq;
  rq.op = kOpGetSize;
  rq.arg[0] = f->id;
  FsReply rp;
  *ok = Call(rq, &rp);
  return rp.result;
}

}  // namespace

HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES, DWORD disposition, DWORD flags,
                   HANDLE) {
  if (!CheckPath(path)) return INVALID_HANDLE_VALUE;
  FsRequest rq;
  rq.op = kOpOpen;
  rq.str[0] = path;
  rq.arg[0] = access;
  rq.arg[1] = share;
  rq.arg[2] = disposition;
  rq.arg[3] = flags;
  FsReply rp;
  if (!Call(rq, &rp)) {
    // A refused open may still have brought a descriptor, and no record exists yet that would
    // close it.
    if (rp.fd >= 0) ::close(rp.fd);
    return INVALID_HANDLE_VALUE;
  }
  // An open that found an existing file leaves ERROR_ALREADY_EXISTS here. It is kept because
  // making the handle may change the last error before the caller can look.
  DWORD err = GetLastError();
  auto* f = new ClientFile;
  f->head.kind = kHandleFile;
  f->head.close = CloseClientFile;
  f->head.duplicate = nullptr;
  f->head.refs = 0;
  f->id = rp.result;
  f->fd = rp.fd;
  f->access = access;
  HANDLE h = PlatHandleAlloc(&f->head);
  if (!h) {
    // No handle refers to the record, so it gets one reference by hand and gives it up. That runs
    // CloseClientFile, which also closes the file at the manager and the descriptor; a plain
    // delete would leave both open.
    f->head.refs = 1;
    PlatHandleRelease(&f->head);
    SetLastError(ERROR_TOO_MANY_OPEN_FILES);
    return INVALID_HANDLE_VALUE;
  }
  SetLastError(err);
  return h;
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read, LPOVERLAPPED) {
  if (read) *read = 0;
  ClientFile* f = AcquireFile(file);
  if (!f) return FALSE;
  BOOL ok = TRUE;
  // Held for the whole transfer, so the position read at the start and the advance at the end
  // belong together.
  std::unique_lock<std::mutex> g(f->lock);
  DWORD done = 0;
  if (toRead && !buffer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    ok = FALSE;
  } else if (!(f->access & (GENERIC_READ | GENERIC_ALL | GENERIC_EXECUTE | MAXIMUM_ALLOWED))) {
    SetLastError(ERROR_ACCESS_DENIED);
    ok = FALSE;
  } else if (f->fd >= 0) {
    while (done < toRead) {
      // pread takes the offset from the record and leaves the descriptor's own position alone.
      // Short reads go round again: with 60 bytes left and 100 asked for, the first pass brings
      // 60, the next 0, and the call succeeds with 60.
      ssize_t n = ::pread(f->fd, static_cast<char*>(buffer) + done, toRead - done, off_t(f->position + done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        SetLastError(ErrnoToError(errno));
        ok = FALSE;
        break;
      }
      if (n == 0) break;
      done += DWORD(n);
    }
  } else {
    while (done < toRead) {
      FsRequest rq;
      rq.op = kOpRead;
      rq.arg[0] = f->id;
      rq.arg[1] = f->position + done;
      rq.arg[2] = toRead - done < kChunkBytes ? toRead - done : kChunkBytes;
      FsReply rp;
      if (!Call(rq, &rp)) {
        ok = FALSE;
        break;
      }
      // A reply longer than the piece asked for is cut to it, so the copy stays inside the
      // caller's buffer.
      size_t n = rp.data.size() < rq.arg[2] ? rp.data.size() : size_t(rq.arg[2]);
      std::memcpy(static_cast<char*>(buffer) + done, rp.data.data(), n);
      done += DWORD(n);
      if (n == 0) break;
    }
  }
  // The position also moves when a later piece failed, since the bytes before it are already in
  // the buffer and *read reports them.
  f->position += done;
  if (read) *read = done;
  if (ok) SetLastError(0);
  g.unlock();  // the release may free the record, lock and all
  Release(f);
  return ok;
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, LPDWORD written, LPOVERLAPPED) {
  if (written) *written = 0;
  ClientFile* f = AcquireFile(file);
  if (!f) return FALSE;
  std::unique_lock<std::mutex> g(f->lock);
  BOOL ok = TRUE;
  DWORD done = 0;
  if (toWrite && !buffer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    ok = FALSE;
  }
  // A zero-length write still reaches the filter (it is a write).
  while (ok && (done < toWrite || (toWrite == 0 && done == 0))) {
    DWORD piece = toWrite - done < kChunkBytes ? toWrite - done : kChunkBytes;
    FsRequest rq;
    rq.op = kOpWrite;
    rq.arg[0] = f->id;
    rq.arg[1] = f->position + done;
    rq.data.assign(static_cast<const uint8_t*>(buffer) + done, static_cast<const uint8_t*>(buffer) + done + piece);
    FsReply rp;
    ok = Call(rq, &rp);
    // The manager's count is capped at the piece sent. A count of 0 ends the loop, which would
    // otherwise repeat the same request for ever; a zero-length write makes exactly one pass.
    DWORD put = DWORD(rp.result < piece ? rp.result : piece);
    done += put;
    if (toWrite == 0 || put == 0) break;
  }
  f->position += done;
  if (written) *written = done;
  if (ok) SetLastError(0);
  g.unlock();  // the release may free the record, lock and all
  Release(f);
  return ok;
}

DWORD SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD method) {
  ClientFile* f = AcquireFile(file);
  if (!f) return INVALID_SET_FILE_POINTER;
  std::unique_lock<std::mutex> g(f->lock);
  // With a high part, the two halves form one signed 64-bit move: high -1 and low -16 give -16.
  // Without it, the low part is signed by itself.
  int64_t move = distanceHigh ? int64_t((uint64_t(uint32_t(*distanceHigh)) << 32) | uint32_t(distance))
                              : int64_t(distance);
  int64_t base = 0;
  DWORD result = INVALID_SET_FILE_POINTER;
  bool ok = true;
  if (method == FILE_CURRENT) {
    base = int64_t(f->position);
  } else if (method == FILE_END) {
    base = int64_t(FileSizeOf(f, &ok));
  } else if (method != FILE_BEGIN) {
    SetLastError(ERROR_INVALID_PARAMETER);
    ok = false;
  }
  if (ok) {
    // The limit is tested by subtraction, so base + move is only worked out once it is known to
    // fit.
    if ((move > 0 && base > INT64_MAX - move) || base + move < 0) {
      SetLastError(ERROR_NEGATIVE_SEEK);
    } else if (!distanceHigh && uint64_t(base + move) > 0xFFFFFFFEull) {
      // Without a place for the high half the position must fit in 32 bits. 0xFFFFFFFF is also
      // refused, since it would read as INVALID_SET_FILE_POINTER.
      SetLastError(ERROR_INVALID_PARAMETER);
    } else {
      f->position = uint64_t(base + move);
      if (distanceHigh) *distanceHigh = LONG(f->position >> 32);
      result = DWORD(f->position);
      // With a high half, a valid low half may equal INVALID_SET_FILE_POINTER; the cleared error
      // is then what tells the caller that the move worked.
      SetLastError(0);
    }
  }
  g.unlock();  // the release may free the record, lock and all
  Release(f);
  return result;
}

BOOL SetEndOfFile(HANDLE file) {
  ClientFile* f = AcquireFile(file);
  if (!f) return FALSE;
  uint64_t at;
  {
    std::lock_guard<std::mutex> g(f->lock);
    // The position is copied under the lock and the request sent without it, so a read that moves
    // on meanwhile does not change where the file is cut.
    at = f->position;
  }
  FsRequest rq;
  rq.op = kOpSetEnd;
  rq.arg[0] = f->id;
  rq.arg[1] = at;
  FsReply rp;
  bool ok = Call(rq, &rp);
  Release(f);
  return ok ? TRUE : FALSE;
}

DWORD GetFileSize(HANDLE file, LPDWORD sizeHigh) {
  ClientFile* f = AcquireFile(file);
  if (!f) return INVALID_FILE_SIZE;
  bool ok;
  uint64_t size = FileSizeOf(f, &ok);
  Release(f);
  if (!ok) return INVALID_FILE_SIZE;
  if (sizeHigh) *sizeHigh = DWORD(size >> 32);
  // A low half of 0xFFFFFFFF can be a real size, so callers need the zero last error to tell it
  // from INVALID_FILE_SIZE.
  SetLastError(0);
  return DWORD(size);
}

BOOL GetFileTime(HANDLE file, LPFILETIME creation, LPFILETIME access, LPFILETIME write) {
  FsReply rp;
  if (!FileCall(file, kOpGetTime, 0, &rp)) return FALSE;
  FILETIME t[3];
  if (!ReplyInto(rp, t, sizeof t)) return FALSE;
  if (creation) *creation = t[0];
  if (access) *access = t[1];
  if (write) *write = t[2];
  return TRUE;
}

BOOL SetFileTime(HANDLE file, const FILETIME* creation, const FILETIME* access, const FILETIME* write) {
  FILETIME t[3];
  std::memset(t, 0, sizeof t);
  // One bit for each time given: creation and write without access make 1 | 4 = 5. The slot left
  // out stays zero, and the mask shows that it was not given.
  uint64_t mask = 0;
  if (creation) t[0] = *creation, mask |= 1;
  if (access) t[1] = *access, mask |= 2;
  if (write) t[2] = *write, mask |= 4;
  FsReply rp;
  return FileCall(file, kOpSetTime, mask, &rp, t, sizeof t);
}

BOOL GetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION info) {
  if (!info) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  FsReply rp;
  if (!FileCall(file, kOpGetInfo, 0, &rp)) return FALSE;
  return ReplyInto(rp, info, sizeof *info) ? TRUE : FALSE;
}

BOOL FlushFileBuffers(HANDLE file) {
  FsReply rp;
  return FileCall(file, kOpFlush, 0, &rp);
}

BOOL DeleteFileW(LPCWSTR path) {
  FsReply rp;
  return PathCall(kOpDelete, path, nullptr, 0, &rp);
}

BOOL MoveFileW(LPCWSTR from, LPCWSTR to) { return TwoPathCall(kOpMove, from, to, 0); }

// The destination comes first, the reverse of MoveFileW, and goes to the manager in that order.
BOOL DeleteAndRenameFileW(LPCWSTR destination, LPCWSTR source) {
  return TwoPathCall(kOpDeleteAndRename, destination, source, 0);
}

BOOL CopyFileW(LPCWSTR from, LPCWSTR to, BOOL failIfExists) {
  return TwoPathCall(kOpCopy, from, to, failIfExists ? 1 : 0);
}

BOOL CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES) {
  FsReply rp;
  return PathCall(kOpMkdir, path, nullptr, 0, &rp);
}

BOOL RemoveDirectoryW(LPCWSTR path) {
  FsReply rp;
  return PathCall(kOpRmdir, path, nullptr, 0, &rp);
}

DWORD GetFileAttributesW(LPCWSTR path) {
  FsReply rp;
  if (!PathCall(kOpGetAttr, path, nullptr, 0, &rp)) return INVALID_FILE_ATTRIBUTES;
  return DWORD(rp.result);
}

BOOL SetFileAttributesW(LPCWSTR path, DWORD attributes) {
  FsReply rp;
  return PathCall(kOpSetAttr, path, nullptr, attributes, &rp);
}

HANDLE FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW data) {
  if (!data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  FsReply rp;
  if (!PathCall(kOpFindFirst, pattern, nullptr, 0, &rp)) return INVALID_HANDLE_VALUE;
  auto* s = new ClientSearch;
  s->head.kind = kHandleSearch;
  s->head.close = CloseClientSearch;
  s->head.duplicate = nullptr;
  s->head.refs = 0;
  s->id = rp.result;
  // The entry lands in a local first, so the caller's record stays untouched if the handle cannot
  // be made.
  WIN32_FIND_DATAW first;
  bool got = TakeEntries(rp, s, &first);
  HANDLE h = PlatHandleAlloc(&s->head);
  if (!h) {
    s->head.refs = 1;
    PlatHandleRelease(&s->head);
    SetLastError(ERROR_TOO_MANY_OPEN_FILES);
    return INVALID_HANDLE_VALUE;
  }
  if (!got) {
    // Closing also ends the manager's search when it is still open. It comes before SetLastError
    // because it may change the error itself.
    CloseHandle(h);
    SetLastError(ERROR_GEN_FAILURE);
    return INVALID_HANDLE_VALUE;
  }
  *data = first;
  SetLastError(0);
  return h;
}

BOOL FindNextFileW(HANDLE search, LPWIN32_FIND_DATAW data) {
  auto* s = reinterpret_cast<ClientSearch*>(PlatHandleAcquire(search, kHandleSearch));
  if (!s) return FALSE;
  BOOL ok = FALSE;
  if (!data) {
    SetLastError(ERROR_INVALID_PARAMETER);
  } else if (s->cards) {
    if (s->next >= s->cardNames.size()) {
      SetLastError(ERROR_NO_MORE_FILES);
    } else {
      std::memset(data, 0, sizeof *data);
      data->dwFileAttributes = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_TEMPORARY;
      CopyName(data->cFileName, s->cardNames[s->next++], MAX_PATH);
      SetLastError(0);
      ok = TRUE;
    }
  } else {
    std::lock_guard<std::mutex> g(s->lock);
    // Entries in hand go out before the end mark is looked at, since one reply can carry the last
    // entries together with the mark.
    if (s->taken < s->ahead.size()) {
      *data = s->ahead[s->taken++];
      SetLastError(0);
      ok = TRUE;
    } else if (s->ended) {
      SetLastError(ERROR_NO_MORE_FILES);
    } else {
      FsRequest rq;
      rq.op = kOpFindNext;
      rq.arg[0] = s->id;
      FsReply rp;
      bool answered = Call(rq, &rp);
      // A refusal can carry the end mark too. Noting it saves the next call a request and keeps
      // CloseClientSearch from closing a search that is already closed. Call has set the error.
      if (!answered) s->ended = s->ended || rp.out[0] == 1;
      else if (TakeEntries(rp, s, data)) ok = TRUE;
      else SetLastError(ERROR_GEN_FAILURE);
    }
  }
  PlatHandleRelease(&s->head);
  return ok;
}

BOOL FindClose(HANDLE search) { return PlatHandleClose(search, kHandleSearch); }

BOOL GetDiskFreeSpaceExW(LPCWSTR path, PULARGE_INTEGER freeToCaller, PULARGE_INTEGER total,
                         PULARGE_INTEGER totalFree) {
  FsReply rp;
  if (!PathCall(kOpDiskFree, path ? path : u"\\", nullptr, 0, &rp)) return FALSE;
  if (freeToCaller) freeToCaller->QuadPart = rp.result;
  if (total) total->QuadPart = rp.out[0];
  if (totalFree) totalFree->QuadPart = rp.out[1];
  return TRUE;
}

UINT GetTempFileNameW(LPCWSTR path, LPCWSTR prefix, UINT unique, LPWSTR tempFileName) {
  if (!path || !tempFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::u16string dir(path);
  if (dir.empty() || (dir.back() != u'\\' && dir.back() != u'/')) dir += u'\\';
  std::u16string pre = prefix ? std::u16string(prefix).substr(0, 3) : std::u16string();
  // Names are prefix + 4 hex digits + ".TMP"; the whole must fit MAX_PATH.
  if (dir.size() + pre.size() + 8 > kMaxPathUnits) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return 0;
  }
  // Process id and time make processes start at different numbers. A given number keeps its low 16
  // bits, so 0x12345 is used as 2345 in the name.
  unsigned start = unique ? (unique & 0xFFFF) : unsigned((::getpid() ^ ::time(nullptr)) & 0xFFFF);
  for (unsigned i = 0; i < (unique ? 1u : kTempNameAttempts); ++i) {
    // 0 is replaced by 1, because returning 0 would mean failure.
    unsigned n = ((start + i) & 0xFFFF) ? ((start + i) & 0xFFFF) : 1;
    char16_t hex[5];
    // Takes the digits from the top: 0x1A2B is shifted by 12, 8, 4 and 0 and gives 1, A, 2, B.
    for (int k = 0; k < 4; ++k) hex[k] = u"0123456789ABCDEF"[(n >> (12 - 4 * k)) & 0xF];
    hex[4] = 0;
    std::u16string name = dir + pre + hex + u".TMP";
    // A number from the caller only forms the name; no file is made and no check is done that the
    // name is free.
    if (unique) {
      CopyName(tempFileName, name, MAX_PATH);
      SetLastError(0);
      return unique;
    }
    // CREATE_NEW makes the creation itself the test for a free name, so two processes cannot both
    // take it. The empty file stays behind to hold the name.
    HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      CloseHandle(h);
      CopyName(tempFileName, name, MAX_PATH);
      SetLastError(0);
      return n;
    }
    DWORD err = GetLastError();
    // A name in use leads on to the next number. Another error, such as a missing directory, would
    // only repeat, so it ends the search and stays as the last error.
    if (err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS && err != ERROR_SHARING_VIOLATION) return 0;
  }
  SetLastError(ERROR_FILE_EXISTS);
  return 0;
}

DWORD GetTempPathW(DWORD size, LPWSTR buffer) {
  static const char16_t kTemp[] = u"\\Temp\\";
  // The count includes the terminator: six units of path make 7. A buffer that is too small is
  // answered with 7, a successful copy with 6.
  DWORD need = DWORD(sizeof kTemp / sizeof kTemp[0]);
  if (!buffer || size < need) return need;
  std::memcpy(buffer, kTemp, sizeof kTemp);
  return need - 1;
}

BOOL CeGetVolumeInfoW(LPCWSTR rootPath, CE_VOLUME_INFO_LEVEL level, LPCE_VOLUME_INFO info) {
  if (!info || level != CeVolumeInfoLevelStandard || info->cbSize < sizeof(CE_VOLUME_INFO)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  FsReply rp;
  if (!PathCall(kOpVolumeInfo, rootPath, nullptr, 0, &rp)) return FALSE;
  // The memset below also wipes the size the caller filled in, so it is kept and put back.
  DWORD cb = info->cbSize;
  std::memset(info, 0, sizeof *info);
  info->cbSize = cb;
  info->dwFlags = CE_VOLUME_FLAG_STORE;
  info->dwAttributes = rp.out[0] ? CE_VOLUME_ATTRIBUTE_REMOVABLE : (CE_VOLUME_ATTRIBUTE_SYSTEM | CE_VOLUME_ATTRIBUTE_BOOT);
  info->dwBlockSize = DWORD(rp.out[1]);
  std::u16string mount(reinterpret_cast<const char16_t*>(rp.data.data()), rp.data.size() / 2);
  // The first unit of the mount name, its leading separator, is dropped. An empty mount name
  // stands for the object store.
  std::u16string store = mount.empty() ? u"Object Store" : mount.substr(1);
  CopyName(info->szStoreName, store, 32);
  CopyName(info->szPartitionName, store, 32);
  return TRUE;
}

HANDLE FindFirstFlashCard(LPWIN32_FIND_DATAW data) {
  if (!data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  FsRequest rq;
  rq.op = kOpCards;
  FsReply rp;
  if (!Call(rq, &rp)) return INVALID_HANDLE_VALUE;
  auto* s = new ClientSearch;
  s->head.kind = kHandleSearch;
  s->head.close = CloseClientSearch;
  s->head.duplicate = nullptr;
  s->head.refs = 0;
  s->cards = true;
  const char16_t* p = reinterpret_cast<const char16_t*>(rp.data.data());
  size_t units = rp.data.size() / 2;
  // The names stand one after another, each ended by a zero unit. Empty ones are skipped, and a
  // last name without a terminator is still taken.
  for (size_t i = 0; i < units;) {
    size_t j = i;
    while (j < units && p[j]) ++j;
    if (j > i) s->cardNames.emplace_back(p + i, j - i);
    i = j + 1;
  }
  if (s->cardNames.empty()) {
    delete s;
    SetLastError(ERROR_NO_MORE_FILES);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE h = PlatHandleAlloc(&s->head);
  if (!h) {
    s->head.refs = 1;
    PlatHandleRelease(&s->head);
    SetLastError(ERROR_TOO_MANY_OPEN_FILES);
    return INVALID_HANDLE_VALUE;
  }
  // Fills in the first card the same way as later calls; the list is not empty at this point, so
  // there is one to give.
  FindNextFlashCard(h, data);
  return h;
}

BOOL FindNextFlashCard(HANDLE search, LPWIN32_FIND_DATAW data) {
  auto* s = reinterpret_cast<ClientSearch*>(PlatHandleAcquire(search, kHandleSearch));
  if (!s) return FALSE;
  // FindNextFileW takes both kinds of search, so the kind is checked here to refuse an ordinary
  // one. The reference is given back first because FindNextFileW takes its own.
  bool cards = s->cards;
  PlatHandleRelease(&s->head);
  if (!cards) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return FindNextFileW(search, data);
}

int PlatFsHostStart(int persistent) {
  if (HostEnsure("") != 0) return -1;
  if (!persistent) return 0;
  FsRequest rq;
  rq.op = kOpPersist;
  FsReply rp;
  return HostRequest("", rq, &rp);
}

DWORD PlatFsHostPid(void) {
  unsigned pid = 0;
  return HostProbe("", &pid) == 0 ? pid : 0;
}

int PlatFsHostStop(void) {
  unsigned pid = 0;
  if (HostProbe("", &pid) != 0) return 0;
  FsRequest rq;
  rq.op = kOpShutdown;
  FsReply rp;
  HostRequest("", rq, &rp);
  // The answer to the shutdown request is not relied on; the host counts as stopped once a probe
  // fails. It is probed every 10 ms up to the limit, after which the call answers -1.
  for (int waited = 0; waited < kHostStopMilliseconds; waited += 10) {
    if (HostProbe("", &pid) != 0) return 0;
    ::usleep(10000);
  }
  return -1;
}

int PlatFsCardsChanged(void) {
  FsRequest rq;
  rq.op = kOpVolumesChanged;
  FsReply rp;
  int rc = 0;
  if (HostProbe("", nullptr) == 0) rc = HostRequest("", rq, &rp);
  // A process that runs its own manager must tell that one as well as the host. A failed host
  // request keeps its code even when the local call succeeds.
  if (!FsUsesHost()) {
    FsReply local;
    rc = FsCall(rq, &local) == 0 && !local.error ? rc : -1;
  }
  return rc;
}

int PlatFsStatusText(char* out, size_t size) {
  if (!out || !size) return -1;
  FsRequest rq;
  rq.op = kOpStatus;
  FsReply rp;
  if (HostProbe("", nullptr) == 0) {
    if (HostRequest("", rq, &rp) != 0) return -1;
  } else {
    std::string local = "host not running; this process's manager:\n" + ManagerStatusText();
    rp.data.assign(local.begin(), local.end());
  }
  // Longer text is cut to leave room for the terminator, and the result is the length copied, not
  // the full length.
  size_t n = rp.data.size() < size - 1 ? rp.data.size() : size - 1;
  std::memcpy(out, rp.data.data(), n);
  out[n] = 0;
  return int(n);
}
