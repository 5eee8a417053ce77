// The file stream over the next layer: reads, writes, moves and sizes with sticky error and
// end-of-file flags; a write open lifts the read-only and system bits for its lifetime.
#include "file_stream.h"

#include <string.h>

#include <new>

namespace fsf {
namespace {

// Gives the engine a stream of function pointers over one file, with its calls going to the
// volume's next layer. FsdFileStreamOpen builds the object and OpenIn opens the file, lifting the
// bits below when the mode writes. Failed reads, writes, moves and size changes set an error flag
// that lasts until Close, and changes of content also invalidate the path in the volume's verdict
// cache. Close leaves the object ready for Reopen; Destroy closes and frees it.
constexpr DWORD kLiftedBits = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM;

// The cast back works only while ops is the first member of FsdFileStream.
FsdFileStream* S(FsdStreamOps* o) { return reinterpret_cast<FsdFileStream*>(o); }
PFILE Below(const FsdFileStream* s) { return reinterpret_cast<PFILE>(s->file); }
const FSD_NEXT_LAYER& Next(const FsdFileStream* s) { return s->volume->next; }

bool Writes(int mode) { return mode == FSD_STREAM_WRITE || mode == FSD_STREAM_READ_WRITE; }

// Writes the saved attributes back once; zeroing the field makes a repeated call do nothing.
void RestoreAttributes(FsdFileStream* s) {
  if (!s->savedAttributes) return;
  Next(s).SetFileAttributesW(Next(s).volume, s->path, s->savedAttributes);
  s->savedAttributes = 0;
}

// The content changes under the filter: the verdict cache forgets the file before and after.
void Changed(FsdFileStream* s) { s->volume->cache.Invalidate(s->path); }

bool OpenIn(FsdFileStream* s, int mode) {
  DWORD access = GENERIC_READ;
  if (mode == FSD_STREAM_WRITE) access = GENERIC_WRITE;
  if (mode == FSD_STREAM_READ_WRITE) access = GENERIC_READ | GENERIC_WRITE;
  if (Writes(mode)) {
    const DWORD attributes = Next(s).GetFileAttributesW(Next(s).volume, s->path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & kLiftedBits)) {
      // At least one lifted bit is set here, so the saved value is not 0 and 0 can mean none
      // saved. Attributes 0x21 (archive and read-only) are saved whole, and 0x20 is set for the
      // time of the open.
      s->savedAttributes = attributes;
      Next(s).SetFileAttributesW(Next(s).volume, s->path, attributes & ~kLiftedBits);
    }
  }
  s->file = Next(s).CreateFileW(Next(s).volume, nullptr, s->path, access, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                                nullptr);
  if (s->file != INVALID_HANDLE_VALUE) return true;
  // Kept over the restoring calls, which may replace the last error, so the caller sees why the
  // open failed.
  const DWORD err = GetLastError();
  RestoreAttributes(s);
  SetLastError(err);
  return false;
}

uint32_t Read(FsdStreamOps* o, void* buffer, uint32_t n) {
  FsdFileStream* s = S(o);
  DWORD got = 0;
  if (s->file == INVALID_HANDLE_VALUE || (n && !buffer) || !Next(s).ReadFile(Below(s), buffer, n, &got, nullptr)) {
    s->error = true;
    return 0;
  }
  if (got > n) got = n;  // never more than was asked for, whatever the layer says
  // End of file shows only on a read that returns nothing. For a 10-byte file read 8 bytes at a
  // time, the calls return 8, 2 and 0, and only the third sets the flag. A successful read of 0
  // bytes sets it too.
  if (got == 0) s->eof = true;
  return got;
}

uint32_t Write(FsdStreamOps* o, const void* data, uint32_t n) {
  FsdFileStream* s = S(o);
  s->eof = false;
  Changed(s);
  DWORD put = 0;
  const bool ok = s->file != INVALID_HANDLE_VALUE && (data || !n) &&
                  Next(s).WriteFile(Below(s), data, n, &put, nullptr);
  Changed(s);
  if (!ok) {
    s->error = true;
    return 0;
  }
  // A short write is not flagged as an error; the caller must compare the result with n.
  return put > n ? n : put;
}

// Moves the file pointer; the new position, or -1.
int64_t Move(FsdFileStream* s, int64_t offset, DWORD method) {
  if (s->file == INVALID_HANDLE_VALUE) return -1;
  // The offset is split into two halves: 0x100000005 goes down as high 1 and low 5. The high half
  // comes back through the same variable as part of the new position.
  LONG high = (LONG)(offset >> 32);
  SetLastError(0);
  const DWORD low = Next(s).SetFilePointer(Below(s), (LONG)(uint32_t)offset, &high, method);
  // 0xFFFFFFFF is also a valid low half, for example at position 4294967295, so only a nonzero
  // last error makes it a failure. That is why the error is cleared before the call.
  if (low == INVALID_SET_FILE_POINTER && GetLastError() != 0) return -1;
  const int64_t at = (int64_t)(((uint64_t)(uint32_t)high << 32) | low);
  return at < 0 ? -1 : at;
}

int64_t Tell(FsdStreamOps* o) {
  FsdFileStream* s = S(o);
  const int64_t at = Move(s, 0, FILE_CURRENT);
  if (at < 0) s->error = true;
  return at;
}

int Seek(FsdStreamOps* o, int64_t offset, int origin) {
  FsdFileStream* s = S(o);
  const DWORD method = origin == FSD_SEEK_CURRENT ? FILE_CURRENT : origin == FSD_SEEK_END ? FILE_END : FILE_BEGIN;
  s->eof = false;
  if (Move(s, offset, method) < 0) s->error = true;
  // Answers from the sticky flag, so after an earlier failure even a successful seek returns -1
  // until the stream is closed or reopened.
  return s->error ? -1 : 0;
}

int IsEof(FsdStreamOps* o) { return S(o)->eof ? 1 : 0; }
int HasError(FsdStreamOps* o) { return S(o)->error ? 1 : 0; }

int SetSize(FsdStreamOps* o, int64_t length) {
  FsdFileStream* s = S(o);
  Changed(s);
  // The size is set by moving to the length and cutting or extending there, so the file pointer is
  // left at the new end. A negative length is refused before the file is touched.
  const bool ok = length >= 0 && Move(s, length, FILE_BEGIN) == length && Next(s).SetEndOfFile(Below(s));
  Changed(s);
  if (!ok) {
    s->error = true;
    return -1;
  }
  return 0;
}

// The file is closed before its attributes go back. Closing again finds no file and no saved
// attributes, and just clears the flags.
void Close(FsdStreamOps* o) {
  FsdFileStream* s = S(o);
  if (s->file != INVALID_HANDLE_VALUE) Next(s).CloseFile(Below(s));
  s->file = INVALID_HANDLE_VALUE;
  s->error = false;
  s->eof = false;
  RestoreAttributes(s);
}

// Also resets the error and end-of-file flags through Close. After a failure the stream stays
// allocated but closed, and still has to be destroyed.
int Reopen(FsdStreamOps* o, int mode) {
  Close(o);
  return OpenIn(S(o), mode) ? 0 : -1;
}

int Sync(FsdStreamOps* o, int flag) {
  FsdFileStream* s = S(o);
  // A nonzero flag answers 2 without asking the file; otherwise 0 means it answers and 2 that it
  // is closed or fails.
  if (flag) return 2;
  // A zero-length read tells whether the file below still answers; it moves no flag.
  char none = 0;
  DWORD got = 0;
  return s->file != INVALID_HANDLE_VALUE && Next(s).ReadFile(Below(s), &none, 0, &got, nullptr) ? 0 : 2;
}

void Destroy(FsdStreamOps* o) {
  if (!o) return;
  Close(o);
  delete S(o);
}

}  // namespace

FsdStreamOps* FsdFileStreamOpen(VolumeContext* volume, const WCHAR* path, int mode) {
  // A path that would not fit with its terminator is refused rather than cut, since a cut path
  // could name another file.
  if (!volume || !path || WStrLen(path) >= kPathUnits) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* s = new (std::nothrow) FsdFileStream;
  if (!s) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  s->ops = FsdStreamOps{Read, Write, Tell, Seek, IsEof, HasError, SetSize, Reopen, Sync, Close, Destroy};
  s->volume = volume;
  s->file = INVALID_HANDLE_VALUE;
  s->savedAttributes = 0;
  s->error = false;
  s->eof = false;
  memset(s->path, 0, sizeof s->path);
  WStrCopyN(s->path, path, kPathUnits);
  s->path[kPathUnits - 1] = 0;
  if (!OpenIn(s, mode)) {
    delete s;
    return nullptr;
  }
  // The caller owns the stream and frees it through its Destroy entry. The volume pointer is
  // borrowed, so the volume must outlive the stream.
  return &s->ops;
}

}  // namespace fsf
