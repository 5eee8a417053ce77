// Unshrink: LZW with 9- to 13-bit codes and partial clearing, for shrunk ZIP entries.
#include "decoders/zip_unshrink.h"
#include <string.h>

namespace {

constexpr uint32_t kCodes = 8192;        // table entries
constexpr uint16_t kFree = 8192;         // parent value of a free code
constexpr uint16_t kMark = 0x4000;       // marks a parent during a partial clear
constexpr uint16_t kParentMask = 0x1FFF;
constexpr uint32_t kControl = 256;
constexpr uint32_t kFirstCode = 257;
constexpr uint32_t kMinBits = 9, kMaxBits = 13;
constexpr uint32_t kOutSize = 8192;

enum : int32_t { kOk = 0, kReadFailed = -1, kOutputRefused = -2, kNoMemory = -3, kBadCode = -4 };

struct Unshrink {
  const ZipLegacyIo* io;
  uint16_t parent[kCodes];
  uint8_t value[kCodes];
  uint8_t stack[kCodes];
  uint8_t out[kOutSize];
  const uint8_t* piece;
  uint32_t pieceLeft;
  uint64_t taken;
  uint32_t bits;
  uint32_t bitCount;
  uint32_t outFill;
  uint32_t nextFree;
  int32_t ended;
  int32_t state;
};

int32_t GetByte(Unshrink* u) {
  if (u->pieceLeft == 0) {
    if (u->taken >= u->io->compressedSize) return -1;
    uint32_t n = u->io->input(u->io->inputData, &u->piece, u->taken, u->io->compressedSize);
    if (n == 0) {
      u->state = kReadFailed;
      return -1;
    }
    u->pieceLeft = n;
  }
  u->pieceLeft--;
  u->taken++;
  return *u->piece++;
}

// The next code of size bits; sets ended when the input holds no full code any more (the
// last partial byte is padding).
uint32_t ReadCode(Unshrink* u, uint32_t size) {
  if (u->bitCount < size) {
    while (u->bitCount <= 24) {
      int32_t b = GetByte(u);
      if (b < 0) break;
      u->bits |= static_cast<uint32_t>(b) << u->bitCount;
      u->bitCount += 8;
    }
    if (u->bitCount < size) {
      u->ended = 1;
      return 0;
    }
  }
  uint32_t code = u->bits & ((1u << size) - 1);
  u->bits >>= size;
  u->bitCount -= size;
  return code;
}

int32_t Flush(Unshrink* u) {
  if (u->outFill == 0) return 0;
  int32_t r = u->io->output(u->io->outputData, u->out, u->outFill);
  u->outFill = 0;
  return r < 0 ? -1 : 0;
}

int32_t Put(Unshrink* u, const uint8_t* bytes, uint32_t n) {
  while (n > 0) {
    uint32_t room = kOutSize - u->outFill;
    uint32_t k = n < room ? n : room;
    memcpy(u->out + u->outFill, bytes, k);
    u->outFill += k;
    bytes += k;
    n -= k;
    if (u->outFill == kOutSize && Flush(u) != 0) return -1;
  }
  return 0;
}

// Writes the string of code so that it ends at stack[end - 1]. Its length, or 0 when the
// chain meets a free code, runs past the stack, or loops.
uint32_t Walk(Unshrink* u, uint32_t code, uint32_t end) {
  uint32_t len = 0;
  while (code >= kFirstCode) {
    if (u->parent[code] == kFree || len >= end) return 0;
    u->stack[end - 1 - len] = u->value[code];
    ++len;
    code = u->parent[code] & kParentMask;
  }
  if (code >= kControl || len >= end) return 0;
  u->stack[end - 1 - len] = static_cast<uint8_t>(code);
  return len + 1;
}

void PartialClear(Unshrink* u) {
  for (uint32_t i = kFirstCode; i < kCodes; ++i) {
    if (u->parent[i] == kFree) continue;
    uint32_t p = u->parent[i] & kParentMask;
    if (p >= kFirstCode) u->parent[p] |= kMark;
  }
  for (uint32_t i = kFirstCode; i < kCodes; ++i) {
    if (u->parent[i] == kFree) continue;
    if (u->parent[i] & kMark)
      u->parent[i] &= static_cast<uint16_t>(~kMark);
    else
      u->parent[i] = kFree;
  }
  u->nextFree = kFirstCode;
}

int32_t Run(Unshrink* u) {
  for (uint32_t i = 0; i < kCodes; ++i) {
    u->parent[i] = i < kControl ? static_cast<uint16_t>(kControl) : kFree;
    u->value[i] = static_cast<uint8_t>(i);
  }
  u->parent[kControl] = kControl;  // never a string
  u->nextFree = kFirstCode;
  uint32_t size = kMinBits;
  uint32_t prev = ReadCode(u, size);
  if (u->ended) return kOk;
  uint8_t first = static_cast<uint8_t>(prev);
  if (Put(u, &first, 1) != 0) return kOutputRefused;
  for (;;) {
    uint32_t code = ReadCode(u, size);
    if (u->ended) break;
    if (code == kControl) {
      uint32_t sub = ReadCode(u, size);
      if (u->ended) break;
      if (sub == 1) {
        if (++size > kMaxBits) return kBadCode;
      } else if (sub == 2) {
        PartialClear(u);
      }
      continue;
    }
    uint32_t len, start;
    if (code >= kFirstCode && u->parent[code] == kFree) {
      // Not yet defined: the previous string followed by its own first byte.
      len = Walk(u, prev, kCodes - 1);
      if (len == 0) return kBadCode;
      start = kCodes - 1 - len;
      u->stack[kCodes - 1] = u->stack[start];
      ++len;
    } else {
      len = Walk(u, code, kCodes);
      if (len == 0) return kBadCode;
      start = kCodes - len;
    }
    if (Put(u, u->stack + start, len) != 0) return kOutputRefused;
    // The next free code takes the new string; with none left the addition is dropped.
    while (u->nextFree < kCodes && u->parent[u->nextFree] != kFree) ++u->nextFree;
    if (u->nextFree < kCodes) {
      u->parent[u->nextFree] = static_cast<uint16_t>(prev);
      u->value[u->nextFree] = u->stack[start];
      ++u->nextFree;
    }
    prev = code;
  }
  if (Flush(u) != 0) return kOutputRefused;
  return kOk;
}

}  // namespace

int32_t UnshrinkEntry(ZdContext* ctx, const ZipLegacyIo* io) {
  Unshrink* u = static_cast<Unshrink*>(ZdAllocZero(ctx, sizeof(Unshrink)));
  if (!u) return kNoMemory;
  u->io = io;
  int32_t r = Run(u);
  if (r == kOk) r = u->state;
  ZdFree(u);
  return r;
}
