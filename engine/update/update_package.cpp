// The update package reader: part positioning, header lines, body reads.
#include "update/update_package.h"

#include <string.h>

#include "base/base_library.h"
#include "base/engine_stream.h"
#include "base/zd_files.h"

namespace {

// Reader call-back: counts what the reader took, so body offsets follow from the count.
int32_t CountingRead(void* user, void* buffer, int32_t size, void*) {
  UpdatePackage* p = static_cast<UpdatePackage*>(user);
  int32_t got = StreamRead(p->stream, buffer, size);
  if (got > 0) p->consumed += (uint64_t)got;
  return got;
}

// Also drops what the reader had buffered, since those bytes belong to the old position. The count
// restarts at 0, so consumed is measured from offset.
int32_t SeekTo(UpdatePackage* p, uint64_t offset) {
  if (StreamSeek(p->stream, (int64_t)offset, ZD_SEEK_SET) < 0) return -1;
  BufReader::Reset(p->reader);
  p->consumed = 0;
  p->inBody = 0;
  p->headersDone = 0;
  return 0;
}

int Lower(int c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

// Cuts the value to fit a field of UpdatePartHeaders: of 40 characters 31 are kept, and out[31]
// becomes the terminator.
void CopyValue(char* out, const char* value) {
  size_t n = strlen(value);
  if (n > UPD_PART_VALUE_MAX) n = UPD_PART_VALUE_MAX;
  memcpy(out, value, n);
  out[n] = 0;
}

int32_t Refuse(UpdatePackage* p, uint32_t code) {
  ZdSetError(p->ctx, code);
  return -1;
}

// Reads the part at offset: header lines up to the empty line, picking ContentLength.
int32_t SeekPart(UpdatePackage* p, uint64_t offset) {
  // Stored before the end test, because NextHeaderLine and NextPart compare partOffset with size
  // to see that the parts have ended.
  p->partOffset = offset;
  p->bodyLength = 0;
  p->bodyRead = 0;
  if (offset >= p->size) return 0;  // no bytes left: the normal end
  if (SeekTo(p, offset) != 0) return -1;
  uint32_t lines = 0;
  int32_t haveLength = 0;
  uint64_t length = 0;
  for (;;) {
    size_t n = 0;
    char* line = BufReader::ReadLine(p->reader, nullptr, &n);
    if (!line) return Refuse(p, ZD_E_PKG_PART);  // content ends inside the headers
    if (n == 0) break;
    if (++lines > UPD_PART_HEADER_LINES_MAX) return Refuse(p, ZD_E_PKG_PART);
    const char* value = nullptr;
    if (UpdateHeaderMatch(line, "ContentLength", &value)) {
      // A repeated ContentLength replaces the earlier one, and an unreadable repeat clears
      // haveLength, so the part is refused.
      haveLength = UpdateParseDecimal(value, UPD_PACKAGE_SIZE_MAX, &length) == 0;
    }
  }
  if (lines == 0 || !haveLength) return Refuse(p, ZD_E_PKG_PART);
  // The reader takes bytes ahead of the lines it hands out, so the unread ones are subtracted.
  // With offset 4, 200 bytes consumed and 150 still buffered, the body starts at 54.
  uint64_t body = offset + p->consumed - BufReader::Buffered(p->reader);
  // Testing body first keeps the subtraction from wrapping. In a package of 100 bytes with its
  // body at 60, a length of 40 passes and 41 is refused.
  if (body > p->size || length > p->size - body) return Refuse(p, ZD_E_MODULE_REJECTED);
  p->bodyOffset = body;
  p->bodyLength = length;
  // Goes back to the first header line, since the loop above has used the lines up and
  // NextHeaderLine has to deliver them again.
  if (SeekTo(p, offset) != 0) return -1;
  return 1;
}

}  // namespace

// The terminator of a short line differs from the next name character, so the comparison stops
// inside the line. The colon must follow the name directly: "x-name: ab" matches X-Name, "X-Name :
// ab" does not.
int32_t UpdateHeaderMatch(const char* line, const char* name, const char** value) {
  size_t i = 0;
  for (; name[i]; ++i) {
    if (Lower((unsigned char)line[i]) != Lower((unsigned char)name[i])) return 0;
  }
  if (line[i] != ':') return 0;
  const char* v = line + i + 1;
  while (*v == ' ' || *v == '\t') ++v;
  *value = v;
  return 1;
}

int32_t UpdateParseDecimal(const char* text, uint64_t max, uint64_t* value) {
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  uint64_t v = 0;
  const char* digits = p;
  while (*p >= '0' && *p <= '9') {
    v = v * 10 + (uint64_t)(*p - '0');
    if (v > max) return -1;  // max stays far below 2^60, so the step above cannot wrap
    ++p;
  }
  if (p == digits) return -1;
  while (*p == ' ' || *p == '\t') ++p;
  if (*p) return -1;
  *value = v;
  return 0;
}

UpdatePackage* UpdatePackage::Open(ZdContext* ctx, EngineStream* stream) {
  UpdatePackage* p = static_cast<UpdatePackage*>(ZdAllocZero(ctx, sizeof(UpdatePackage)));
  if (!p) return nullptr;
  p->ctx = ctx;
  p->stream = stream;
  p->reader = BufReader::Create(ctx, p, CountingRead, UPD_PART_LINE_MAX);
  int64_t size = StreamSeek(stream, 0, ZD_SEEK_END);
  uint8_t magic[UPD_PACKAGE_MAGIC_SIZE];
  if (!p->reader || size < (int64_t)UPD_PACKAGE_MAGIC_SIZE || (uint64_t)size > UPD_PACKAGE_SIZE_MAX ||
      StreamSeek(stream, 0, ZD_SEEK_SET) != 0 ||
      StreamRead(stream, magic, (int32_t)UPD_PACKAGE_MAGIC_SIZE) != (int32_t)UPD_PACKAGE_MAGIC_SIZE ||
      memcmp(magic, UPD_PACKAGE_MAGIC, UPD_PACKAGE_MAGIC_SIZE) != 0) {
    // Without a reader the failure is not one of content, so the magic error is not set for it.
    if (p->reader) ZdSetError(ctx, ZD_E_PKG_MAGIC);
    Close(p);
    return nullptr;
  }
  p->size = (uint64_t)size;
  p->partOffset = UPD_PACKAGE_MAGIC_SIZE;
  return p;
}

int32_t UpdatePackage::FirstPart(UpdatePackage* p) { return SeekPart(p, UPD_PACKAGE_MAGIC_SIZE); }

// FirstPart has to come first: after Open both body fields are 0, which would aim at the magic.
// The body need not have been read, as the step uses its announced length.
int32_t UpdatePackage::NextPart(UpdatePackage* p) {
  if (p->partOffset >= p->size) return 0;
  return SeekPart(p, p->bodyOffset + p->bodyLength);
}

const char* UpdatePackage::NextHeaderLine(UpdatePackage* p) {
  if (p->headersDone || p->inBody || p->partOffset >= p->size) return nullptr;
  size_t n = 0;
  char* line = BufReader::ReadLine(p->reader, nullptr, &n);
  if (!line || n == 0) {
    p->headersDone = 1;
    return nullptr;
  }
  return line;
}

uint64_t UpdatePackage::BodyLength(const UpdatePackage* p) { return p->bodyLength; }

int32_t UpdatePackage::ReadBody(UpdatePackage* p, void* buffer, int32_t n) {
  if (n < 0) return -1;
  // The first call for a part seeks to the body and drops header bytes buffered ahead. Later calls
  // go on from the stream's position, so nothing else may move the stream between them.
  if (!p->inBody) {
    if (StreamSeek(p->stream, (int64_t)(p->bodyOffset + p->bodyRead), ZD_SEEK_SET) < 0) return -1;
    BufReader::Reset(p->reader);
    p->inBody = 1;
  }
  uint64_t left = p->bodyLength - p->bodyRead;
  int32_t want = left < (uint64_t)n ? (int32_t)left : n;
  if (want == 0) return 0;
  int32_t got = StreamRead(p->stream, buffer, want);
  if (got != want) {
    ZdSetError(p->ctx, ZD_E_MODULE_REJECTED);
    return -1;
  }
  p->bodyRead += (uint64_t)got;
  return got;
}

void UpdatePackage::Close(UpdatePackage* p) {
  if (!p) return;
  BufReader::Free(p->reader);
  ZdFree(p);
}

void UpdatePartReadHeaders(UpdatePackage* package, UpdatePartHeaders* headers) {
  // The walk uses the lines up, so this has to run before ReadBody, and a second call for the same
  // part finds none.
  memset(headers, 0, sizeof *headers);
  for (const char* line = UpdatePackage::NextHeaderLine(package); line;
       line = UpdatePackage::NextHeaderLine(package)) {
    const char* value = nullptr;
    if (UpdateHeaderMatch(line, "X-Name", &value)) {
      CopyValue(headers->name, value);
    } else if (UpdateHeaderMatch(line, "X-Version", &value)) {
      CopyValue(headers->version, value);
    } else if (UpdateHeaderMatch(line, "X-NeedXLM", &value)) {
      CopyValue(headers->needXlm, value);
    }
  }
}
