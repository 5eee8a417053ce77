// The test container decoder: walks "QBOX" entries through the framework's shared reader.
#include "box_decoder.h"

#include <string.h>

#include "decoders/decoder_container.h"
#include "decoders/decoder_source.h"
#include "base/zd_files.h"

namespace {

const uint32_t kNameMax = 255;

struct BoxContainer {
  DecoderContainerBase base;
  DecoderSource src;
  int64_t size;
  int64_t next;        // offset of the next entry header
  int64_t dataOffset;  // of the current entry
  uint32_t dataLength;
  char name[kNameMax + 1];
};

BoxContainer* Box(void* self) { return static_cast<BoxContainer*>(self); }

bool ReadU32(BoxContainer* b, int64_t offset, uint32_t* out) {
  uint8_t p[4];
  if (DecoderSourceReadAt(&b->src, offset, p, 4) != 4) return false;
  *out = (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
  return true;
}

// 1 with the entry at b->next, 0 at the end, -1 for a damaged entry.
int32_t ReadEntry(BoxContainer* b) {
  if (b->next >= b->size) return 0;
  uint32_t nameLength = 0, dataLength = 0;
  if (!ReadU32(b, b->next, &nameLength) || nameLength > kNameMax) return -1;
  if (nameLength == 0) return 0;  // end mark: what follows is not part of the container
  if (DecoderSourceReadAt(&b->src, b->next + 4, b->name, (int32_t)nameLength) != (int32_t)nameLength) return -1;
  b->name[nameLength] = 0;
  const int64_t lengthAt = b->next + 4 + nameLength;
  if (!ReadU32(b, lengthAt, &dataLength) || lengthAt + 4 + (int64_t)dataLength > b->size) return -1;
  b->dataOffset = lengthAt + 4;
  b->dataLength = dataLength;
  b->next = b->dataOffset + dataLength;
  return 1;
}

int32_t BoxFirst(void* self) {
  Box(self)->next = 4;
  return ReadEntry(Box(self));
}
int32_t BoxNext(void* self) { return ReadEntry(Box(self)); }
const char* BoxEntryName(void* self) { return Box(self)->name; }

void LogVisit(ZdContext* ctx, const char* name) {
  const uint32_t saved = ZdGetError(ctx);
  ZdFile* f = ZdFileOpen(ctx, BOX_VISIT_LOG, ZD_MODE_WRITE | ZD_MODE_CREATE);
  if (f) {
    ZdFileSeek(f, 0, ZD_SEEK_END);
    ZdFileWrite(f, name, (int32_t)strlen(name));
    ZdFileWrite(f, "\n", 1);
    ZdFileClose(f);
  }
  ZdSetError(ctx, saved);
}

// Entry data is stored with every byte plus 1, so that a container's own bytes never hold
// the text of its entries (nor of entries nested deeper): each level shows only what its
// decoder extracts.
int32_t BoxExtract(void* self, DecoderSink* sink) {
  BoxContainer* b = Box(self);
  LogVisit(b->base.cls->ctx, b->name);
  uint8_t piece[4096];
  int64_t at = b->dataOffset;
  uint32_t left = b->dataLength;
  while (left > 0) {
    const int32_t want = left < sizeof piece ? (int32_t)left : (int32_t)sizeof piece;
    if (DecoderSourceReadAt(&b->src, at, piece, want) != want) return -1;
    for (int32_t i = 0; i < want; ++i) piece[i] = (uint8_t)(piece[i] - 1u);
    if (DecoderSinkWrite(sink, piece, want) != want) return -1;
    at += want;
    left -= (uint32_t)want;
  }
  return 0;
}

void BoxEnd(void* self) { DecoderSourceFree(&Box(self)->src); }

const DecoderContainerOps kOps = {BoxFirst, BoxNext, BoxEntryName, nullptr, nullptr, BoxExtract, nullptr, BoxEnd};

int32_t BoxOpen(void* self, EngineStream* stream, const char* name, DecoderPair* pair, const DecoderHost* host) {
  auto* cls = static_cast<DecoderClass*>(self);
  char magic[4];
  const int64_t size = StreamSeek(stream, 0, ZD_SEEK_END);
  if (size < 4 || StreamSeek(stream, 0, ZD_SEEK_SET) != 0 || StreamRead(stream, magic, 4) != 4 ||
      memcmp(magic, BOX_MAGIC, 4) != 0)
    return -1;
  auto* b = reinterpret_cast<BoxContainer*>(DecoderContainerNew(cls, sizeof(BoxContainer), name, stream, host, &kOps));
  if (!b) return -1;
  if (DecoderSourceInit(&b->src, cls->ctx, stream, 0) != 0) {
    DecoderContainerRelease(&b->base);
    return -1;
  }
  b->size = size;
  return DecoderPairAccept(pair, &b->base);
}

}  // namespace

DecoderClass* BoxDecoderCreate(ZdContext* ctx) { return DecoderClassNew(ctx, 0, "Box Decoder", BoxOpen); }

std::string BoxBytes(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string out = BOX_MAGIC;
  auto u32 = [&out](uint32_t v) {
    for (int i = 0; i < 4; ++i) out += (char)((v >> (8 * i)) & 0xFF);
  };
  for (const auto& e : entries) {
    u32((uint32_t)e.first.size());
    out += e.first;
    u32((uint32_t)e.second.size());
    for (char c : e.second) out += (char)(uint8_t)((uint8_t)c + 1u);
  }
  u32(0);
  return out;
}
