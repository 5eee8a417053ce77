// The tar decoder: 512-byte ustar/GNU headers, GNU long names, members as entries.
#include "decoders/tar_decoder.h"
#include <string.h>
#include "decoders/decoder_container.h"
#include "base/zd_context.h"

namespace {

constexpr uint32_t kTarBlock = 512;
constexpr uint32_t kTarNameSize = 512;  // at most 511 characters and the zero
constexpr uint32_t kTarNameField = 100;
constexpr uint32_t kTarCopyPiece = 4096;
constexpr char kLongLink[] = "././@LongLink";  // with its zero: 14 bytes
constexpr uint32_t kMagicAt = 257;
constexpr char kUstarMagic[] = "ustar";  // 5 bytes; what follows differs between formats
// A damaged first header still opens the archive when a sound one follows within this many
// blocks, as the tar tool skips to the next header.
constexpr uint32_t kProbeResyncBlocks = 2048;

struct TarContainer {
  DecoderContainerBase base;
  DecoderSource src;
  int32_t srcReady;
  int64_t size;        // the source's size
  uint64_t offset;     // next header
  uint64_t dataOffset; // the current member's data
  uint64_t memberSize;
  uint8_t header[kTarBlock];
  char entryName[kTarNameSize];
};

uint64_t RoundBlock(uint64_t n) { return (n + (kTarBlock - 1)) / kTarBlock * kTarBlock; }

int32_t Field(const uint8_t* h, size_t at, size_t len, uint64_t* v) { return TarParseOctal(h + at, len, v); }

// The sum of the header's bytes with the checksum field as spaces; old writers summed the
// bytes as signed, and the tar tool takes either.
int32_t ChecksumHolds(const uint8_t* h) {
  uint64_t stored = 0;
  if (Field(h, 148, 8, &stored) != 0) return 0;
  int64_t sum = 0, signedSum = 0;
  for (uint32_t i = 0; i < kTarBlock; ++i) {
    const bool field = i >= 148 && i < 156;
    sum += field ? 32 : h[i];
    signedSum += field ? 32 : static_cast<int8_t>(h[i]);
  }
  return static_cast<uint64_t>(sum) == stored || (signedSum >= 0 && static_cast<uint64_t>(signedSum) == stored);
}

int32_t AllZero(const uint8_t* h) {
  for (uint32_t i = 0; i < kTarBlock; ++i)
    if (h[i]) return 0;
  return 1;
}

// Reads the header at *offset (following a long-name header to the member's own header).
// Offsets are 64-bit and every size is checked against the source's end, so the offset
// always moves forward. 0 or -1.
int32_t TarReadHeader(DecoderSource* src, int64_t sourceSize, uint64_t* offset, uint8_t* header, char* name,
                      size_t nameSize, size_t* nameLength) {
  uint64_t at = *offset;
  if (at + kTarBlock > static_cast<uint64_t>(sourceSize)) return -1;
  if (DecoderSourceReadAt(src, static_cast<int64_t>(at), header, kTarBlock) != static_cast<int32_t>(kTarBlock))
    return -1;
  at += kTarBlock;
  if (memcmp(header, kLongLink, sizeof(kLongLink)) != 0) {
    if (name) {
      // The name field is 100 bytes; one without a zero ends at its last byte.
      size_t n = 0;
      while (n < kTarNameField && n + 1 < nameSize && header[n]) ++n;
      memcpy(name, header, n);
      name[n] = '\0';
      *nameLength = n;
    }
    *offset = at;
    return 0;
  }
  uint64_t longSize = 0;
  if (Field(header, 124, 12, &longSize) != 0) return -1;
  if (longSize > static_cast<uint64_t>(sourceSize) - at) return -1;
  if (name) {
    uint64_t take = longSize < nameSize - 1 ? longSize : nameSize - 1;
    if (DecoderSourceReadAt(src, static_cast<int64_t>(at), name, static_cast<int32_t>(take)) !=
        static_cast<int32_t>(take))
      return -1;
    name[take] = '\0';
    *nameLength = strlen(name);
  }
  at += RoundBlock(longSize);
  if (at + kTarBlock > static_cast<uint64_t>(sourceSize)) return -1;
  if (DecoderSourceReadAt(src, static_cast<int64_t>(at), header, kTarBlock) != static_cast<int32_t>(kTarBlock))
    return -1;
  *offset = at + kTarBlock;
  return 0;
}

TarContainer* Tar(void* self) { return static_cast<TarContainer*>(self); }

// Walks headers from c->offset to the next member that is an entry. 1, 0 end, -1 failure.
// A block that is no sound header is skipped and the next one tried, as the tar tool does
// ("skipping to next header"); every step moves forward, so the walk ends with the source.
int32_t TarScan(TarContainer* c) {
  for (;;) {
    size_t nameLength = 0;
    uint64_t at = c->offset;
    if (TarReadHeader(&c->src, c->size, &at, c->header, c->entryName, kTarNameSize, &nameLength) != 0) return -1;
    if (AllZero(c->header)) return 0;
    uint64_t size = 0, mode = 0;
    // A size past the end of the source cannot be a member.
    if (Field(c->header, 124, 12, &size) != 0 || Field(c->header, 100, 8, &mode) != 0 ||
        !ChecksumHolds(c->header) || size > static_cast<uint64_t>(c->size) - at) {
      c->offset += kTarBlock;
      continue;
    }
    c->dataOffset = at;
    c->memberSize = size;
    if (nameLength > 0 && c->entryName[nameLength - 1] != '/') {
      c->offset = at;
      return 1;
    }
    c->offset = at + RoundBlock(size);
  }
}

int32_t TarFirst(void* self) {
  TarContainer* c = Tar(self);
  c->offset = 0;
  c->memberSize = 0;
  c->entryName[0] = '\0';
  return TarScan(c);
}

int32_t TarNext(void* self) {
  TarContainer* c = Tar(self);
  c->offset = c->dataOffset + RoundBlock(c->memberSize);
  c->memberSize = 0;
  return TarScan(c);
}

const char* TarEntryName(void* self) { return Tar(self)->entryName; }

int32_t TarExtract(void* self, DecoderSink* sink) {
  TarContainer* c = Tar(self);
  uint8_t* piece = static_cast<uint8_t*>(ZdAlloc(c->base.cls->ctx, kTarCopyPiece));
  if (!piece) return -1;
  uint64_t left = c->memberSize;
  int64_t at = static_cast<int64_t>(c->dataOffset);
  int32_t rc = 0;
  while (left > 0) {
    int32_t n = static_cast<int32_t>(left < kTarCopyPiece ? left : kTarCopyPiece);
    if (DecoderSourceReadAt(&c->src, at, piece, n) != n || DecoderSinkWrite(sink, piece, n) != n) {
      rc = -1;
      break;
    }
    at += n;
    left -= static_cast<uint64_t>(n);
  }
  ZdFree(piece);
  return rc;
}

void TarEnd(void* self) {
  TarContainer* c = Tar(self);
  if (c->srcReady) DecoderSourceFree(&c->src);
}

const DecoderContainerOps kTarOps = {TarFirst, TarNext, TarEntryName, nullptr, nullptr, TarExtract, nullptr, TarEnd};

// A header at the offset (a long name followed) whose numeric fields and checksum hold.
int32_t SoundHeaderAt(DecoderSource* src, int64_t size, uint64_t at, uint8_t* header) {
  if (TarReadHeader(src, size, &at, header, nullptr, 0, nullptr) != 0) return 0;
  static const size_t kFields[][2] = {{100, 8}, {108, 8}, {116, 8}, {124, 12}, {136, 12}, {148, 8}};
  for (const auto& f : kFields) {
    uint64_t v = 0;
    if (Field(header, f[0], f[1], &v) != 0) return 0;
  }
  return ChecksumHolds(header);
}

// The first header must be sound; or it carries the ustar magic and a sound header follows
// within kProbeResyncBlocks blocks (a damaged first member, which the tar tool skips).
int32_t TarProbe(DecoderSource* src) {
  int64_t size = DecoderSourceSize(src);
  if (size < 0) return 0;
  uint8_t header[kTarBlock];
  if (SoundHeaderAt(src, size, 0, header)) return 1;
  const int32_t block = static_cast<int32_t>(kTarBlock);
  if (size < block || DecoderSourceReadAt(src, 0, header, block) != block ||
      memcmp(header + kMagicAt, kUstarMagic, sizeof(kUstarMagic) - 1) != 0)
    return 0;
  for (uint64_t k = 1; k <= kProbeResyncBlocks; ++k) {
    const uint64_t at = k * kTarBlock;
    if (at + kTarBlock > static_cast<uint64_t>(size)) return 0;
    if (DecoderSourceReadAt(src, static_cast<int64_t>(at), header, block) != block) return 0;
    if (AllZero(header)) return 0;
    if (SoundHeaderAt(src, size, at, header)) return 1;
  }
  return 0;
}

int32_t TarOpen(void* self, EngineStream* stream, const char* name, DecoderPair* pair, const DecoderHost* host) {
  DecoderClass* cls = static_cast<DecoderClass*>(self);
  if (!stream || !pair) return -1;
  DecoderSource probe;
  if (DecoderSourceInit(&probe, cls->ctx, stream, kTarBlock) != 0) return -1;
  int32_t match = TarProbe(&probe);
  DecoderSourceFree(&probe);
  if (!match) return -1;
  DecoderContainerBase* base = DecoderContainerNew(cls, sizeof(TarContainer), name, stream, host, &kTarOps);
  if (!base) return -1;
  TarContainer* c = Tar(base);
  if (DecoderSourceInit(&c->src, cls->ctx, stream, 0) != 0) {
    DecoderContainerRelease(base);
    return -1;
  }
  c->srcReady = 1;
  c->size = DecoderSourceSize(&c->src);
  if (c->size < 0) {
    DecoderContainerRelease(base);
    return -1;
  }
  return DecoderPairAccept(pair, base);
}

}  // namespace

int32_t TarParseOctal(const uint8_t* field, size_t length, uint64_t* value) {
  if (length == 0) return -1;
  // Base-256 (GNU): the top bit marks it, the next one the sign; negative values are refused.
  if (field[0] & 0x80) {
    if (field[0] & 0x40) return -1;
    uint64_t v = field[0] & 0x3F;
    for (size_t i = 1; i < length; ++i) {
      if (v >> 55) return -1;  // past 63 bits
      v = (v << 8) | field[i];
    }
    *value = v;
    return 0;
  }
  // Octal: leading blanks, digits, then only blanks and zero bytes.
  size_t i = 0;
  while (i < length && field[i] == ' ') ++i;
  size_t digits = 0;
  uint64_t v = 0;
  for (; i < length && field[i] >= '0' && field[i] <= '7'; ++i, ++digits) {
    // 12-byte fields hold at most 36 bits: no overflow in 64.
    v = (v << 3) | static_cast<uint64_t>(field[i] - '0');
  }
  if (digits == 0) return -1;
  for (; i < length; ++i)
    if (field[i] != ' ' && field[i] != 0) return -1;
  *value = v;
  return 0;
}

DecoderClass* TarDecoderCreate(ZdContext* ctx) {
  return DecoderClassNew(ctx, sizeof(DecoderClass), "TAR Decoder", TarOpen);
}
