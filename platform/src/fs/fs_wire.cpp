// The requests of the file-system manager and their wire form between a program and the
// device host (the same records serve the in-process manager).
#include "fs/fs_wire.h"

#include <cstring>

#include "fs/fs_limits.h"

namespace qnzfs {

namespace {

// Turns request and reply records into length-prefixed byte messages and parses message bodies
// back into records. Encoding reserves the length word, appends the fixed fields, the sizes of the
// variable parts and then their bytes, and fills in the length last. Decoding walks the same order
// through a bounds-checked cursor. Numbers and UTF-16 units are copied in the machine's own byte
// order, so both ends must share it. The reply's fd is not among the bytes.
void Put32(std::string* out, uint32_t v) { out->append(reinterpret_cast<const char*>(&v), 4); }
void Put64(std::string* out, uint64_t v) { out->append(reinterpret_cast<const char*>(&v), 8); }

struct Reader {
  const uint8_t* p;
  size_t left;
  bool Bytes(size_t n, const uint8_t** at) {
    // Comparing with the remaining count, not with an advanced pointer, cannot overflow, and a
    // refused read leaves the cursor where it was.
    if (n > left) return false;
    *at = p;
    p += n;
    left -= n;
    return true;
  }
  bool Copy(void* v, size_t n) {
    const uint8_t* at;
    if (!Bytes(n, &at)) return false;
    std::memcpy(v, at, n);
    return true;
  }
  bool Get32(uint32_t* v) { return Copy(v, 4); }
  bool Get64(uint64_t* v) { return Copy(v, 8); }
};

void Finish(std::string* out, size_t start) {
  // The length leaves out its own four bytes: a reply without data counts 8 + 4 + 16 + 4 = 32.
  uint32_t len = uint32_t(out->size() - start - 4);
  std::memcpy(&(*out)[start], &len, 4);
}

}  // namespace

void EncodeRequest(const FsRequest& rq, std::string* out) {
  size_t start = out->size();
  Put32(out, 0);
  Put32(out, rq.op);
  for (uint64_t a : rq.arg) Put64(out, a);
  for (const auto& s : rq.str) Put32(out, uint32_t(s.size()));
  Put32(out, uint32_t(rq.data.size()));
  for (const auto& s : rq.str) out->append(reinterpret_cast<const char*>(s.data()), s.size() * 2);
  out->append(reinterpret_cast<const char*>(rq.data.data()), rq.data.size());
  Finish(out, start);
}

int DecodeRequest(const uint8_t* body, size_t size, FsRequest* rq) {
  if (size > kMaxMessageBytes) return -1;
  Reader r{body, size};
  uint32_t strLen[2], dataLen;
  if (!r.Get32(&rq->op)) return -1;
  for (uint64_t& a : rq->arg)
    if (!r.Get64(&a)) return -1;
  if (!r.Get32(&strLen[0]) || !r.Get32(&strLen[1]) || !r.Get32(&dataLen)) return -1;
  if (rq->op < kOpHello || rq->op >= kOpLast) return -1;
  for (int i = 0; i < 2; ++i) {
    const uint8_t* at;
    // 64-bit: a huge unit count must not wrap the byte count.
    if (!r.Bytes(size_t(uint64_t(strLen[i]) * 2), &at)) return -1;
    rq->str[i].assign(strLen[i], u'\0');
    if (strLen[i]) std::memcpy(&rq->str[i][0], at, size_t(strLen[i]) * 2);
    // The manager passes paths on as C strings, so an embedded NUL would show the layers a shorter
    // path than the one routed.
    if (rq->str[i].find(u'\0') != std::u16string::npos) return -1;
  }
  const uint8_t* at;
  if (!r.Bytes(dataLen, &at)) return -1;
  rq->data.assign(at, at + dataLen);
  // Bytes left over mean the lengths and the body disagree, so the message is refused.
  return r.left == 0 ? 0 : -1;
}

void EncodeReply(const FsReply& rp, std::string* out) {
  size_t start = out->size();
  Put32(out, 0);
  Put64(out, rp.result);
  Put32(out, rp.error);
  Put64(out, rp.out[0]);
  Put64(out, rp.out[1]);
  Put32(out, uint32_t(rp.data.size()));
  out->append(reinterpret_cast<const char*>(rp.data.data()), rp.data.size());
  Finish(out, start);
}

int DecodeReply(const uint8_t* body, size_t size, FsReply* rp) {
  if (size > kMaxMessageBytes) return -1;
  Reader r{body, size};
  uint32_t dataLen;
  if (!r.Get64(&rp->result) || !r.Get32(&rp->error) || !r.Get64(&rp->out[0]) || !r.Get64(&rp->out[1]) ||
      !r.Get32(&dataLen))
    return -1;
  const uint8_t* at;
  if (!r.Bytes(dataLen, &at)) return -1;
  rp->data.assign(at, at + dataLen);
  return r.left == 0 ? 0 : -1;
}

}  // namespace qnzfs
