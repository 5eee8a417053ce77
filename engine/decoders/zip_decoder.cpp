// The ZIP decoder: the directory walked through minizip over the engine's stream; local
// headers and entry data read and decoded by our own code.
#include "decoders/zip_decoder.h"
#include <string.h>
#include <unzip.h>
#include <zlib.h>
#include "decoders/decoder_container.h"
#include "decoders/decoder_source.h"
#include "decoders/zip_explode.h"
#include "decoders/zip_unshrink.h"
#include "base/zd_context.h"
#include "support/byte_order.h"

namespace {

constexpr uint32_t kZipProbeBytes = 128;
constexpr uint32_t kZipNameSize = 512;  // at most 511 bytes and the zero
constexpr uint32_t kZipPiece = 16384;
constexpr uint32_t kLocalHeaderSize = 30;
constexpr uint32_t kCentralHeaderSize = 46;
constexpr uint32_t kLocalSig = 0x04034b50u;
constexpr uint32_t kCentralSig = 0x02014b50u;
constexpr uint32_t kEndSig = 0x06054b50u;
constexpr uint32_t kEndRecordSize = 22;
constexpr uint32_t kCommentMax = 0xFFFF;
constexpr uint32_t kMethodMax = 10;
constexpr uint32_t kFlagDataDescriptor = 8;
constexpr uint32_t kZip64Id = 0x0001;
constexpr uint32_t kNoSize = 0xFFFFFFFFu;

enum : int32_t {
  kReadError = -1,
  kNoMemory = -104,
  kSinkRefused = -106,
  kLegacyFailed = -107,
  kBadHeader = -108,
};

// How one entry is read: the central directory's values, or the local header's where they
// disagree (the archive tools differ in which they trust, so both are scanned).
struct ZipView {
  uint32_t method;
  uint64_t compressedSize;
  uint64_t uncompressedSize;
};

struct ZipContainer {
  DecoderContainerBase base;
  zlib_filefunc64_def io;
  int64_t ioPos;          // minizip's own logical offset on the source
  int32_t armed;          // record minizip's next absolute seek
  int64_t recorded;
  unzFile uf;
  DecoderSource src;      // our own reads: local headers and entry data
  int32_t srcReady;
  DecoderSource dirSrc;   // the directory: minizip's reads and our central header reads
  int32_t dirReady;
  int64_t centralAt;      // absolute offset of the current central header
  int64_t shift;          // bytes before the archive proper (prefixed data)
  unz_file_info64 info;
  char entryName[kZipNameSize];
  int32_t located;        // the local header was read: dataAt and the views are set
  int64_t dataAt;         // absolute offset of the current entry's data
  ZipView views[2];       // central, then local
  int32_t viewCount;      // 1, or 2 when the local header disagrees
  int32_t view;           // the view of the current entry
};

ZipContainer* Zip(void* self) { return static_cast<ZipContainer*>(self); }

uint32_t Le16(const uint8_t* p) { return LoadLe16(p); }
uint32_t Le32(const uint8_t* p) { return LoadLe32(p); }
uint64_t Le64(const uint8_t* p) { return LoadLe64(p); }

int32_t LocateData(ZipContainer* c);

// minizip's I/O table over the source stream, through a buffered reader of its own (the
// directory is read in many small pieces) that keeps its own offset on the shared stream.
voidpf IoOpen(voidpf opaque, const void*, int) {
  Zip(opaque)->ioPos = 0;
  return opaque;
}

uLong IoRead(voidpf opaque, voidpf, void* buf, uLong size) {
  ZipContainer* c = Zip(opaque);
  if (size > 0x7FFFFFFFul) size = 0x7FFFFFFFul;
  // A failed read is no count.
  const int32_t got = DecoderSourceReadAt(&c->dirSrc, c->ioPos, buf, static_cast<int32_t>(size));
  if (got <= 0) return 0;
  c->ioPos += got;
  return static_cast<uLong>(got);
}

uLong IoWrite(voidpf, voidpf, const void*, uLong) { return 0; }  // the source is only read

ZPOS64_T IoTell(voidpf opaque, voidpf) { return static_cast<ZPOS64_T>(Zip(opaque)->ioPos); }

long IoSeek(voidpf opaque, voidpf, ZPOS64_T offset, int origin) {
  ZipContainer* c = Zip(opaque);
  if (offset > static_cast<ZPOS64_T>(INT64_MAX / 2)) return -1;
  int64_t base = 0;
  if (origin == ZLIB_FILEFUNC_SEEK_CUR) {
    base = c->ioPos;
  } else if (origin == ZLIB_FILEFUNC_SEEK_END) {
    base = StreamSeek(c->base.source, 0, ZD_SEEK_END);
    if (base < 0) return -1;
  } else if (origin != ZLIB_FILEFUNC_SEEK_SET) {
    return -1;
  }
  int64_t to = base + static_cast<int64_t>(offset);
  if (origin == ZLIB_FILEFUNC_SEEK_SET && c->armed) {
    c->recorded = to;
    c->armed = 0;
  }
  c->ioPos = to;
  return 0;
}

int IoClose(voidpf, voidpf) { return 0; }
int IoError(voidpf, voidpf) { return 0; }

// The current central entry's information and name. 1 an entry, 0 skip it, -1 failure.
int32_t ReadInfo(ZipContainer* c) {
  c->armed = 1;
  c->recorded = -1;
  int r = unzGetCurrentFileInfo64(c->uf, &c->info, c->entryName, kZipNameSize - 1, nullptr, 0, nullptr, 0);
  c->armed = 0;
  if (r != UNZ_OK || c->recorded < 0) return -1;
  uint64_t n = c->info.size_filename < kZipNameSize - 1 ? c->info.size_filename : kZipNameSize - 1;
  c->entryName[n] = '\0';
  c->centralAt = c->recorded;
  c->shift = c->recorded - static_cast<int64_t>(unzGetOffset64(c->uf));
  size_t len = strlen(c->entryName);
  if (len == 0 || c->entryName[len - 1] == '/' || c->entryName[len - 1] == '\\') return 0;
  c->view = 0;
  c->viewCount = 1;
  c->views[0] = ZipView{static_cast<uint32_t>(c->info.compression_method), c->info.compressed_size,
                        c->info.uncompressed_size};
  // A local header that cannot be read fails the entry when it is extracted.
  c->located = LocateData(c) == 0;
  // Empty in every view: nothing to scan.
  for (int32_t v = 0; v < c->viewCount; ++v)
    if (c->views[v].uncompressedSize != 0) return 1;
  return 0;
}

// From the current position: 1 an entry is current, 0 none left, -1 failure.
int32_t Settle(ZipContainer* c) {
  for (;;) {
    int32_t r = ReadInfo(c);
    if (r != 0) return r;
    if (unzGoToNextFile(c->uf) != UNZ_OK) return 0;
  }
}

int32_t ZipFirst(void* self) {
  ZipContainer* c = Zip(self);
  c->entryName[0] = '\0';
  if (unzGoToFirstFile(c->uf) != UNZ_OK) return 0;
  return Settle(c);
}

int32_t ZipNext(void* self) {
  ZipContainer* c = Zip(self);
  // The same entry once more, read the way its local header says.
  if (c->view + 1 < c->viewCount) {
    c->view++;
    return 1;
  }
  if (unzGoToNextFile(c->uf) != UNZ_OK) return 0;
  return Settle(c);
}

const char* ZipEntryName(void* self) { return Zip(self)->entryName; }

// The absolute offset of the current entry's data (the local header's lengths lead to it),
// and the local header's view when it disagrees with the directory. 0 or -1.
int32_t LocateData(ZipContainer* c) {
  uint8_t h[kCentralHeaderSize];
  const int32_t headerSize = static_cast<int32_t>(kCentralHeaderSize);
  if (DecoderSourceReadAt(&c->dirSrc, c->centralAt, h, headerSize) != headerSize ||
      Le32(h) != kCentralSig)
    return -1;
  uint64_t local = Le32(h + 42);
  if (local == kNoSize) {
    // The offset lives in the zip64 extra field, after the sizes that overflowed.
    uint32_t nameLen = Le16(h + 28), extraLen = Le16(h + 30);
    uint8_t* extra = static_cast<uint8_t*>(ZdAlloc(c->base.cls->ctx, extraLen + 1u));
    if (!extra) return -1;
    int64_t at = c->centralAt + kCentralHeaderSize + nameLen;
    int32_t found = 0;
    if (DecoderSourceReadAt(&c->dirSrc, at, extra, static_cast<int32_t>(extraLen)) == static_cast<int32_t>(extraLen)) {
      for (uint32_t p = 0; p + 4 <= extraLen;) {
        uint32_t id = Le16(extra + p), size = Le16(extra + p + 2);
        if (p + 4 + size > extraLen) break;
        if (id == kZip64Id) {
          uint32_t q = p + 4, end = p + 4 + size;
          if (Le32(h + 24) == kNoSize) q += 8;
          if (Le32(h + 20) == kNoSize) q += 8;
          if (q + 8 <= end) {
            local = Le64(extra + q);
            found = 1;
          }
          break;
        }
        p += 4 + size;
      }
    }
    ZdFree(extra);
    if (!found) return -1;
  }
  if (local > static_cast<uint64_t>(INT64_MAX / 2)) return -1;
  int64_t localAt = static_cast<int64_t>(local) + c->shift;
  uint8_t l[kLocalHeaderSize];
  if (localAt < 0 ||
      DecoderSourceReadAt(&c->src, localAt, l, kLocalHeaderSize) != static_cast<int32_t>(kLocalHeaderSize))
    return -1;
  if (Le32(l) != kLocalSig) return -1;
  c->dataAt = localAt + kLocalHeaderSize + Le16(l + 26) + Le16(l + 28);
  // Sizes after the data (flag bit 3) or in a zip64 field are the directory's.
  ZipView lv = c->views[0];
  lv.method = Le16(l + 8);
  if (!(Le16(l + 6) & kFlagDataDescriptor)) {
    const uint32_t csize = Le32(l + 18), usize = Le32(l + 22);
    if (csize != kNoSize) lv.compressedSize = csize;
    if (usize != kNoSize) lv.uncompressedSize = usize;
  }
  if (lv.method != c->views[0].method || lv.compressedSize != c->views[0].compressedSize ||
      lv.uncompressedSize != c->views[0].uncompressedSize) {
    c->views[1] = lv;
    c->viewCount = 2;
  }
  return 0;
}

// The state of one entry being read.
struct EntryRead {
  ZipContainer* c;
  DecoderSink* sink;
  uint8_t* in;
  int64_t dataAt;
  uint64_t compressedLeft;
  int32_t readFailed;
};

uint32_t LegacyInput(void* data, const uint8_t** where, uint64_t, uint32_t) {
  EntryRead* r = static_cast<EntryRead*>(data);
  uint32_t take = static_cast<uint32_t>(r->compressedLeft < kZipPiece ? r->compressedLeft : kZipPiece);
  if (take == 0) return 0;
  if (DecoderSourceReadAt(&r->c->src, r->dataAt, r->in, static_cast<int32_t>(take)) != static_cast<int32_t>(take)) {
    r->readFailed = 1;
    return 0;
  }
  r->dataAt += take;
  r->compressedLeft -= take;
  *where = r->in;
  return take;
}

int32_t LegacyOutput(void* data, const uint8_t* bytes, uint32_t length) {
  EntryRead* r = static_cast<EntryRead*>(data);
  return DecoderSinkWrite(r->sink, bytes, static_cast<int32_t>(length)) < 0 ? -1 : 0;
}

int32_t ReadLegacy(EntryRead* r, const ZipView& view) {
  const unz_file_info64& info = r->c->info;
  if (view.compressedSize > kNoSize || view.uncompressedSize > kNoSize) return kLegacyFailed;
  ZipLegacyIo io{LegacyInput, r, LegacyOutput, r, static_cast<uint32_t>(view.compressedSize),
                 static_cast<uint32_t>(view.uncompressedSize), static_cast<uint32_t>(info.flag)};
  ZdContext* ctx = r->c->base.cls->ctx;
  int32_t rc = view.method == 6 ? ExplodeEntry(ctx, &io) : UnshrinkEntry(ctx, &io);
  if (r->readFailed) return kReadError;
  return rc == 0 ? 0 : kLegacyFailed;
}

// Stored (and every method passed through as stored) and deflated data, in pieces.
int32_t ReadPlain(EntryRead* r, const ZipView& view, uint8_t* out) {
  const uint32_t method = view.method;
  uint64_t expected = view.uncompressedSize;
  z_stream zs{};
  if (method == Z_DEFLATED && inflateInit2(&zs, -MAX_WBITS) != Z_OK) return kNoMemory;
  int32_t rc = 0;
  bool outputPending = false;  // inflate filled the buffer: it may hold more
  for (;;) {
    if (zs.avail_in == 0 && !outputPending) {
      uint32_t take = static_cast<uint32_t>(r->compressedLeft < kZipPiece ? r->compressedLeft : kZipPiece);
      if (take == 0) break;
      if (DecoderSourceReadAt(&r->c->src, r->dataAt, r->in, static_cast<int32_t>(take)) !=
          static_cast<int32_t>(take)) {
        rc = kReadError;
        break;
      }
      r->dataAt += take;
      r->compressedLeft -= take;
      zs.next_in = r->in;
      zs.avail_in = take;
    }
    const uint8_t* piece;
    uint32_t produced;
    int zr = Z_OK;
    if (method == Z_DEFLATED) {
      zs.next_out = out;
      zs.avail_out = kZipPiece;
      zr = inflate(&zs, Z_SYNC_FLUSH);
      if (zr != Z_OK && zr != Z_STREAM_END && zr != Z_BUF_ERROR) {
        rc = zr < 0 ? zr : -1;
        break;
      }
      piece = out;
      produced = kZipPiece - zs.avail_out;
      outputPending = zs.avail_out == 0 && zr != Z_STREAM_END;
      if (zr == Z_BUF_ERROR && produced == 0 && zs.avail_in != 0) {
        rc = -1;
        break;
      }
    } else {
      piece = r->in;
      produced = zs.avail_in;
      zs.avail_in = 0;
    }
    if (produced > 0 && DecoderSinkWrite(r->sink, piece, static_cast<int32_t>(produced)) < 0) {
      rc = kSinkRefused;
      break;
    }
    // Unsigned on purpose: a piece that passes the declared size does not stop the entry.
    expected -= produced;
    if (expected == 0 || zr == Z_STREAM_END) break;
  }
  if (method == Z_DEFLATED) inflateEnd(&zs);
  return rc;
}

int32_t ZipReadEntryData(ZipContainer* c, DecoderSink* sink) {
  if (!c->located) return kBadHeader;
  const ZipView& view = c->views[c->view];
  if (view.method > kMethodMax) return kBadHeader;
  sink->declaredSize = view.uncompressedSize;
  EntryRead r{c, sink, nullptr, c->dataAt, view.compressedSize, 0};
  r.in = static_cast<uint8_t*>(ZdAlloc(c->base.cls->ctx, kZipPiece));
  if (!r.in) return kNoMemory;
  int32_t rc;
  if (view.method == 1 || view.method == 6) {
    rc = ReadLegacy(&r, view);
  } else if (view.uncompressedSize == 0) {
    rc = 0;
  } else {
    uint8_t* out = static_cast<uint8_t*>(ZdAlloc(c->base.cls->ctx, kZipPiece));
    rc = out ? ReadPlain(&r, view, out) : kNoMemory;
    ZdFree(out);
  }
  ZdFree(r.in);
  return rc;
}

int32_t ZipExtract(void* self, DecoderSink* sink) { return ZipReadEntryData(Zip(self), sink) == 0 ? 0 : -1; }

void ZipEnd(void* self) {
  ZipContainer* c = Zip(self);
  if (c->uf) unzClose(c->uf);
  c->uf = nullptr;
  if (c->srcReady) DecoderSourceFree(&c->src);
  if (c->dirReady) DecoderSourceFree(&c->dirSrc);
}

const DecoderContainerOps kZipOps = {ZipFirst, ZipNext, ZipEntryName, nullptr, nullptr, ZipExtract, nullptr, ZipEnd};

// Reads up to n bytes at offset; the count, or -1.
int32_t ReadUpTo(EngineStream* stream, int64_t offset, uint8_t* out, int32_t n) {
  if (StreamSeek(stream, offset, ZD_SEEK_SET) != offset) return -1;
  return StreamReadFull(stream, out, n);
}

// An end-of-central-directory record in the last 22 + 65535 bytes: what the archive tools
// look for, so data put in front of an archive does not hide it.
int32_t HasEndRecord(ZdContext* ctx, EngineStream* stream) {
  const int64_t size = StreamSeek(stream, 0, ZD_SEEK_END);
  if (size < static_cast<int64_t>(kEndRecordSize)) return 0;
  const int64_t tail = size < static_cast<int64_t>(kEndRecordSize + kCommentMax) ? size : kEndRecordSize + kCommentMax;
  uint8_t* buffer = static_cast<uint8_t*>(ZdAlloc(ctx, static_cast<size_t>(tail)));
  if (!buffer) return 0;
  int32_t found = 0;
  const int32_t n = ReadUpTo(stream, size - tail, buffer, static_cast<int32_t>(tail));
  // From the end backwards, as the record is looked for; only a "P" can start it.
  size_t left = n >= static_cast<int32_t>(kEndRecordSize) ? static_cast<size_t>(n) - kEndRecordSize + 1 : 0;
  while (left > 0 && !found) {
    const uint8_t* p = static_cast<const uint8_t*>(memrchr(buffer, 'P', left));
    if (!p) break;
    if (Le32(p) == kEndSig) found = 1;
    left = static_cast<size_t>(p - buffer);
  }
  ZdFree(buffer);
  return found;
}

// "PK" at the start and a local-header signature within the first 128 bytes, or an end
// record at the end.
int32_t ZipProbe(ZdContext* ctx, EngineStream* stream) {
  uint8_t head[kZipProbeBytes];
  const int32_t n = ReadUpTo(stream, 0, head, static_cast<int32_t>(kZipProbeBytes));
  if (n < 4) return 0;
  if (head[0] == 'P' && head[1] == 'K') {
    for (int32_t i = 0; i + 4 <= n; ++i)
      if (Le32(head + i) == kLocalSig) return 1;
  }
  return HasEndRecord(ctx, stream);
}

int32_t ZipOpen(void* self, EngineStream* stream, const char* name, DecoderPair* pair, const DecoderHost* host) {
  DecoderClass* cls = static_cast<DecoderClass*>(self);
  if (!stream || !pair || !ZipProbe(cls->ctx, stream)) return -1;
  DecoderContainerBase* base = DecoderContainerNew(cls, sizeof(ZipContainer), name, stream, host, &kZipOps);
  if (!base) return -1;
  ZipContainer* c = Zip(base);
  if (DecoderSourceInit(&c->src, cls->ctx, stream, 0) != 0) {
    DecoderContainerRelease(base);
    return -1;
  }
  c->srcReady = 1;
  if (DecoderSourceInit(&c->dirSrc, cls->ctx, stream, 0) != 0) {
    DecoderContainerRelease(base);
    return -1;
  }
  c->dirReady = 1;
  c->io.zopen64_file = IoOpen;
  c->io.zread_file = IoRead;
  c->io.zwrite_file = IoWrite;
  c->io.ztell64_file = IoTell;
  c->io.zseek64_file = IoSeek;
  c->io.zclose_file = IoClose;
  c->io.zerror_file = IoError;
  c->io.opaque = c;
  c->uf = unzOpen2_64(c->base.name, &c->io);
  if (!c->uf) {
    DecoderContainerRelease(base);
    return -1;
  }
  return DecoderPairAccept(pair, base);
}

}  // namespace

DecoderClass* ZipDecoderCreate(ZdContext* ctx) {
  return DecoderClassNew(ctx, sizeof(DecoderClass), "Zip Decoder", ZipOpen);
}
