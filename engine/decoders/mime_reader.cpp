// The MIME decoder's line reader: lines and pieces of lines up to a given end offset.
#include "decoders/mime_reader.h"
#include <string.h>
#include "base/engine_limits.h"

int32_t MimeReaderInit(MimeReader* r, ZdContext* ctx, EngineStream* stream) {
  if (DecoderSourceInit(&r->src, ctx, stream, KRT_DECODER_SOURCE_BUFFER) != 0) return -1;
  r->size = DecoderSourceSize(&r->src);
  if (r->size < 0 || DecoderSourceSeek(&r->src, 0) != 0) {
    DecoderSourceFree(&r->src);
    return -1;
  }
  return 0;
}

void MimeReaderFree(MimeReader* r) { DecoderSourceFree(&r->src); }

int64_t MimeReaderTell(const MimeReader* r) { return DecoderSourceTell(&r->src); }

int32_t MimeReaderSeek(MimeReader* r, int64_t offset) {
  if (offset < 0 || offset > r->size) return -1;
  return DecoderSourceSeek(&r->src, offset);
}

int32_t MimeReaderRead(MimeReader* r, void* out, int32_t n) { return DecoderSourceRead(&r->src, out, n); }

int32_t MimeReadLine(MimeReader* r, char* buffer, size_t size, int64_t end, MimeLine* line) {
  line->length = 0;
  line->cut = 0;
  if (size < 2) return -1;
  buffer[0] = '\0';
  DecoderSource* src = &r->src;
  if (end >= 0 && DecoderSourceTell(src) >= end) return 0;
  const size_t room = size - 1;
  size_t n = 0;
  int32_t sawLf = 0;
  while (n < room) {
    int64_t left = end >= 0 ? end - DecoderSourceTell(src) : INT64_MAX;
    if (left <= 0) break;
    if (src->pos >= src->count) {
      // Refill through a byte read; it seeks the stream to the reader's own offset.
      int32_t c = DecoderSourceGetByte(src);
      if (c < 0) {
        if (src->failed) return -1;
        break;
      }
      if (c == '\n') {
        sawLf = 1;
        break;
      }
      buffer[n++] = static_cast<char>(c);
      continue;
    }
    uint64_t span = src->count - src->pos;
    if (span > room - n) span = room - n;
    if (static_cast<uint64_t>(left) < span) span = static_cast<uint64_t>(left);
    const uint8_t* at = src->buffer + src->pos;
    const void* lf = memchr(at, '\n', span);
    size_t take = lf ? static_cast<size_t>(static_cast<const uint8_t*>(lf) - at) : span;
    memcpy(buffer + n, at, take);
    n += take;
    src->pos += static_cast<uint32_t>(take);
    if (lf) {
      src->pos++;
      sawLf = 1;
      break;
    }
  }
  if (n == 0 && !sawLf) return 0;
  if (!sawLf && n == room) {
    // Full: a piece of a longer line unless its LF (or the end) comes next.
    int64_t left = end >= 0 ? end - DecoderSourceTell(src) : INT64_MAX;
    if (left > 0) {
      int32_t c = DecoderSourceGetByte(src);
      if (c < 0) {
        if (src->failed) return -1;
      } else if (c != '\n') {
        src->pos--;  // the byte just read is still buffered
        line->cut = 1;
      }
    }
  }
  if (!line->cut)
    while (n > 0 && (buffer[n - 1] == '\r' || buffer[n - 1] == '\n')) n--;
  buffer[n] = '\0';
  line->length = n;
  return 1;
}
