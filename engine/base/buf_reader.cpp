// BufReader: buffered byte and line reading with push-back over a read call-back.
#include <string.h>

#include "base/base_library.h"
#include "base/engine_limits.h"
#include "base/engine_stream.h"

// Serves bytes, lines and blocks from one buffer that is refilled through the read call-back only
// when it is empty. The unread bytes are the count bytes from start on, and every method that
// takes or returns bytes moves both fields together. Lines are copied into a separate buffer, so a
// returned line stays valid while bytes are read or pushed back, until the next ReadLine or Free.
BufReader* BufReader::Create(ZdContext* ctx, void* user, BufReadFn read, uint32_t lineMax) {
  // The upper limit keeps twice lineMax within 32 bits and within the signed size passed to the
  // call-back; below 2 a line could hold no characters.
  if (lineMax < 2 || lineMax > 0x10000000u) return nullptr;
  BufReader* r = static_cast<BufReader*>(ZdAllocZero(ctx, sizeof(BufReader)));
  if (!r) return nullptr;
  r->ctx = ctx;
  r->user = user;
  r->read = read;
  r->lineMax = lineMax;
  r->capacity = 2 * lineMax > KRT_BUFREADER_MIN_BUFFER ? 2 * lineMax : KRT_BUFREADER_MIN_BUFFER;
  r->buffer = static_cast<uint8_t*>(ZdAlloc(ctx, r->capacity));
  r->line = static_cast<char*>(ZdAlloc(ctx, static_cast<size_t>(lineMax) + 1));
  if (!r->buffer || !r->line) {
    Free(r);
    return nullptr;
  }
  return r;
}

void BufReader::Free(BufReader* r) {
  if (!r) return;
  ZdFree(r->buffer);
  ZdFree(r->line);
  ZdFree(r);
}

void BufReader::Reset(BufReader* r) {
  // The source keeps its position, so the dropped bytes are not read again.
  r->count = 0;
  r->start = 0;
  r->lastCut = 0;
}

uint32_t BufReader::Buffered(const BufReader* r) { return r->count; }

// Refills an empty buffer; false at the end (or on a read error).
static bool Refill(BufReader* r, void* extra) {
  // Unread bytes are never overwritten.
  if (r->count > 0) return true;
  int32_t got = r->read(r->user, r->buffer, static_cast<int32_t>(r->capacity), extra);
  r->start = 0;
  if (got <= 0) return false;
  // Guards count against a call-back that claims more than it was asked for.
  r->count = static_cast<uint32_t>(got) > r->capacity ? r->capacity : static_cast<uint32_t>(got);
  return true;
}

int32_t BufReader::GetByte(BufReader* r) {
  if (!Refill(r, nullptr)) return -1;
  r->count--;
  return r->buffer[r->start++];
}

int32_t BufReader::UngetByte(BufReader* r, int32_t byte) {
  if (r->start == 0) {
    // With capacity 8 and 3 bytes at offset 0, the bytes move to offset 4, leaving room to push
    // back 4 before the next move.
    if (r->count < r->capacity / 2) {
      uint32_t middle = r->capacity / 2;
      memmove(r->buffer + middle, r->buffer, r->count);
      r->start = middle;
    } else {
      // Twice the buffered bytes, which then sit from the old capacity's middle.
      uint64_t grown = 2ull * r->count;
      uint32_t middle = r->capacity / 2;
      if (grown > 0x7FFFFFFFull) return -1;
      // With capacity 8 and 6 bytes, the new buffer has 12 and the bytes sit at 4 to 9. They
      // always fit, because count is at least the old middle here.
      uint8_t* bigger = static_cast<uint8_t*>(ZdAlloc(r->ctx, static_cast<size_t>(grown)));
      if (!bigger) return -1;
      memcpy(bigger + middle, r->buffer + r->start, r->count);
      ZdFree(r->buffer);
      r->buffer = bigger;
      r->capacity = static_cast<uint32_t>(grown);
      r->start = middle;
    }
  }
  r->buffer[--r->start] = static_cast<uint8_t>(byte);
  r->count++;
  return 0;
}

static char* FinishLine(BufReader* r, size_t length, size_t* outLength) {
  while (length > 0 && r->line[length - 1] == '\r') length--;
  r->line[length] = 0;
  if (outLength) *outLength = length;
  return r->line;
}

char* BufReader::ReadLine(BufReader* r, void* extra, size_t* outLength) {
  size_t length = 0;
  // Leaves space for the terminator. With lineMax 5, "abcdef" and its LF come out as "abcd",
  // marked as cut, and then "ef".
  const size_t limit = r->lineMax - 1;
  r->lastCut = 0;
  for (;;) {
    if (!Refill(r, extra)) break;
    size_t room = limit - length;
    // An LF right after room characters still ends the line whole.
    size_t look = r->count < room + 1 ? r->count : room + 1;
    const uint8_t* from = r->buffer + r->start;
    const uint8_t* lf = static_cast<const uint8_t*>(memchr(from, '\n', look));
    if (lf) {
      size_t n = static_cast<size_t>(lf - from);
      memcpy(r->line + length, from, n);
      // The LF is consumed but not copied.
      r->start += static_cast<uint32_t>(n + 1);
      r->count -= static_cast<uint32_t>(n + 1);
      return FinishLine(r, length + n, outLength);
    }
    size_t take = r->count < room ? r->count : room;
    memcpy(r->line + length, from, take);
    r->start += static_cast<uint32_t>(take);
    r->count -= static_cast<uint32_t>(take);
    length += take;
    if (length == limit) {
      // A piece skips FinishLine, so a CR at its end is kept as part of the longer line.
      r->lastCut = 1;
      r->line[length] = 0;
      if (outLength) *outLength = length;
      return r->line;
    }
  }
  // End of data: a last line without LF is still a line.
  if (length == 0) return nullptr;
  // A last line made up only of CRs comes out as an empty text, not as null.
  return FinishLine(r, length, outLength);
}

int32_t BufReader::LastLineCut(const BufReader* r) { return r->lastCut; }

int32_t BufReader::Read(BufReader* r, void* buffer, int32_t n, void* extra) {
  if (n <= 0) return 0;
  // With nothing buffered the source fills the caller's memory directly. Otherwise only buffered
  // bytes are given, so a result below n does not mean the end.
  if (r->count == 0) return r->read(r->user, buffer, n, extra);
  uint32_t take = r->count < static_cast<uint32_t>(n) ? r->count : static_cast<uint32_t>(n);
  memcpy(buffer, r->buffer + r->start, take);
  r->start += take;
  r->count -= take;
  return static_cast<int32_t>(take);
}

int32_t StreamReadCallback(void* user, void* buffer, int32_t size, void*) {
  return StreamRead(static_cast<EngineStream*>(user), buffer, size);
}
