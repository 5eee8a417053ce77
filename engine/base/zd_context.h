// The engine context (one error cell), the engine's error codes and its allocator.
#pragma once
#include <stddef.h>
#include <stdint.h>

// The last error of every engine operation. Codes are only overwritten, never cleared by a
// success; read it only after a failure.
struct ZdContext {
  uint32_t error;
};

// Engine error codes. The top byte is the class: 1 platform and network, 2 storage, streams,
// configuration text and signature index, 3 engine, configuration access and update,
// 4 detection machine.
enum : uint32_t {
  // class 1: platform
  ZD_E_FILE_MODE = 0x1002711u,          // file open mode is not read, write or read-write
  ZD_E_FILE_OPEN = 0x1002712u,          // file cannot be opened or does not exist
  ZD_E_FILE_WRITE = 0x1002714u,         // file write failed
  ZD_E_FILE_ORIGIN = 0x1002715u,        // file seek origin other than 0, 1, 2
  ZD_E_FILE_SEEK = 0x1002717u,          // file seek failed
  ZD_E_FILE_READ = 0x1002718u,          // file read failed
  ZD_E_SEM_CREATE = 0x100271bu,         // named semaphore cannot be created or exists already
  ZD_E_SEM_OPEN = 0x100271cu,           // named semaphore cannot be opened
  ZD_E_SEM_WAIT = 0x100271du,           // semaphore wait failed
  ZD_E_SHM_OPEN = 0x100271eu,           // named shared memory cannot be opened
  ZD_E_SHM_CREATE = 0x100271fu,         // named shared memory cannot be created or exists already
  ZD_E_NO_MEMORY = 0x1002721u,          // out of memory
  ZD_E_SEM_RELEASE = 0x1002725u,        // semaphore release failed
  ZD_E_FILE_SET_END = 0x1002726u,       // setting the end of a file failed
  ZD_E_NET_CONNECT = 0x1002727u,        // no network connection for a download
  ZD_E_NET_DESTINATION = 0x1002728u,    // ZD_NET_CONN names no known destination
  ZD_E_HTTP_BASE = 0x1000000u + 11000u, // + the HTTP client's own failure number
  ZD_E_VERIFY_SETUP = 0x1000002u,       // signature verifier set-up or content read failed
  ZD_E_VERIFY_KEY = 0x1000003u,         // the public key does not parse
  ZD_E_VERIFY_SIGNATURE = 0x1000004u,   // signature malformed or invalid
  ZD_E_VERIFY_DIGEST = 0x1000005u,      // content digest differs from the signed one
  // Defined here: a file name that cannot be used (not valid UTF-7, not absolute where an
  // absolute name is needed). Shares the value of "cannot be opened" on purpose: to a client
  // both mean the file cannot be reached.
  ZD_E_NAME_UNUSABLE = 0x1002712u,
  // Defined here: a channel exchange with the client failed (peer gone, time-out, a frame
  // over the size limit or too short for its code).
  ZD_E_CHANNEL = 0x1002729u,

  // class 2: storage, streams, configuration text, signature index
  ZD_E_MEM_ORIGIN = 0x2000001u,         // memory buffer seek origin other than 0, 1, 2
  ZD_E_MEM_RANGE = 0x2000002u,          // memory buffer seek outside 0..size
  ZD_E_MEM_EMPTY = 0x2000003u,          // memory buffer size change on an empty buffer
  ZD_E_PKG_MAGIC = 0x2000004u,          // update package magic missing or wrong
  ZD_E_PKG_PART = 0x2000005u,           // package part without header lines or ContentLength
  ZD_E_SDB_NO_CURRENT = 0x2000006u,     // signature database: no current record
  ZD_E_SDB_DAMAGED = 0x2000007u,        // signature database: damaged file or block chain
  ZD_E_SDB_NOT_FOUND = 0x2000008u,      // signature database: key not found
  ZD_E_SDB_NO_INODE = 0x2000009u,       // signature database: no free inode
  ZD_E_SDB_NO_BLOCK = 0x200000au,       // signature database: no free block
  ZD_E_SDB_RANGE = 0x200000bu,          // signature database: offset or length above 0xFFFB
  ZD_E_SDB_GEOMETRY = 0x200000cu,       // signature database: no geometry fits the size
  ZD_E_SIG_CATEGORY = 0x200000eu,       // category outside 0..63
  ZD_E_SIG_NO_CATEGORY = 0x200000fu,    // signature record without categories
  ZD_E_SIG_PATTERNS = 0x200001bu,       // signature record with more than 8 pre-filter patterns
  ZD_E_DELTA_OP = 0x2000011u,           // delta operation other than 1, 2, 3
  ZD_E_DELTA_END = 0x200001fu,          // delta ended before its end mark or inside a record
  ZD_E_SDB_MODE_NEEDED = 0x2000015u,    // signature database not open in the needed mode
  ZD_E_CONFIG_MALFORMED = 0x2000016u,   // configuration text malformed
  ZD_E_CONFIG_NO_SECTION = 0x2000017u,  // configuration section missing
  ZD_E_CONFIG_NO_KEY = 0x2000018u,      // configuration key missing
  ZD_E_SDB_OPEN_TWICE = 0x2000019u,     // signature database opened twice
  ZD_E_SDB_BAD_MODE = 0x200001au,       // signature database mode other than read or write
  ZD_E_STREAM_CLOSED = 0x200001du,      // file stream used while not open
  ZD_E_SDB_NO_STREAM = 0x200001eu,      // signature database has no stream
  ZD_E_ASD_MAGIC = 0x2000020u,          // anti-spam data with a wrong magic or version
  ZD_E_ASD_RECORDS = 0x2000021u,        // anti-spam data: too many records or tokens out of pool
  // Defined here: a section, key or value that the configuration text cannot hold (CR, LF
  // or NUL; '=' in a key or a key starting with '[', '#', ';'; ']' in a section name; an
  // empty name; a line over the line limit).
  ZD_E_CONFIG_UNSTORABLE = 0x2000022u,
  // Defined here: an object held by the client refused or failed a call-back, or offers no
  // such operation.
  ZD_E_REMOTE_IO = 0x2000023u,
  // Defined here: a paging-memory block could not be allocated or locked (page limit
  // reached with every block locked, swap file full, or swap file I/O failed).
  ZD_E_PAGING = 0x2000024u,

  // class 3: engine, configuration access, update
  ZD_E_CONFIG_NOT_DEFAULT = 0x3000001u, // configuration key not present in "default"
  ZD_E_NO_INDEX = 0x3000002u,           // no signature index loaded
  ZD_E_UPDATE_CATALOG = 0x3000003u,     // update catalog without a usable section
  // Defined here: an update request with a mode other than -1 (nothing is run).
  ZD_E_UPDATE_MODE = 0x3000004u,
  ZD_E_UPDATE_STOPPED = 0x3000005u,     // stopped by the client's progress call-back
  ZD_E_CONFIG_DENIED = 0x3000007u,      // configuration key not accessible to clients
  ZD_E_MODULE_REJECTED = 0x3000008u,    // module rejected; update trailer or item invalid
  ZD_E_SCAN_ABANDONED = 0x3000009u,     // scan of an object abandoned
  // Defined here: a container entry lies past the nesting depth or the request's entry or
  // extracted-byte budget; the entry fails, the request goes on.
  ZD_E_DECODER_BOUND = 0x300000au,
  // Defined here: the request found more detections than its reply may carry
  // (KRT_SCAN_RESULTS_MAX); those past the bound are dropped and the object is reported as
  // not fully scanned.
  ZD_E_RESULTS_BOUND = 0x300000bu,
  // Defined here: a scan while the signature index holds no record; the request fails
  // rather than calling the object clean.
  ZD_E_NO_SIGNATURES = 0x300000cu,
  // Defined here: the object grew while it was scanned; it was read only up to the size it
  // had when opened.
  ZD_E_OBJECT_GREW = 0x300000du,

  // class 4: + the detection machine's error number
  ZD_E_VM_BASE = 0x4000000u,
};

// Socket start-up, then a new context holding 0; null when the allocation fails.
ZdContext* ZdInit(void);
void ZdTerm(ZdContext* ctx);

void ZdSetError(ZdContext* ctx, uint32_t code);
uint32_t ZdGetError(const ZdContext* ctx);

// Memory or null with ZD_E_NO_MEMORY. Not cleared.
void* ZdAlloc(ZdContext* ctx, size_t size);
// The same, cleared to zero.
void* ZdAllocZero(ZdContext* ctx, size_t size);
// Ignores null.
void ZdFree(void* memory);
