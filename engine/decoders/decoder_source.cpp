// DecoderSource: a buffered reader with its own offset over a shared source stream.
#include "decoders/decoder_source.h"
#include <string.h>
#include "base/engine_limits.h"

namespace {

// Reads n bytes at the given stream offset, seeking first. Count (short at the end) or -1.
int32_t ReadStreamAt(DecoderSource* src, int64_t offset, uint8_t* out, int32_t n) {
  // The stream is shared and its position may have moved since the last read, so every read seeks
  // first. The failed flag stays set until the next DecoderSourceInit.
  if (StreamSeek(src->stream, offset, ZD_SEEK_SET) != offset) {
    src->failed = 1;
    return -1;
  }
  int32_t done = StreamReadFull(src->stream, out, n);
  if (done < 0) src->failed = 1;
  return done;
}

// Refills from the logical offset. 1 bytes are buffered, 0 the end, -1 failure.
int32_t Refill(DecoderSource* src) {
  // The offset is bufferOffset plus pos, so it must be taken before both are reset.
  int64_t at = DecoderSourceTell(src);
  src->bufferOffset = at;
  src->count = 0;
  src->pos = 0;
  if (src->ended) return 0;
  int32_t got = ReadStreamAt(src, at, src->buffer, static_cast<int32_t>(src->capacity));
  if (got < 0) return -1;
  src->count = static_cast<uint32_t>(got);
  // A short read marks the end. A stream of exactly capacity bytes is found to have ended only by
  // the next refill, which gets 0.
  if (static_cast<uint32_t>(got) < src->capacity) src->ended = 1;
  return got > 0 ? 1 : 0;
}

}  // namespace

int32_t DecoderSourceInit(DecoderSource* src, ZdContext* ctx, EngineStream* stream, uint32_t capacity) {
  memset(src, 0, sizeof(*src));
  if (capacity == 0) capacity = KRT_DECODER_SOURCE_BUFFER;
  // Counts are passed to the stream as int32_t, so a larger capacity would turn negative.
  if (capacity > 0x7FFFFFFFu) capacity = 0x7FFFFFFFu;
  src->buffer = static_cast<uint8_t*>(ZdAlloc(ctx, capacity));
  if (!src->buffer) return -1;
  src->ctx = ctx;
  // The stream is borrowed: no reference is taken here and DecoderSourceFree releases none.
  src->stream = stream;
  src->capacity = capacity;
  return 0;
}

void DecoderSourceFree(DecoderSource* src) {
  ZdFree(src->buffer);
  src->buffer = nullptr;
  src->capacity = 0;
  src->count = 0;
  src->pos = 0;
}

int64_t DecoderSourceTell(const DecoderSource* src) { return src->bufferOffset + src->pos; }

int32_t DecoderSourceSeek(DecoderSource* src, int64_t offset) {
  if (offset < 0) return -1;
  // The end of the buffered range is included. With bufferOffset 100 and count 50, offsets 100 to
  // 150 keep the buffer, while 151 drops it and clears ended. The stream itself is not touched, so
  // a seek past its end succeeds and a later read returns 0.
  if (offset >= src->bufferOffset && offset <= src->bufferOffset + src->count) {
    src->pos = static_cast<uint32_t>(offset - src->bufferOffset);
    return 0;
  }
  src->bufferOffset = offset;
  src->count = 0;
  src->pos = 0;
  src->ended = 0;
  return 0;
}

int64_t DecoderSourceSize(DecoderSource* src) {
  // This moves the stream but not the logical offset, and the buffered bytes remain valid.
  int64_t size = StreamSeek(src->stream, 0, ZD_SEEK_END);
  if (size < 0) src->failed = 1;
  return size < 0 ? -1 : size;
}

int32_t DecoderSourceGetByte(DecoderSource* src) {
  // Both the end and a failure give -1; a caller that must tell them apart looks at failed.
  if (src->pos >= src->count && Refill(src) <= 0) return -1;
  return src->buffer[src->pos++];
}

int32_t DecoderSourceRead(DecoderSource* src, void* out, int32_t n) {
  if (n <= 0) return 0;
  uint8_t* dst = static_cast<uint8_t*>(out);
  int32_t done = 0;
  while (done < n) {
    uint32_t avail = src->count - src->pos;
    if (avail > 0) {
      uint32_t take = avail < static_cast<uint32_t>(n - done) ? avail : static_cast<uint32_t>(n - done);
      memcpy(dst + done, src->buffer + src->pos, take);
      src->pos += take;
      done += static_cast<int32_t>(take);
      continue;
    }
    if (src->ended) break;
    uint32_t want = static_cast<uint32_t>(n - done);
    // With capacity 4096 and 1000 bytes buffered, a request for 10000 copies the 1000 and reads
    // the other 9000 directly.
    if (want >= src->capacity) {
      // Large reads go straight to the caller, from the logical offset.
      int64_t at = DecoderSourceTell(src);
      int32_t got = ReadStreamAt(src, at, dst + done, static_cast<int32_t>(want));
      if (got < 0) return -1;
      src->bufferOffset = at + got;
      src->count = 0;
      src->pos = 0;
      done += got;
      if (static_cast<uint32_t>(got) < want) src->ended = 1;
      break;
    }
    int32_t r = Refill(src);
    if (r < 0) return -1;
    if (r == 0) break;
  }
  return done;
}

int32_t DecoderSourceReadAt(DecoderSource* src, int64_t offset, void* out, int32_t n) {
  if (DecoderSourceSeek(src, offset) != 0) return -1;
  return DecoderSourceRead(src, out, n);
}

// A long line comes out in pieces. With capacity 5, "abcdef" and a line feed give "abcd" with cut
// 1, then "ef" with cut 0.
int32_t DecoderSourceReadLine(DecoderSource* src, char* out, size_t capacity, size_t* length, int32_t* cut) {
  if (capacity < 2) return -1;
  size_t n = 0;
  int32_t sawLf = 0;
  while (n + 1 < capacity) {
    int32_t c = DecoderSourceGetByte(src);
    if (c < 0) {
      if (src->failed) return -1;
      break;
    }
    if (c == '\n') {
      sawLf = 1;
      break;
    }
    out[n++] = static_cast<char>(c);
  }
  // Only the end of the source gives 0; an empty line has seen its line feed and returns 1 with
  // length 0.
  if (n == 0 && !sawLf) {
    out[0] = '\0';
    if (length) *length = 0;
    if (cut) *cut = 0;
    return 0;
  }
  int32_t isCut = 0;
  if (!sawLf && n + 1 >= capacity) {
    // Full: a piece of a longer line unless the line ends right here.
    int32_t next = DecoderSourceGetByte(src);
    if (next < 0) {
      if (src->failed) return -1;
    } else if (next != '\n') {
      src->pos--;  // the byte just read is still in the buffer
      isCut = 1;
    }
  }
  // Carriage returns are stripped only where the line ends, since in a cut piece they may belong
  // to the middle of the line.
  if (!isCut) {
    while (n > 0 && out[n - 1] == '\r') n--;
  }
  out[n] = '\0';
  if (length) *length = n;
  if (cut) *cut = isCut;
  return 1;
}
