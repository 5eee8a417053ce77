// Engine files, paths, environment and named objects (semaphores, shared memory), over
// the platform layer. Every call reports failures in the ZdContext.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "qnzplat/types.h"
#include "base/zd_context.h"

// Open mode bits of files and streams.
enum : int32_t {
  ZD_MODE_READ = 1,
  ZD_MODE_WRITE = 2,
  ZD_MODE_READWRITE = 3,
  ZD_MODE_CREATE = 4,  // create when missing
  ZD_MODE_DELETE = 8,  // delete when closed
};

// Seek origins of files and streams.
enum : int32_t { ZD_SEEK_SET = 0, ZD_SEEK_CUR = 1, ZD_SEEK_END = 2 };

// Allocated UTF-16 path of an engine name, or null. Names starting with "\" or ".", or
// with ":" as second character, are used as they are; any other name is joined to the
// home folder (ZD_HOME, else "\krt.fs"). Only the name is decoded from UTF-7; the home
// folder is taken as plain 8-bit text.
WCHAR* ZdResolvePath(ZdContext* ctx, const char* name);

// Allocated 8-bit value of the engine environment, or null when not set.
char* ZdGetEnv(ZdContext* ctx, const char* name);
// A decimal environment value within min..max; fallback when unset, not a plain decimal
// number, or out of range.
uint32_t ZdGetEnvNumber(ZdContext* ctx, const char* name, uint32_t fallback, uint32_t min, uint32_t max);

struct ZdFile {
  ZdContext* ctx;
  HANDLE handle;
  WCHAR* path;
  int32_t mode;
};

ZdFile* ZdFileOpen(ZdContext* ctx, const char* name, int32_t mode);
// Also deletes the file when it was opened with ZD_MODE_DELETE. Ignores null.
void ZdFileClose(ZdFile* file);
// New position, or -1. Offsets and positions are those of a 32-bit file.
int64_t ZdFileSeek(ZdFile* file, int64_t offset, int32_t origin);
// Bytes read (0 at the end) or -1.
int32_t ZdFileRead(ZdFile* file, void* buffer, int32_t n);
// Bytes written or -1.
int32_t ZdFileWrite(ZdFile* file, const void* bytes, int32_t n);
// 0 or -1. The position is kept when below the new size, else it is the new end.
int32_t ZdFileSetSize(ZdFile* file, int64_t size);

enum : uint32_t { ZD_KIND_FILE = 1, ZD_KIND_FOLDER = 2 };
struct ZdFileStamp {
  uint32_t size;  // low 32 bits
  uint32_t time;  // last write, seconds since 1970 UTC
  uint32_t kind;
};
// Stamp of exactly the named file or folder (names with '*' or '?' name nothing); 0 or -1.
int32_t ZdFileStat(ZdContext* ctx, const char* name, ZdFileStamp* stamp);
// Empties the file, creating it when missing; 0 or -1.
int32_t ZdTruncateFile(ZdContext* ctx, const char* name);
// Replaces target by source (both engine names) as one step as far as readers can see;
// 0 or -1 (ZD_E_FILE_WRITE). Used to save a file through a temporary one.
int32_t ZdFileReplace(ZdContext* ctx, const char* source, const char* target);
// Deletes an engine file; 0 or -1 (ZD_E_FILE_OPEN). A missing file is not an error.
int32_t ZdFileDelete(ZdContext* ctx, const char* name);

// Named shared memory, mapped whole.
struct ZdShm {
  ZdContext* ctx;
  HANDLE mapping;
  void* address;
  uint32_t size;  // the size asked for at create or open
};
// A new object of size bytes (zero-filled); an existing name fails.
ZdShm* ZdShmCreate(ZdContext* ctx, const char* name, uint32_t size);
// An existing object only; size is what the caller knows it to be.
ZdShm* ZdShmOpen(ZdContext* ctx, const char* name, uint32_t size);
void* ZdShmAddress(ZdShm* shm);
void ZdShmClose(ZdShm* shm);  // ignores null

// Named semaphores (count 0 at creation, maximum KRT_SEM_MAX_COUNT).
struct ZdSem {
  ZdContext* ctx;
  HANDLE handle;
};
// A new semaphore, held by its creator (count 0); an existing name fails.
ZdSem* ZdSemCreate(ZdContext* ctx, const char* name);
ZdSem* ZdSemOpen(ZdContext* ctx, const char* name);
int32_t ZdSemWait(ZdSem* sem);  // no time-out; 0 or -1
// 0 signalled, 1 timed out, -1 failed.
int32_t ZdSemWaitTimeout(ZdSem* sem, uint32_t milliseconds);
int32_t ZdSemRelease(ZdSem* sem);  // by 1; 0 or -1
void ZdSemClose(ZdSem* sem);       // ignores null
