// ChunkBuffer: a growable byte buffer of chunks that never moves data, on the heap or in
// paging-memory blocks.
#include <string.h>

#include "base/engine_limits.h"
#include "base/engine_stream.h"
#include "base/paging_memory.h"

namespace {

// The chunk's bytes; a paged chunk is locked until Unpin.
uint8_t* Pin(ChunkBuffer* b, ChunkBufferChunk* c) {
  // Heap bytes have a fixed address, so only a paged chunk takes a lock and can fail here. Each
  // successful Pin needs its Unpin once the copy is done.
  if (!c->block) return c->data;
  uint8_t* p = static_cast<uint8_t*>(PgmBlockLock(c->block));
  if (!p) ZdSetError(b->ctx, ZD_E_PAGING);
  return p;
}

void Unpin(ChunkBufferChunk* c) {
  if (c->block) PgmBlockUnlock(c->block);
}

// Does not touch the list: the caller unlinks the chunk or discards the whole ring. A heap chunk's
// bytes share the header's allocation, so the single ZdFree releases both.
void FreeChunk(ChunkBufferChunk* c) {
  if (c->block) PgmBlockFree(c->block);
  ZdFree(c);
}

// Answers a chunk in no list; next and prev stay unset until Append links it.
ChunkBufferChunk* NewChunk(ChunkBuffer* b, uint32_t capacity) {
  ChunkBufferChunk* c;
  if (b->pgm) {
    c = static_cast<ChunkBufferChunk*>(ZdAlloc(b->ctx, sizeof(ChunkBufferChunk)));
    if (!c) return nullptr;
    c->block = PgmBlockAlloc(b->pgm, capacity);
    if (!c->block) {
      ZdFree(c);
      ZdSetError(b->ctx, ZD_E_PAGING);
      return nullptr;
    }
    c->data = nullptr;
  } else {
    c = static_cast<ChunkBufferChunk*>(ZdAlloc(b->ctx, sizeof(ChunkBufferChunk) + capacity));
    if (!c) return nullptr;
    c->block = nullptr;
    c->data = reinterpret_cast<uint8_t*>(c + 1);
  }
  c->used = 0;
  c->capacity = capacity;
  return c;
}

// The list is a ring, so first->prev is the last chunk and no tail pointer is kept. A lone chunk
// points to itself both ways.
void Append(ChunkBuffer* b, ChunkBufferChunk* c) {
  if (!b->first) {
    c->next = c->prev = c;
    b->first = c;
    return;
  }
  ChunkBufferChunk* last = b->first->prev;
  c->prev = last;
  c->next = b->first;
  last->next = c;
  b->first->prev = c;
}

}  // namespace

// The zeroed record is a valid empty buffer: with current null, Read answers 0 until the first
// Write. The paging memory is only referenced, and Free leaves it alone.
ChunkBuffer* ChunkBuffer::Create(ZdContext* ctx, Pgm* pgm) {
  ChunkBuffer* b = static_cast<ChunkBuffer*>(ZdAllocZero(ctx, sizeof(ChunkBuffer)));
  if (!b) return nullptr;
  b->ctx = ctx;
  b->pgm = pgm;
  b->chunkSize = pgm ? PgmPageSize(pgm) : KRT_CHUNK_DEFAULT;
  return b;
}

void ChunkBuffer::Free(ChunkBuffer* b) {
  if (!b) return;
  if (b->first) {
    ChunkBufferChunk* c = b->first;
    do {
      // The link must be read before the chunk that holds it is freed.
      ChunkBufferChunk* next = c->next;
      FreeChunk(c);
      c = next;
    } while (c != b->first);
  }
  ZdFree(b);
}

// Copies across chunk borders. With 512 and 100 bytes used and position 500, reading 50 takes 12
// bytes from the first chunk and 38 from the second.
int32_t ChunkBuffer::Read(ChunkBuffer* b, void* out, int32_t n) {
  if (!b->current || n <= 0) return 0;
  uint8_t* dst = static_cast<uint8_t*>(out);
  int32_t done = 0;
  while (done < n) {
    ChunkBufferChunk* c = b->current;
    uint32_t avail = c->used > b->offset ? c->used - b->offset : 0;
    if (avail == 0) {
      // At the end of the data the cursor stays on the last chunk, where a later Write can go on
      // filling it.
      if (c->next == b->first) break;
      b->current = c->next;
      b->offset = 0;
      continue;
    }
    uint32_t take = avail < static_cast<uint32_t>(n - done) ? avail : static_cast<uint32_t>(n - done);
    uint8_t* src = Pin(b, c);
    // Bytes already copied have moved the position, so they are reported as a short read; -1 means
    // nothing was delivered.
    if (!src) return done > 0 ? done : -1;
    memcpy(dst + done, src + b->offset, take);
    Unpin(c);
    b->offset += take;
    b->position += take;
    done += static_cast<int32_t>(take);
  }
  return done;
}

int32_t ChunkBuffer::Write(ChunkBuffer* b, const void* bytes, int32_t n) {
  if (n <= 0) return 0;
  const uint8_t* src = static_cast<const uint8_t*>(bytes);
  uint32_t rest = static_cast<uint32_t>(n);
  // Overwrite forward through the chunks already there.
  while (b->current && rest > 0) {
    ChunkBufferChunk* c = b->current;
    uint32_t space = c->capacity - b->offset;
    if (space == 0) {
      // The last chunk is full; what remains needs a new one. Chunks before the last are therefore
      // filled to capacity.
      if (c->next == b->first) break;
      b->current = c->next;
      b->offset = 0;
      continue;
    }
    uint32_t put = space < rest ? space : rest;
    uint8_t* dst = Pin(b, c);
    if (!dst) return -1;
    memcpy(dst + b->offset, src, put);
    Unpin(c);
    src += put;
    rest -= put;
    b->offset += put;
    b->position += put;
    // Overwriting inside the used part must not shorten it.
    if (b->offset > c->used) c->used = b->offset;
  }
  if (rest > 0) {
    // The rest goes into one new chunk at the end.
    ChunkBufferChunk* c = NewChunk(b, rest > b->chunkSize ? rest : b->chunkSize);
    if (!c) return -1;
    uint8_t* dst = Pin(b, c);
    if (!dst) {
      FreeChunk(c);
      return -1;
    }
    memcpy(dst, src, rest);
    Unpin(c);
    c->used = rest;
    // Linked only after the copy succeeded, so a failed lock never leaves an unfilled chunk in the
    // ring.
    Append(b, c);
    b->current = c;
    b->offset = rest;
    b->position += rest;
  }
  if (b->position > b->size) b->size = b->position;
  return n;
}

// Slicing bounds the size of new chunks to the larger of slice and chunkSize. With 512-byte
// chunks, 1000 bytes in slices of 400 fill two chunks with 512 and 488 bytes, where a single Write
// would make one chunk of 1000. Pieces written before a failure stay in the buffer.
int32_t ChunkBuffer::WriteSliced(ChunkBuffer* b, const void* bytes, int32_t n, int32_t slice) {
  if (n <= 0) return 0;
  if (slice <= 0) return -1;
  const uint8_t* src = static_cast<const uint8_t*>(bytes);
  int32_t done = 0;
  while (done < n) {
    int32_t piece = n - done < slice ? n - done : slice;
    if (Write(b, src + done, piece) != piece) return -1;
    done += piece;
  }
  return done;
}

int64_t ChunkBuffer::Seek(ChunkBuffer* b, int64_t offset, int32_t origin) {
  int64_t target;
  switch (origin) {
    case ZD_SEEK_SET: target = offset; break;
    case ZD_SEEK_CUR: target = b->position + offset; break;
    case ZD_SEEK_END: target = b->size + offset; break;
    default:
      ZdSetError(b->ctx, ZD_E_MEM_ORIGIN);
      return -1;
  }
  if (target == b->position) return target;
  // Without chunks there is nothing to walk, and 0 is the only valid position.
  if (!b->first) {
    if (target == 0) return 0;
    ZdSetError(b->ctx, ZD_E_MEM_RANGE);
    return -1;
  }
  if (target < 0 || target > b->size) {
    ZdSetError(b->ctx, ZD_E_MEM_RANGE);
    return -1;
  }
  int64_t start = 0;
  ChunkBufferChunk* c = b->first;
  for (;;) {
    int64_t end = start + c->used;
    // A target on a border belongs to the next chunk at offset 0, except at the end of the data,
    // where the cursor stays behind the last byte. With chunks of 512, 512 and 100, target 512
    // gives the second chunk at offset 0 and 1124 the third at offset 100.
    if (end > target || end == b->size || c->next == b->first) break;
    start = end;
    c = c->next;
  }
  b->current = c;
  b->offset = static_cast<uint32_t>(target - start);
  b->position = target;
  return target;
}

int64_t ChunkBuffer::Size(const ChunkBuffer* b) { return b->size; }

int32_t ChunkBuffer::SetSize(ChunkBuffer* b, int64_t size) {
  if (!b->first) {
    if (size == 0) return 0;
    ZdSetError(b->ctx, ZD_E_MEM_EMPTY);
    return -1;
  }
  // Seek does the range check, which is why growing fails, and finds the chunk to cut. The
  // position is left at the new end.
  if (Seek(b, size, ZD_SEEK_SET) < 0) return -1;
  if (!b->current) {  // position was already 0 with no chunk visited yet
    b->current = b->first;
    b->offset = 0;
  }
  ChunkBufferChunk* c = b->current;
  // The chunk holding the cut is kept even when nothing in it remains used, so after a cut to 0
  // the buffer still has its first chunk.
  c->used = b->offset;
  ChunkBufferChunk* later = c->next;
  while (later != b->first) {
    ChunkBufferChunk* next = later->next;
    FreeChunk(later);
    later = next;
  }
  // Closes the ring again after the chunks behind the cut are gone.
  c->next = b->first;
  b->first->prev = c;
  b->size = size;
  return 0;
}

uint32_t ChunkBuffer::ChunkCount(const ChunkBuffer* b) {
  if (!b->first) return 0;
  uint32_t n = 0;
  const ChunkBufferChunk* c = b->first;
  do {
    n++;
    c = c->next;
  } while (c != b->first);
  return n;
}
