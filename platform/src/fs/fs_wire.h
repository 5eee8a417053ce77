// The requests of the file-system manager and their wire form between a program and the
// device host (the same records serve the in-process manager).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace qnzfs {

enum FsOp : uint32_t {
  kOpHello = 1,    // arg0: 1 for the process's anchor connection
  kOpOpen,         // str0 path; arg0 access, arg1 share, arg2 disposition, arg3 flags
  kOpClose,        // arg0 file
  kOpWrite,        // arg0 file, arg1 offset; data
  kOpSetEnd,       // arg0 file, arg1 length
  kOpGetSize,      // arg0 file
  kOpGetInfo,      // arg0 file
  kOpGetTime,      // arg0 file
  kOpSetTime,      // arg0 file, arg1 mask of the three times present; data three FILETIMEs
  kOpFlush,        // arg0 file
  kOpDelete,       // str0
  kOpMove,         // str0 from, str1 to
  kOpDeleteAndRename,  // str0 destination, str1 source
  kOpCopy,         // str0 from, str1 to, arg0 fail-if-exists
  kOpMkdir,        // str0
  kOpRmdir,        // str0
  kOpGetAttr,      // str0
  kOpSetAttr,      // str0, arg0 attributes
  kOpFindFirst,    // str0 pattern; data: entries (up to a batch), out0 1 when the search ended
  kOpFindNext,     // arg0 search; as above
  kOpFindClose,    // arg0 search
  kOpDiskFree,     // str0
  kOpVolumeInfo,   // str0 root path
  kOpCards,        // answers the mount folder names, each terminated by 0
  kOpVolumesChanged,
  kOpStatus,       // out0 host pid, out1 persistent; data text
  kOpShutdown,
  kOpPersist,
  kOpRead,         // arg0 file, arg1 offset, arg2 count (for handles without a read descriptor)
  kOpCloseQuiet,   // arg0 file; the close the program does not wait for: no reply
  kOpLast
};

struct FsRequest {
  uint32_t op = 0;
  uint64_t arg[4] = {0, 0, 0, 0};
  std::u16string str[2];
  std::vector<uint8_t> data;
};

struct FsReply {
  uint64_t result = 0;
  uint32_t error = 0;
  uint64_t out[2] = {0, 0};
  std::vector<uint8_t> data;
  int fd = -1;  // a read descriptor handed to the caller (owned by the receiver)
};

// A message on the wire is a 32-bit body length followed by the body.
void EncodeRequest(const FsRequest& rq, std::string* out);
void EncodeReply(const FsReply& rp, std::string* out);
// Parse one body (without its length word). Answer 0, or -1 for a damaged body: every
// length is checked against what is there before use.
int DecodeRequest(const uint8_t* body, size_t size, FsRequest* rq);
int DecodeReply(const uint8_t* body, size_t size, FsReply* rp);

}  // namespace qnzfs
