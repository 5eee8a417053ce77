// The MMS decoder: validates the PDU header, then extracts one multipart entry per step.
#include "decoders/mms_decoder.h"
#include <string.h>
#include "decoders/decoder_container.h"
#include "decoders/decoder_source.h"
#include "decoders/format_limits.h"

namespace {

constexpr uint32_t kWellKnownTypeMax = 75;  // the WSP well-known content types 0x00..0x4B
constexpr uint8_t kFieldContentLocation = 0x8E;

struct MmsContainer {
  DecoderContainerBase base;
  DecoderSource src;  // own offset over the shared source
  int32_t srcReady;
  int64_t size;
  uint64_t entryCount;
  uint64_t entriesRead;
  int64_t firstEntry;
  EngineStream* entry;  // extracted by First/Next, not yet handed out
  char scratch[KRT_MMS_TEXT_MAX + 1];
  char entryName[KRT_MMS_ENTRY_NAME];
};

MmsContainer* Mc(void* self) { return static_cast<MmsContainer*>(self); }

int32_t Byte(MmsContainer* c, uint8_t* out) {
  int32_t b = DecoderSourceGetByte(&c->src);
  if (b < 0) return -1;
  *out = static_cast<uint8_t>(b);
  return 0;
}

// The byte just read is read again next.
int32_t PushBack(MmsContainer* c) { return DecoderSourceSeek(&c->src, DecoderSourceTell(&c->src) - 1); }

int32_t Peek(MmsContainer* c, uint8_t* out) { return Byte(c, out) == 0 ? PushBack(c) : -1; }

// 7 bits a byte, at most 5 bytes and 32 bits.
int32_t Uintvar(MmsContainer* c, uint64_t* out) {
  uint64_t v = 0;
  for (uint32_t i = 0; i < KRT_MMS_UINTVAR_MAX; ++i) {
    uint8_t b;
    if (Byte(c, &b) != 0) return -1;
    v = (v << 7) | (b & 0x7Fu);
    if (!(b & 0x80)) {
      if (v > 0xFFFFFFFFull) return -1;
      *out = v;
      return 0;
    }
  }
  return -1;
}

// A length byte up to maxLength (at most 30) and that many big-endian bytes; the value keeps
// the low 64 bits.
int32_t LongInteger(MmsContainer* c, uint32_t maxLength, uint64_t* out) {
  uint8_t n;
  if (Byte(c, &n) != 0 || n > maxLength || n > KRT_MMS_LONG_MAX) return -1;
  uint64_t v = 0;
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t b;
    if (Byte(c, &b) != 0) return -1;
    v = (v << 8) | b;
  }
  *out = v;
  return 0;
}

int32_t ValueLength(MmsContainer* c, uint64_t* out) {
  uint8_t b;
  if (Byte(c, &b) != 0) return -1;
  if (b <= 30) {
    *out = b;
    return 0;
  }
  return b == 31 ? Uintvar(c, out) : -1;
}

// A text-string into out (size bytes with the zero; longer texts are cut); more than
// KRT_MMS_TEXT_MAX bytes before the zero fail.
int32_t TextString(MmsContainer* c, char* out, size_t size) {
  uint8_t b;
  if (Byte(c, &b) != 0) return -1;
  if (b != 127 && PushBack(c) != 0) return -1;
  size_t n = 0;
  for (uint32_t i = 0; i <= KRT_MMS_TEXT_MAX; ++i) {
    if (Byte(c, &b) != 0) return -1;
    if (b == 0) {
      out[n] = '\0';
      return 0;
    }
    if (n + 1 < size) out[n++] = static_cast<char>(b);
  }
  return -1;
}

// A text-string, or a value-length, a charset byte and length - 1 bytes of text.
int32_t EncodedString(MmsContainer* c) {
  uint8_t b;
  if (Peek(c, &b) != 0) return -1;
  if (b > 31) return TextString(c, c->scratch, sizeof(c->scratch));
  uint64_t length;
  if (ValueLength(c, &length) != 0 || length > KRT_MMS_TEXT_MAX) return -1;
  // Length 0 has no charset; length 1 is the charset alone: both give an empty text.
  for (uint64_t i = 0; i < length; ++i)
    if (Byte(c, &b) != 0) return -1;
  return 0;
}

int32_t WellKnown(uint8_t b) { return (b & 0x7Fu) <= kWellKnownTypeMax ? 0 : -1; }

int32_t MediaType(MmsContainer* c) {
  uint8_t b;
  if (Byte(c, &b) != 0) return -1;
  if (b >= 128) return WellKnown(b);
  if (PushBack(c) != 0) return -1;
  if (b >= 32) return TextString(c, c->scratch, sizeof(c->scratch));
  uint64_t length;
  if (ValueLength(c, &length) != 0) return -1;
  if (Byte(c, &b) != 0) return -1;
  if (b >= 128) return WellKnown(b);
  if (PushBack(c) != 0) return -1;
  if (b >= 32) return TextString(c, c->scratch, sizeof(c->scratch));
  uint64_t type;
  return LongInteger(c, 4, &type) == 0 && type <= kWellKnownTypeMax ? 0 : -1;
}

int32_t SmallValue(MmsContainer* c, uint32_t max) {
  uint8_t b;
  return Byte(c, &b) == 0 && (b & 0x7Fu) <= max ? 0 : -1;
}

// Value-length, a token and a long-integer (Delivery-Time, Expiry).
int32_t TimeValue(MmsContainer* c) {
  uint64_t length, v;
  uint8_t token;
  return ValueLength(c, &length) == 0 && Byte(c, &token) == 0 && LongInteger(c, KRT_MMS_LONG_MAX, &v) == 0 ? 0 : -1;
}

// The header fields up to and with the Content-Type, which ends the header. Values are
// checked and dropped. 0 or -1.
int32_t ParseHeader(MmsContainer* c) {
  for (;;) {
    uint8_t code;
    if (Byte(c, &code) != 0) return -1;
    int32_t rc = 0;
    uint64_t v;
    switch (code) {
      case 0x81: case 0x82: case 0x93: case 0x96: case 0x97:
        rc = EncodedString(c);
        break;
      case 0x83: case 0x8B: case 0x98:
        rc = TextString(c, c->scratch, sizeof(c->scratch));
        break;
      case 0x84: {
        if (MediaType(c) != 0) return -1;
        for (;;) {
          uint8_t p;
          if (Byte(c, &p) != 0) return -1;
          if (p == 0x89) {
            if (TextString(c, c->scratch, sizeof(c->scratch)) != 0) return -1;
          } else if (p == 0x8A) {
            uint8_t n;
            if (Peek(c, &n) != 0) return -1;
            if (n < 128 ? TextString(c, c->scratch, sizeof(c->scratch)) != 0 : Byte(c, &n) != 0) return -1;
          } else {
            return PushBack(c);
          }
        }
      }
      case 0x85: rc = LongInteger(c, KRT_MMS_LONG_MAX, &v); break;
      case 0x86: case 0x90: case 0x91: case 0x94: rc = SmallValue(c, 1); break;
      case 0x87: case 0x88: rc = TimeValue(c); break;
      case 0x89: {
        uint8_t token;
        rc = ValueLength(c, &v) == 0 && Byte(c, &token) == 0 ? 0 : -1;
        if (rc == 0 && token == 128) rc = EncodedString(c);
        break;
      }
      case 0x8A: {
        uint8_t n;
        if (Peek(c, &n) != 0) return -1;
        rc = n < 128 ? TextString(c, c->scratch, sizeof(c->scratch)) : SmallValue(c, 3);
        break;
      }
      case 0x8C: rc = SmallValue(c, 6); break;
      case 0x8D: rc = Byte(c, &code); break;
      case 0x8E: rc = LongInteger(c, 4, &v); break;
      case 0x8F: rc = SmallValue(c, 2); break;
      case 0x92: rc = SmallValue(c, 8); break;
      case 0x95: rc = SmallValue(c, 4); break;
      default: return -1;
    }
    if (rc != 0) return -1;
  }
}

// One multipart entry into the sink, its Content-Location into the entry name. 0 or -1.
int32_t ParseEntry(MmsContainer* c, DecoderSink* sink) {
  uint64_t headersLength, dataLength;
  c->entryName[0] = '\0';
  if (Uintvar(c, &headersLength) != 0 || Uintvar(c, &dataLength) != 0) return -1;
  const int64_t p = DecoderSourceTell(&c->src);
  const int64_t dataAt = p + static_cast<int64_t>(headersLength);
  if (MediaType(c) != 0) return -1;
  while (DecoderSourceTell(&c->src) < dataAt) {
    uint8_t b;
    if (Byte(c, &b) != 0 || b != kFieldContentLocation) break;
    if (TextString(c, c->entryName, sizeof(c->entryName)) != 0) return -1;
  }
  // The data lies ahead of what was read and inside the source: every entry moves forward.
  if (dataAt < DecoderSourceTell(&c->src) || dataAt > c->size ||
      static_cast<uint64_t>(c->size - dataAt) < dataLength)
    return -1;
  if (DecoderSourceSeek(&c->src, dataAt) != 0) return -1;
  uint8_t piece[KRT_MMS_PIECE];
  for (uint64_t left = dataLength; left > 0;) {
    int32_t want = left < KRT_MMS_PIECE ? static_cast<int32_t>(left) : static_cast<int32_t>(KRT_MMS_PIECE);
    if (DecoderSourceRead(&c->src, piece, want) != want) return -1;
    if (DecoderSinkWrite(sink, piece, want) != want) return -1;
    left -= static_cast<uint64_t>(want);
  }
  return 0;
}

// Extracts the next entry into a new entry stream. 0 or -1 (none left, damaged, no memory).
int32_t ReadEntry(MmsContainer* c) {
  if (c->entriesRead >= c->entryCount) return -1;
  c->entriesRead++;
  ChunkBuffer* buffer = ChunkBuffer::Create(c->base.cls->ctx, c->base.pgm);
  if (!buffer) return -1;
  DecoderSink sink{&c->base, buffer, 0, 0, nullptr, 0};
  if (ParseEntry(c, &sink) != 0) {
    ChunkBuffer::Free(buffer);
    return -1;
  }
  EngineStream* s = DecoderEntryStream(&c->base, buffer, c->entryName);
  if (!s) return -1;
  if (c->entry) StreamRelease(c->entry);
  c->entry = s;
  return 0;
}

void DropEntry(MmsContainer* c) {
  if (c->entry) StreamRelease(c->entry);
  c->entry = nullptr;
}

int32_t MmsFirst(void* self) {
  MmsContainer* c = Mc(self);
  DropEntry(c);
  c->entriesRead = 0;
  if (DecoderSourceSeek(&c->src, c->firstEntry) != 0) return 0;
  return ReadEntry(c) == 0 ? 1 : 0;
}

int32_t MmsNext(void* self) {
  MmsContainer* c = Mc(self);
  DropEntry(c);
  return ReadEntry(c) == 0 ? 1 : 0;
}

const char* MmsEntryName(void* self) { return Mc(self)->entryName; }

// Each entry's stream is handed out once.
EngineStream* MmsOpenStream(void* self) {
  MmsContainer* c = Mc(self);
  EngineStream* s = c->entry;
  c->entry = nullptr;
  return s;
}

void MmsEnd(void* self) {
  MmsContainer* c = Mc(self);
  DropEntry(c);
  if (c->srcReady) DecoderSourceFree(&c->src);
  c->srcReady = 0;
}

const DecoderContainerOps kMmsOps = {MmsFirst, MmsNext, MmsEntryName, nullptr, nullptr, nullptr, MmsOpenStream, MmsEnd};

int32_t MmsOpen(void* self, EngineStream* stream, const char* name, DecoderPair* pair, const DecoderHost* host) {
  DecoderClass* cls = static_cast<DecoderClass*>(self);
  if (!stream || !pair) return -1;
  uint8_t head[KRT_MMS_PROBE];
  if (StreamSeek(stream, 0, ZD_SEEK_SET) != 0) return -1;
  int32_t got = StreamRead(stream, head, sizeof(head));
  if (got < 1 || !MmsDecoderProbe(head, got)) return -1;
  DecoderContainerBase* base = DecoderContainerNew(cls, sizeof(MmsContainer), name, stream, host, &kMmsOps);
  if (!base) return -1;
  MmsContainer* c = Mc(base);
  int32_t ok = DecoderSourceInit(&c->src, cls->ctx, stream, 0);
  if (ok == 0) {
    c->srcReady = 1;
    c->size = DecoderSourceSize(&c->src);
    ok = c->size >= 0 && DecoderSourceSeek(&c->src, 0) == 0 && ParseHeader(c) == 0 &&
                 Uintvar(c, &c->entryCount) == 0
             ? 0
             : -1;
  }
  if (ok != 0) {
    DecoderContainerRelease(base);
    return -1;
  }
  c->firstEntry = DecoderSourceTell(&c->src);
  return DecoderPairAccept(pair, base);
}

}  // namespace

int32_t MmsDecoderProbe(const uint8_t* bytes, int32_t count) {
  return count >= 1 && bytes[0] >= 0x81 && bytes[0] <= 0x98 ? 1 : 0;
}

DecoderClass* MmsDecoderCreate(ZdContext* ctx) {
  return DecoderClassNew(ctx, sizeof(DecoderClass), "MMS Decoder", MmsOpen);
}
