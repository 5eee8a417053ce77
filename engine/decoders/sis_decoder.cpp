// The SIS decoder: walks the package's file records and extracts each variant's data
// (stored, or a zlib stream).
#include "decoders/sis_decoder.h"
#include <string.h>
#include <zlib.h>
#include "decoders/decoder_container.h"
#include "decoders/decoder_source.h"
#include "decoders/format_limits.h"
#include "support/byte_order.h"

namespace {

// Lists the files of a package as container entries and extracts the current one. SisOpen checks
// the identifiers and reads the header, whose counts and flags steer everything later. SisFirst
// and SisNext move a cursor made of record, variant and examined, and load the entry's name.
// SisExtract depends on that cursor: it looks up the variant's length and offset, then inflates or
// copies the data. Header and record fields are read at explicit offsets, while entry data is read
// in sequence after a seek.
constexpr uint32_t kUidRelease5 = 0x1000006Du;
constexpr uint32_t kUidRelease6 = 0x10003A12u;
constexpr uint32_t kUidSis = 0x10000419u;
constexpr uint32_t kOptionUtf16 = 1;
// A set bit means stored data, so a clear bit selects zlib. Options of 9 mean UTF-16 names and
// stored data; 0 means one-byte names and compressed data.
constexpr uint32_t kOptionNotCompressed = 8;
// Only the two file types give entries. Conditions are stepped over without being evaluated, so
// the files of every branch are listed.
enum : uint32_t {
  kRecordFile = 0,
  kRecordMultiFile = 1,
  kRecordOptions = 2,
  kRecordIf = 3,
  kRecordElseIf = 4,
  kRecordElse = 5,
  kRecordEndIf = 6,
};

struct SisContainer {
  DecoderContainerBase base;
  DecoderSource src;  // own offset over the shared source
  // Tells SisEnd whether src was initialised and has to be freed.
  int32_t srcReady;
  int32_t release6;
  int32_t compressed;
  int32_t utf16;
  uint32_t languages;  // L
  uint32_t records;    // N
  uint32_t recordsAt;
  // Records already passed. The current file record isn't counted until SisNext leaves it.
  uint32_t examined;
  int64_t record;      // the current file record's offset R
  uint32_t variants;   // V of the current record
  uint32_t variant;
  uint16_t name[KRT_SIS_NAME_UNITS];
  char entryName[KRT_SIS_NAME_UNITS];
};

SisContainer* Sc(void* self) { return static_cast<SisContainer*>(self); }

int32_t U32At(SisContainer* c, int64_t at, uint32_t* out) {
  uint8_t b[4];
  if (DecoderSourceReadAt(&c->src, at, b, 4) != 4) return -1;
  *out = LoadLe32(b);
  return 0;
}

int32_t U16At(SisContainer* c, int64_t at, uint32_t* out) {
  uint8_t b[2];
  if (DecoderSourceReadAt(&c->src, at, b, 2) != 2) return -1;
  *out = LoadLe16(b);
  return 0;
}

// A record's size in 64 bits (no record size wraps), or -1 for an unknown type.
int64_t RecordSize(SisContainer* c, int64_t at, uint32_t type) {
  // Languages come from a 16-bit field, so even 8 * l times a full 32-bit count stays far below
  // the 64-bit limit.
  const uint64_t l = c->languages;
  uint32_t field = 0;
  switch (type) {
    case kRecordFile: return c->release6 ? 48 : 36;
    // With one language this equals the single-file sizes, 48 and 36. With three it gives 72 or
    // 52.
    case kRecordMultiFile: return static_cast<int64_t>(c->release6 ? 36 + 12 * l : 28 + 8 * l);
    case kRecordOptions:
      if (U32At(c, at + 4, &field) != 0) return -1;
      // Two languages and a count of 3 give 24 + 8 * 2 * 3 = 72 bytes.
      return static_cast<int64_t>(24 + 8 * l * field);
    case kRecordIf:
    case kRecordElseIf:
      if (U32At(c, at + 4, &field) != 0) return -1;
      return 8 + static_cast<int64_t>(field);
    case kRecordElse:
    case kRecordEndIf: return 4;
    default: return -1;
  }
}

// The current variant's name into the name buffers. 0 or -1.
int32_t ReadFileRecord(SisContainer* c) {
  uint32_t nameLength, nameAt;
  if (U32At(c, c->record + 20, &nameLength) != 0 || U32At(c, c->record + 24, &nameAt) != 0) return -1;
  uint8_t raw[2 * (KRT_SIS_NAME_UNITS - 1)];
  uint32_t units;
  if (c->utf16) {
    // For UTF-16 the stored length counts bytes, so an odd last byte is dropped: 7 bytes give 3
    // characters. Longer names are cut to leave room for the closing zero.
    uint32_t bytes = nameLength < sizeof(raw) ? nameLength : sizeof(raw);
    units = bytes / 2;
    if (DecoderSourceReadAt(&c->src, nameAt, raw, static_cast<int32_t>(units * 2)) != static_cast<int32_t>(units * 2))
      return -1;
    for (uint32_t i = 0; i < units; ++i) c->name[i] = LoadLe16(raw + 2 * i);
  } else {
    // Here one byte is one character, widened to 16 bits so that both kinds share the name buffer.
    units = nameLength < KRT_SIS_NAME_UNITS - 1 ? nameLength : KRT_SIS_NAME_UNITS - 1;
    if (DecoderSourceReadAt(&c->src, nameAt, raw, static_cast<int32_t>(units)) != static_cast<int32_t>(units)) return -1;
    for (uint32_t i = 0; i < units; ++i) c->name[i] = raw[i];
  }
  c->name[units] = 0;
  // The entry name keeps the low byte of every character.
  for (uint32_t i = 0; i <= units; ++i) c->entryName[i] = static_cast<char>(c->name[i] & 0xFF);
  return 0;
}

// From record R on (records examined so far counted), the next file record with at least
// one variant. 1 found, 0 none, -1 error.
int32_t FindFile(SisContainer* c, int64_t at) {
  // The header's record count bounds the walk, and each known record is at least 4 bytes long, so
  // the offset moves forward every time.
  while (c->examined < c->records) {
    uint32_t type;
    if (U32At(c, at, &type) != 0) return -1;
    uint32_t v = type == kRecordFile ? 1 : type == kRecordMultiFile ? c->languages : 0;
    if (v > 0) {
      // The cursor is set before the name is read because ReadFileRecord works from c->record.
      c->record = at;
      c->variants = v;
      c->variant = 0;
      return ReadFileRecord(c) == 0 ? 1 : -1;
    }
    // Any other record, and a multi-language file without languages, holds no entry.
    int64_t size = RecordSize(c, at, type);
    // Without a size the next record can't be located, so an unknown type ends the walk with an
    // error.
    if (size < 0) return -1;
    c->examined++;
    at += size;
  }
  return 0;
}

int32_t SisFirst(void* self) {
  SisContainer* c = Sc(self);
  // Resetting the count is enough to start again, since FindFile sets the rest of the cursor when
  // it finds a file.
  c->examined = 0;
  return FindFile(c, c->recordsAt);
}

int32_t SisNext(void* self) {
  SisContainer* c = Sc(self);
  // The variants of one record come first, each as its own entry. The name fields belong to the
  // record, so three languages give three entries with the same name.
  if (c->variant + 1 < c->variants) {
    c->variant++;
    return ReadFileRecord(c) == 0 ? 1 : -1;
  }
  uint32_t type;
  if (U32At(c, c->record, &type) != 0) return -1;
  int64_t size = RecordSize(c, c->record, type);
  if (size < 0) return -1;
  // FindFile leaves the found record uncounted, so it is counted here. Otherwise the walk would go
  // one record too far.
  c->examined++;
  return FindFile(c, c->record + size);
}

const char* SisEntryName(void* self) { return Sc(self)->entryName; }

int32_t Inflate(SisContainer* c, uint32_t stored, uint8_t* work, DecoderSink* sink) {
  z_stream zs;
  // Zeroed allocator fields make zlib use its own allocator, and the zero avail_in makes the first
  // round load input.
  memset(&zs, 0, sizeof(zs));
  if (inflateInit(&zs) != Z_OK) return -1;
  uint8_t* in = work;
  // Input and output share the one work buffer, so KRT_SIS_COPY_PIECE, the size SisExtract
  // allocates, must be at least the sum of the two pieces.
  uint8_t* out = work + KRT_SIS_IN_PIECE;
  uint64_t read = 0;
  int32_t rc = -1;
  for (;;) {
    // New input is loaded only once zlib has used up the old, because the load overwrites the same
    // place.
    if (zs.avail_in == 0) {
      if (read == stored) {
        rc = 0;  // the stored bytes are used up
        break;
      }
      uint64_t left = stored - read;
      int32_t want = left < KRT_SIS_IN_PIECE ? static_cast<int32_t>(left) : static_cast<int32_t>(KRT_SIS_IN_PIECE);
      if (DecoderSourceRead(&c->src, in, want) != want) break;
      read += static_cast<uint64_t>(want);
      zs.next_in = in;
      zs.avail_in = static_cast<uInt>(want);
    }
    zs.next_out = out;
    zs.avail_out = KRT_SIS_OUT_PIECE;
    int zr = inflate(&zs, Z_SYNC_FLUSH);
    // Z_BUF_ERROR only says that this call made no progress, so it isn't fatal by itself.
    if (zr != Z_OK && zr != Z_STREAM_END && zr != Z_BUF_ERROR) break;
    if (zs.msg) break;
    int32_t produced = static_cast<int32_t>(KRT_SIS_OUT_PIECE - zs.avail_out);
    if (produced > 0 && DecoderSinkWrite(sink, out, produced) != produced) break;
    // The end of the zlib stream is success even if stored bytes remain; they are left unread.
    if (zr == Z_STREAM_END) {
      rc = 0;
      break;
    }
    // No progress with input left and room for output: nothing more will come.
    if (zr == Z_BUF_ERROR && zs.avail_in > 0 && produced == 0) break;
  }
  // Every exit from the loop comes through here, so zlib's state is released on failure too. rc is
  // still -1 unless one of the two good ends was reached.
  inflateEnd(&zs);
  return rc;
}

int32_t Copy(SisContainer* c, uint32_t stored, uint8_t* work, DecoderSink* sink) {
  for (uint64_t left = stored; left > 0;) {
    int32_t want = left < KRT_SIS_COPY_PIECE ? static_cast<int32_t>(left) : static_cast<int32_t>(KRT_SIS_COPY_PIECE);
    if (DecoderSourceRead(&c->src, work, want) != want) return -1;
    if (DecoderSinkWrite(sink, work, want) != want) return -1;
    left -= static_cast<uint64_t>(want);
  }
  return 0;
}

int32_t SisExtract(void* self, DecoderSink* sink) {
  SisContainer* c = Sc(self);
  uint32_t stored, dataAt;
  // From offset 28 come V stored lengths, then V data offsets. With V = 3 and variant 1 the length
  // is at 32 and the offset at 28 + 4 * 4 = 44.
  const int64_t lengths = c->record + 28;
  if (U32At(c, lengths + 4 * static_cast<int64_t>(c->variant), &stored) != 0 ||
      U32At(c, lengths + 4 * (static_cast<int64_t>(c->variants) + c->variant), &dataAt) != 0)
    return -1;
  // Inflate and Copy read on from the current offset, so this seek must come first.
  if (DecoderSourceSeek(&c->src, dataAt) != 0) return -1;
  uint8_t* work = static_cast<uint8_t*>(ZdAlloc(c->base.cls->ctx, KRT_SIS_COPY_PIECE));
  if (!work) return -1;
  int32_t rc = c->compressed ? Inflate(c, stored, work, sink) : Copy(c, stored, work, sink);
  ZdFree(work);
  return rc;
}

void SisEnd(void* self) {
  SisContainer* c = Sc(self);
  if (c->srcReady) DecoderSourceFree(&c->src);
  c->srcReady = 0;
}

const DecoderContainerOps kSisOps = {SisFirst, SisNext, SisEntryName, nullptr, nullptr, SisExtract, nullptr, SisEnd};

int32_t ReadHeader(SisContainer* c) {
  uint32_t uid2, uid3, options;
  if (U32At(c, 4, &uid2) != 0 || U32At(c, 8, &uid3) != 0) return -1;
  if (uid3 != kUidSis || (uid2 != kUidRelease5 && uid2 != kUidRelease6)) return -1;
  c->release6 = uid2 == kUidRelease6;
  // The language and record counts are 16-bit fields, so neither exceeds 65535.
  if (U16At(c, 18, &c->languages) != 0 || U16At(c, 36, &options) != 0 || U16At(c, 20, &c->records) != 0 ||
      U32At(c, 52, &c->recordsAt) != 0)
    return -1;
  options &= 0xFF;
  c->utf16 = (options & kOptionUtf16) != 0;
  c->compressed = (options & kOptionNotCompressed) == 0;
  c->record = c->recordsAt;
  return 0;
}

int32_t SisOpen(void* self, EngineStream* stream, const char* name, DecoderPair* pair, const DecoderHost* host) {
  DecoderClass* cls = static_cast<DecoderClass*>(self);
  if (!stream || !pair) return -1;
  uint8_t head[16];
  // The identifiers are checked on the stream itself first, so a foreign or too short one is
  // refused before a container is allocated.
  if (StreamSeek(stream, 0, ZD_SEEK_SET) != 0 || StreamRead(stream, head, 16) != 16) return -1;
  const uint32_t uid2 = LoadLe32(head + 4);
  if (LoadLe32(head + 8) != kUidSis || (uid2 != kUidRelease5 && uid2 != kUidRelease6)) return -1;
  DecoderContainerBase* base = DecoderContainerNew(cls, sizeof(SisContainer), name, stream, host, &kSisOps);
  if (!base) return -1;
  SisContainer* c = Sc(base);
  int32_t ok = DecoderSourceInit(&c->src, cls->ctx, stream, 0);
  if (ok == 0) {
    // Set before ReadHeader can fail, so that SisEnd knows there is a source to free.
    c->srcReady = 1;
    ok = ReadHeader(c);
  }
  if (ok != 0) {
    DecoderContainerRelease(base);
    return -1;
  }
  return DecoderPairAccept(pair, base);
}

}  // namespace

DecoderClass* SisDecoderCreate(ZdContext* ctx) {
  return DecoderClassNew(ctx, sizeof(DecoderClass), "SIS Decoder", SisOpen);
}
