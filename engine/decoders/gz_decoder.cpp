// The gzip decoder: header name, a member-by-member gzip reader over the source, one entry.
#include "decoders/gz_decoder.h"
#include <string.h>
#include <zlib.h>
#include "decoders/decoder_container.h"
#include "decoders/decoder_source.h"
#include "base/zd_context.h"
#include "support/byte_order.h"

namespace {

constexpr uint32_t kGzInBuffer = 16384;
constexpr uint32_t kGzOutPiece = 32768;
constexpr uint32_t kGzNameSize = 512;  // at most 510 characters and the zero
constexpr uint8_t kFlagHcrc = 0x02, kFlagExtra = 0x04, kFlagName = 0x08, kFlagComment = 0x10;
constexpr uint8_t kFlagReserved = 0xE0;

enum : int32_t { kGzOk = 0, kGzEnd = 1, kGzIoError = -1, kGzDataError = -3 };

// One gzip stream being read. The input comes through a DecoderSource, which keeps the
// reader's own offset on the shared source stream.
struct GzioState {
  DecoderSource src;
  z_stream zs;
  int32_t zsReady;
  uint8_t* in;
  uint32_t inFill;   // bytes in the input buffer
  uint32_t inPos;    // next byte in it
  uint32_t crc;
  int32_t eof;
  int32_t result;
  int32_t headerBad;  // the first member's header is not usable: the entry fails
  int64_t dataStart;
};

struct GzContainer {
  DecoderContainerBase base;
  GzioState gz;
  int32_t gzReady;
  char entryName[kGzNameSize];
};

// Refills the input buffer. Count, 0 at the end, -1 on failure (a negative read is never
// taken as a count).
int32_t GzFill(GzioState* g) {
  int32_t got = DecoderSourceRead(&g->src, g->in, static_cast<int32_t>(kGzInBuffer));
  g->inPos = 0;
  if (got < 0) {
    g->inFill = 0;
    g->eof = 1;
    g->result = kGzIoError;
    return -1;
  }
  g->inFill = static_cast<uint32_t>(got);
  if (got == 0) g->eof = 1;
  return got;
}

// One buffered byte, or -1 at the end or on failure.
int32_t GzByte(GzioState* g) {
  if (g->inPos >= g->inFill && GzFill(g) <= 0) return -1;
  return g->in[g->inPos++];
}

// A 4-byte little-endian value; -1 when the data ends inside it.
int32_t GzLong(GzioState* g, uint32_t* out) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    int32_t b = GzByte(g);
    if (b < 0) return -1;
    v |= static_cast<uint32_t>(b) << (8 * i);
  }
  *out = v;
  return 0;
}

// Reads a member header at the current input. 1 a member follows, 0 no gzip header (the
// stream ends here), -1 a header that is not usable (data error).
int32_t GzCheckHeader(GzioState* g) {
  int32_t b0 = GzByte(g);
  if (b0 < 0) return 0;
  int32_t b1 = GzByte(g);
  if (b0 != 0x1F || b1 != 0x8B) return 0;
  int32_t method = GzByte(g);
  int32_t flags = GzByte(g);
  if (method != Z_DEFLATED || flags < 0 || (flags & kFlagReserved) != 0) return -1;
  for (int i = 0; i < 6; ++i)
    if (GzByte(g) < 0) return -1;
  if (flags & kFlagExtra) {
    int32_t lo = GzByte(g), hi = GzByte(g);
    if (lo < 0 || hi < 0) return -1;
    for (int32_t len = lo | (hi << 8); len > 0; --len)
      if (GzByte(g) < 0) return -1;
  }
  if (flags & kFlagName) {
    int32_t c;
    while ((c = GzByte(g)) > 0) {
    }
    if (c < 0) return -1;
  }
  if (flags & kFlagComment) {
    int32_t c;
    while ((c = GzByte(g)) > 0) {
    }
    if (c < 0) return -1;
  }
  if (flags & kFlagHcrc) {
    if (GzByte(g) < 0 || GzByte(g) < 0) return -1;
  }
  return 1;
}

void GzioClose(GzioState* g) {
  if (g->zsReady) inflateEnd(&g->zs);
  g->zsReady = 0;
  ZdFree(g->in);
  g->in = nullptr;
  DecoderSourceFree(&g->src);
}

// 0, or -1 (no memory).
int32_t GzioOpen(GzioState* g, ZdContext* ctx, EngineStream* source) {
  memset(g, 0, sizeof(*g));
  if (DecoderSourceInit(&g->src, ctx, source, kGzInBuffer) != 0) return -1;
  g->in = static_cast<uint8_t*>(ZdAlloc(ctx, kGzInBuffer));
  if (!g->in || inflateInit2(&g->zs, -MAX_WBITS) != Z_OK) {
    GzioClose(g);
    return -1;
  }
  g->zsReady = 1;
  int32_t h = GzCheckHeader(g);
  if (h != 1) g->headerBad = 1;
  g->dataStart = DecoderSourceTell(&g->src) - static_cast<int64_t>(g->inFill - g->inPos);
  return 0;
}

int32_t GzioRewind(GzioState* g) {
  if (g->headerBad) return -1;
  g->result = kGzOk;
  g->eof = 0;
  g->inFill = g->inPos = 0;
  g->crc = crc32(0L, Z_NULL, 0);
  inflateReset(&g->zs);
  return DecoderSourceSeek(&g->src, g->dataStart);
}

// Bytes produced (0 at the end) or -1.
int32_t GzioRead(GzioState* g, uint8_t* out, uint32_t length) {
  if (g->result == kGzDataError || g->result == kGzIoError) return -1;
  if (g->result == kGzEnd) return 0;
  g->zs.next_out = out;
  g->zs.avail_out = length;
  uint8_t* startOut = out;
  while (g->zs.avail_out != 0) {
    if (g->inPos >= g->inFill && !g->eof) {
      int32_t got = GzFill(g);
      if (got < 0) break;
      if (got == 0) {
        // Data cut short inside a member ends the entry with what was decoded.
        g->result = kGzEnd;
        break;
      }
    }
    if (g->inPos >= g->inFill) {
      g->result = kGzEnd;
      break;
    }
    g->zs.next_in = g->in + g->inPos;
    g->zs.avail_in = g->inFill - g->inPos;
    int zr = inflate(&g->zs, Z_NO_FLUSH);
    g->inPos = g->inFill - g->zs.avail_in;
    if (zr == Z_STREAM_END) {
      g->crc = crc32(g->crc, startOut, static_cast<uInt>(g->zs.next_out - startOut));
      startOut = g->zs.next_out;
      uint32_t storedCrc = 0, isize = 0;
      if (GzLong(g, &storedCrc) != 0 || GzLong(g, &isize) != 0) {
        if (g->result != kGzIoError) g->result = kGzDataError;
        break;
      }
      // A wrong CRC-32 does not stop the member from being scanned: a payload must not
      // escape by a broken checksum. ISIZE is not compared either.
      int32_t h = GzCheckHeader(g);
      if (g->result == kGzIoError) break;
      if (h == 1) {
        inflateReset(&g->zs);
        g->crc = crc32(0L, Z_NULL, 0);
        continue;
      }
      // Trailing bytes that do not start a member are dropped.
      g->result = kGzEnd;
      break;
    }
    if (zr != Z_OK) {
      g->result = kGzDataError;
      break;
    }
  }
  if (g->result != kGzEnd && g->result != kGzOk && g->zs.next_out == out) return -1;
  g->crc = crc32(g->crc, startOut, static_cast<uInt>(g->zs.next_out - startOut));
  return static_cast<int32_t>(g->zs.next_out - out);
}

// The FNAME of the header at the start of the source (empty without one), cut to size - 1
// characters. 0 or -1.
int32_t GzReadHeaderName(DecoderSource* src, char* buffer, uint32_t size) {
  uint8_t h[10];
  buffer[0] = '\0';
  if (DecoderSourceReadAt(src, 0, h, 10) != 10) return -1;
  if (!(h[3] & kFlagName)) return 0;
  if (h[3] & kFlagExtra) {
    uint8_t x[2];
    if (DecoderSourceRead(src, x, 2) != 2) return -1;
    int64_t skip = LoadLe16(x);
    if (DecoderSourceSeek(src, DecoderSourceTell(src) + skip) != 0) return -1;
  }
  // A longer name is cut to the buffer, the rest skipped up to its zero (as gunzip reads
  // such a file); a name that never ends refuses the object.
  uint32_t kept = 0;
  for (;;) {
    const int32_t c = DecoderSourceGetByte(src);
    if (c < 0) {
      buffer[0] = '\0';
      return -1;
    }
    if (c == 0) break;
    if (kept + 1 < size) buffer[kept++] = static_cast<char>(c);
  }
  buffer[kept] = '\0';
  return 0;
}

GzContainer* Gz(void* self) { return static_cast<GzContainer*>(self); }

int32_t GzFirst(void*) { return 1; }
int32_t GzNext(void*) { return 0; }
const char* GzEntryName(void* self) { return Gz(self)->entryName; }

int32_t GzExtract(void* self, DecoderSink* sink) {
  GzContainer* c = Gz(self);
  uint8_t* piece = static_cast<uint8_t*>(ZdAlloc(c->base.cls->ctx, kGzOutPiece));
  if (!piece) return -1;
  int32_t rc = GzioRewind(&c->gz);
  while (rc == 0) {
    int32_t n = GzioRead(&c->gz, piece, kGzOutPiece);
    if (n < 0) rc = -1;
    if (n <= 0) break;
    if (DecoderSinkWrite(sink, piece, n) != n) rc = -1;
  }
  ZdFree(piece);
  return rc;
}

void GzEnd(void* self) {
  GzContainer* c = Gz(self);
  if (c->gzReady) GzioClose(&c->gz);
}

const DecoderContainerOps kGzOps = {GzFirst, GzNext, GzEntryName, nullptr, nullptr, GzExtract, nullptr, GzEnd};

int32_t GzOpen(void* self, EngineStream* stream, const char* name, DecoderPair* pair, const DecoderHost* host) {
  DecoderClass* cls = static_cast<DecoderClass*>(self);
  if (!stream || !pair) return -1;
  uint8_t magic[2];
  if (StreamSeek(stream, 0, ZD_SEEK_SET) != 0) return -1;
  if (StreamRead(stream, magic, 2) != 2 || magic[0] != 0x1F || magic[1] != 0x8B) return -1;
  DecoderContainerBase* base = DecoderContainerNew(cls, sizeof(GzContainer), name, stream, host, &kGzOps);
  if (!base) return -1;
  GzContainer* c = Gz(base);
  DecoderSource head;
  int32_t ok = DecoderSourceInit(&head, cls->ctx, stream, 0) == 0 ? 0 : -1;
  if (ok == 0) {
    ok = GzReadHeaderName(&head, c->entryName, kGzNameSize - 1);
    DecoderSourceFree(&head);
  }
  if (ok == 0 && GzioOpen(&c->gz, cls->ctx, stream) == 0)
    c->gzReady = 1;
  else
    ok = -1;
  if (ok != 0) {
    DecoderContainerRelease(base);
    return -1;
  }
  return DecoderPairAccept(pair, base);
}

}  // namespace

DecoderClass* GzDecoderCreate(ZdContext* ctx) { return DecoderClassNew(ctx, sizeof(DecoderClass), "GZ Decoder", GzOpen); }
