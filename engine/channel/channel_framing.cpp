// Message framing over the channel: [u32 length][payload], bounded by IPC_MESSAGE_MAX.
#include <string.h>

#include "channel/channel.h"

// Packs the pieces of a message behind a 4-byte little-endian length for sending, and reads such a
// frame back into a newly allocated payload. A request runs from IpcTransactOne through
// IpcTransact to IpcSendMessage and then IpcReceiveMessage, so the sender turns to the reply only
// after its whole frame has gone out. Heap buffers come from the connection's own call-backs, so a
// payload handed to a caller must go back through IpcFree while that connection still exists.
int IpcSendMessage(struct ZdContext*, ShmConnection* c, const IpcPiece* pieces, uint32_t count) {
  if (!c || (count > 0 && !pieces)) return -1;
  uint64_t total = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (pieces[i].length > 0 && !pieces[i].data) return -1;
    total += pieces[i].length;
    // The 64-bit sum is checked after each piece, so it cannot wrap before the limit stops it.
    if (total > IPC_MESSAGE_MAX) return -1;
  }
  const uint32_t frame = (uint32_t)total + 4u;
  auto* buffer = static_cast<uint8_t*>(c->link.ops.allocate(c->link.user, frame));
  if (!buffer) return -1;
  IpcPutU32(buffer, (uint32_t)total);
  uint32_t at = 4;
  for (uint32_t i = 0; i < count; ++i) {
    if (pieces[i].length) memcpy(buffer + at, pieces[i].data, pieces[i].length);
    at += pieces[i].length;
  }
  const uint32_t sent = ShmWriteAll(c, buffer, frame);
  c->link.ops.release(c->link.user, buffer);
  return sent == frame ? 0 : -1;
}

int IpcReceiveMessage(struct ZdContext*, ShmConnection* c, uint8_t** payload, uint32_t* length) {
  if (!c || !payload || !length) return -1;
  *payload = nullptr;
  *length = 0;
  // The head and a short payload usually come in one read.
  uint8_t first[IPC_FIRST_READ_BYTES];
  const int32_t got = ShmReadFrameStart(c, first, sizeof first);
  if (got <= 0) return -1;
  uint32_t have = (uint32_t)got;
  // A first read of 1 to 3 bytes leaves the length incomplete: with 2 bytes in hand, 2 more are
  // fetched and early becomes 0.
  if (have < 4 && ShmReadAll(c, first + have, 4 - have) != 4 - have) return -1;
  if (have < 4) have = 4;
  const uint32_t n = IpcGetU32(first);
  if (n > IPC_MESSAGE_MAX) return -1;  // a peer-chosen length never sizes an allocation unchecked
  const uint32_t early = have - 4;  // at most n: the read stops at the frame's end
  auto* buffer = static_cast<uint8_t*>(c->link.ops.allocate(c->link.user, (size_t)n + 1u));
  if (!buffer) return -1;
  if (early) memcpy(buffer, first + 4, early);
  // For n = 600 and a first read of 512 bytes, early is 508 and the other 92 bytes are read
  // straight into the payload.
  if (n > early && ShmReadAll(c, buffer + early, n - early) != n - early) {
    c->link.ops.release(c->link.user, buffer);
    return -1;
  }
  buffer[n] = 0;  // a text that runs to the end of the payload is terminated
  *payload = buffer;
  *length = n;
  return 0;
}

int IpcTransact(struct ZdContext* ctx, ShmConnection* c, const IpcPiece* pieces, uint32_t count, void* head,
                int32_t headLength, uint32_t* length, uint8_t** payload) {
  if (payload) *payload = nullptr;
  if (count > 0 && IpcSendMessage(ctx, c, pieces, count) != 0) return -1;
  uint8_t* data = nullptr;
  uint32_t n = 0;
  if (IpcReceiveMessage(ctx, c, &data, &n) != 0) return -1;
  if (headLength >= 0) {
    // The reply is already consumed here, so a short one is freed and *length stays unset.
    if (n < (uint32_t)headLength || (headLength > 0 && !head)) {
      IpcFree(c, data);
      return -1;
    }
    if (headLength > 0) memcpy(head, data, (uint32_t)headLength);
  }
  if (length) *length = n;
  if (payload)
    *payload = data;
  else
    IpcFree(c, data);
  return 0;
}

int IpcTransactOne(struct ZdContext* ctx, ShmConnection* c, const void* data, uint32_t dataLength, void* head,
                   int32_t headLength, uint32_t* length, uint8_t** payload) {
  const IpcPiece piece{data, dataLength};
  // Null data sends nothing and only receives, while non-null data of length 0 still sends an
  // empty frame.
  return IpcTransact(ctx, c, &piece, data ? 1u : 0u, head, headLength, length, payload);
}

void IpcFree(ShmConnection* c, uint8_t* payload) {
  if (c && payload) c->link.ops.release(c->link.user, payload);
}
