// Explode: Shannon-Fano coded literals, lengths and distances over a 4 or 8 KiB dictionary,
// for imploded ZIP entries.
#include "decoders/zip_explode.h"
#include <string.h>
#include "krt_constants.h"

namespace {

constexpr uint32_t kWindow = 32768;
constexpr uint32_t kMaxCodeBits = 16;

enum : int32_t { kOk = 0, kPastEnd = -1, kInputFailed = -2, kOutputRefused = -3 };
// Run's own failures (returned negated by ExplodeEntry).
enum : int32_t { kBadCode = 1, kIncomplete = 2, kNoTableMemory = 3, kBadLengths = 4, kRefused = 3 };

// A decoding table: one level as wide as the longest code, indexed by the next bits.
struct Table {
  uint16_t* symbol;
  uint8_t* length;  // 0 marks an index no code reaches
  uint32_t width;
};

struct Explode {
  ZdContext* ctx;
  const ZipLegacyIo* io;
  uint8_t* window;
  uint32_t wpos;
  const uint8_t* piece;
  uint32_t pieceLeft;
  uint64_t taken;     // compressed bytes taken
  uint32_t overrun;   // zero bytes handed out past the compressed data
  uint64_t consumed;  // bits actually used by the decoder
  uint64_t bits;
  uint32_t bitCount;
  int32_t state;
};

uint32_t GetByte(Explode* e) {
  if (e->pieceLeft == 0) {
    if (e->taken >= e->io->compressedSize) {
      e->state = kPastEnd;
      e->overrun++;
      return 0;
    }
    uint32_t n = e->io->input(e->io->inputData, &e->piece, e->taken, e->io->compressedSize);
    if (n == 0) {
      e->state = kInputFailed;
      e->overrun++;
      return 0;
    }
    e->pieceLeft = n;
  }
  e->pieceLeft--;
  e->taken++;
  return *e->piece++;
}

// Tops the bit buffer up to n bits (n <= 16). 0, or -1 once the look-ahead past the end of
// the data is larger than any code could need.
int32_t Need(Explode* e, uint32_t n) {
  while (e->bitCount < n) {
    e->bits |= static_cast<uint64_t>(GetByte(e)) << e->bitCount;
    e->bitCount += 8;
  }
  return e->overrun > KRT_EXPLODE_LOOKAHEAD_MAX ? -1 : 0;
}

void Drop(Explode* e, uint32_t n) {
  e->bits >>= n;
  e->bitCount -= n;
  e->consumed += n;
}

int32_t GetBits(Explode* e, uint32_t n, uint32_t* out) {
  if (Need(e, n) != 0) return -1;
  *out = static_cast<uint32_t>(e->bits & ((1u << n) - 1));
  Drop(e, n);
  return 0;
}

// The bit lengths of n symbols from their run-length coded list. 0 or kBadLengths.
int32_t ReadLengths(Explode* e, uint8_t* lengths, uint32_t n) {
  uint32_t pairs = GetByte(e) + 1;
  uint32_t k = 0;
  while (pairs-- > 0) {
    uint32_t b = GetByte(e);
    if (e->overrun > KRT_EXPLODE_LOOKAHEAD_MAX) return kBadLengths;
    uint32_t len = (b & 15) + 1, rep = (b >> 4) + 1;
    if (k + rep > n) return kBadLengths;
    while (rep-- > 0) lengths[k++] = static_cast<uint8_t>(len);
  }
  return k == n ? 0 : kBadLengths;
}

void FreeTable(Table* t) {
  ZdFree(t->symbol);
  ZdFree(t->length);
  t->symbol = nullptr;
  t->length = nullptr;
}

// Canonical codes by increasing length, then symbol order, stored bit-reversed for
// least-significant-first reading; lookups complement the stream's bits.
int32_t BuildTable(Explode* e, const uint8_t* lengths, uint32_t n, Table* t) {
  uint32_t count[kMaxCodeBits + 1] = {0};
  uint32_t maxLen = 0;
  for (uint32_t i = 0; i < n; ++i) {
    count[lengths[i]]++;
    if (lengths[i] > maxLen) maxLen = lengths[i];
  }
  int64_t left = 1;
  for (uint32_t len = 1; len <= kMaxCodeBits; ++len) {
    left = left * 2 - count[len];
    if (left < 0) return kBadCode;
  }
  if (left > 0) return kIncomplete;
  t->width = maxLen;
  uint32_t size = 1u << maxLen;
  t->symbol = static_cast<uint16_t*>(ZdAlloc(e->ctx, size * sizeof(uint16_t)));
  t->length = static_cast<uint8_t*>(ZdAllocZero(e->ctx, size));
  if (!t->symbol || !t->length) {
    FreeTable(t);
    return kNoTableMemory;
  }
  uint32_t next[kMaxCodeBits + 1] = {0};
  uint32_t code = 0;
  for (uint32_t len = 1; len <= kMaxCodeBits; ++len) {
    next[len] = code;
    code = (code + count[len]) << 1;
  }
  for (uint32_t s = 0; s < n; ++s) {
    uint32_t len = lengths[s];
    uint32_t c = next[len]++;
    uint32_t rev = 0;
    for (uint32_t b = 0; b < len; ++b) rev |= ((c >> b) & 1u) << (len - 1 - b);
    for (uint32_t idx = rev; idx < size; idx += 1u << len) {
      t->symbol[idx] = static_cast<uint16_t>(s);
      t->length[idx] = static_cast<uint8_t>(len);
    }
  }
  return 0;
}

// The next symbol of t, or -1 (an index no code reaches, or input past its end).
int32_t Decode(Explode* e, const Table* t) {
  if (Need(e, t->width) != 0) return -1;
  uint32_t idx = static_cast<uint32_t>(~e->bits) & ((1u << t->width) - 1);
  uint32_t len = t->length[idx];
  if (len == 0) return -1;
  Drop(e, len);
  return t->symbol[idx];
}

int32_t FlushWindow(Explode* e, uint32_t upTo) {
  if (upTo == 0) return 0;
  return e->io->output(e->io->outputData, e->window, upTo) < 0 ? -1 : 0;
}

int32_t PutByte(Explode* e, uint8_t b) {
  e->window[e->wpos++] = b;
  if (e->wpos == kWindow) {
    e->wpos = 0;
    if (FlushWindow(e, kWindow) != 0) {
      e->state = kOutputRefused;
      return -1;
    }
  }
  return 0;
}

int32_t DecodeLoop(Explode* e, const Table* lit, const Table* len, const Table* dist) {
  const uint32_t lowBits = (e->io->flags & 2) ? 7 : 6;
  const uint32_t lenBase = lit ? 3 : 2;
  int64_t left = e->io->uncompressedSize;
  while (left > 0) {
    uint32_t flag = 0;
    if (GetBits(e, 1, &flag) != 0) return kBadCode;
    if (flag) {
      int32_t b;
      if (lit) {
        b = Decode(e, lit);
      } else {
        uint32_t v = 0;
        b = GetBits(e, 8, &v) == 0 ? static_cast<int32_t>(v) : -1;
      }
      if (b < 0) return kBadCode;
      if (PutByte(e, static_cast<uint8_t>(b)) != 0) return kRefused;
      --left;
      continue;
    }
    uint32_t low = 0;
    if (GetBits(e, lowBits, &low) != 0) return kBadCode;
    int32_t dcode = Decode(e, dist);
    if (dcode < 0) return kBadCode;
    int32_t lcode = Decode(e, len);
    if (lcode < 0) return kBadCode;
    uint32_t length = static_cast<uint32_t>(lcode) + lenBase;
    if (lcode == 63) {
      uint32_t extra = 0;
      if (GetBits(e, 8, &extra) != 0) return kBadCode;
      length += extra;
    }
    uint32_t distance = low + (static_cast<uint32_t>(dcode) << lowBits) + 1;
    // Until the window first wraps, bytes before the first output are the zeros it holds.
    for (uint32_t i = 0; i < length; ++i) {
      uint8_t b = e->window[(e->wpos - distance) & (kWindow - 1)];
      if (PutByte(e, b) != 0) return kRefused;
    }
    left -= length;
  }
  return 0;
}

int32_t Run(Explode* e) {
  uint8_t lengths[256];
  Table lit{}, len{}, dist{};
  const bool hasLit = (e->io->flags & 4) != 0;
  int32_t r = 0;
  if (hasLit) {
    r = ReadLengths(e, lengths, 256);
    if (r == 0) r = BuildTable(e, lengths, 256, &lit);
  }
  if (r == 0) r = ReadLengths(e, lengths, 64);
  if (r == 0) r = BuildTable(e, lengths, 64, &len);
  if (r == 0) r = ReadLengths(e, lengths, 64);
  if (r == 0) r = BuildTable(e, lengths, 64, &dist);
  if (r == 0) r = DecodeLoop(e, hasLit ? &lit : nullptr, &len, &dist);
  if (r == 0 && FlushWindow(e, e->wpos) != 0) {
    e->state = kOutputRefused;
    r = kRefused;
  }
  FreeTable(&lit);
  FreeTable(&len);
  FreeTable(&dist);
  return r;
}

}  // namespace

int32_t ExplodeEntry(ZdContext* ctx, const ZipLegacyIo* io) {
  if (io->uncompressedSize == 0) return 0;
  Explode e{};
  e.ctx = ctx;
  e.io = io;
  e.window = static_cast<uint8_t*>(ZdAllocZero(ctx, kWindow));
  if (!e.window) return -4;
  int32_t r = Run(&e);
  ZdFree(e.window);
  if (r != 0) return e.state == kOutputRefused ? kOutputRefused : -r;
  // Look-ahead past the last byte is no failure when the bits really used fit in the data.
  if (e.state == kPastEnd && e.consumed <= static_cast<uint64_t>(io->compressedSize) * 8) return 0;
  return e.state;
}
