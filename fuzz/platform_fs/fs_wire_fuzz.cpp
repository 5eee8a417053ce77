// Fuzzes the device host's message decoder (requests come from any program on the device)
// and the name helpers it feeds: a decoded request must encode back to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fs/fs_text.h"
#include "fs/fs_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qnzfs::FsRequest rq;
  if (qnzfs::DecodeRequest(data, size, &rq) == 0) {
    std::string again;
    qnzfs::EncodeRequest(rq, &again);
    if (again.size() != size + 4 || std::memcmp(again.data() + 4, data, size) != 0) std::abort();
    std::string narrow = qnzfs::ToUtf8(rq.str[0]);
    qnzfs::ToUtf16(narrow);
    qnzfs::WildcardMatch(rq.str[0], rq.str[1]);
  }
  qnzfs::FsReply rp;
  qnzfs::DecodeReply(data, size, &rp);
  qnzfs::ToUtf16(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
