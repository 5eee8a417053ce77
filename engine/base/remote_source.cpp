// The server side of the client-held object of request 1: call-backs 101 (set size), 102
// (write) and 103 (read) over the request's transport.
#include "base/engine_stream.h"

#include <string.h>

#include "base/engine_limits.h"
#include "support/byte_order.h"

namespace {

// Turns size, read and write calls on an object held by the peer into request and answer exchanges
// over one scratch buffer. An operation stores little-endian words there, Exchange sends them and
// receives the answer over the same bytes, and the first word of the answer is the result. Long
// transfers are cut into pieces at rising offsets and stop at the first short one.
// RemoteClientInit must succeed before the table filled by RemoteClientSource is used, and the
// client must outlive that table. As request and answer share the buffer, a client can carry one
// operation at a time.
const uint32_t kScratchBytes = 12 + KRT_REMOTE_READ_MAX;

RemoteClient* Client(void* user) { return static_cast<RemoteClient*>(user); }

// One exchange; the answer's length, or -1 with the error set.
int32_t Exchange(RemoteClient* c, uint32_t length, uint32_t capacity) {
  // The answer lands on top of the request, so callers keep in locals whatever they still need
  // from it.
  int32_t got = c->transport.Call(c->transport.self, c->scratch, length, c->scratch, capacity);
  if (got < 0) {
    ZdSetError(c->ctx, ZD_E_CHANNEL);
    return -1;
  }
  // The read path depends on this minimum: it subtracts 8 from the length to get the data bytes.
  if (got < 8) {
    ZdSetError(c->ctx, ZD_E_REMOTE_IO);
    return -1;
  }
  return got;
}

int32_t Fail(RemoteClient* c) {
  ZdSetError(c->ctx, ZD_E_REMOTE_IO);
  return -1;
}

}  // namespace

int32_t RemoteClientInit(RemoteClient* client, ZdContext* ctx, const RemoteTransport* transport, int64_t size) {
  client->ctx = ctx;
  // The struct is copied, but what its self pointer refers to must live as long as the client.
  client->transport = *transport;
  client->size = size;
  client->scratch = static_cast<uint8_t*>(ZdAlloc(ctx, kScratchBytes));
  return client->scratch ? 0 : -1;
}

void RemoteClientFree(RemoteClient* client) {
  ZdFree(client->scratch);
  client->scratch = nullptr;
}

void RemoteClientSource(RemoteClient* client, int32_t scanType, int32_t contentType, RemoteSource* out) {
  out->scanType = scanType;
  out->contentType = contentType;
  out->user = client;
  out->GetSize = RemoteSourceGetSize;
  out->SetSize = RemoteSourceSetSize;
  out->Read = RemoteSourceRead;
  out->Write = RemoteSourceWrite;
  out->Flush = RemoteSourceFlush;
}

int64_t RemoteSourceGetSize(void* user) { return Client(user)->size; }

int32_t RemoteSourceSetSize(void* user, int64_t size) {
  RemoteClient* c = Client(user);
  // The message carries the size as a signed 32-bit word, so a larger one is refused before
  // anything is sent.
  if (size < 0 || size > 0x7FFFFFFF) return Fail(c);
  StoreLeI32(c->scratch, 101);
  StoreLeI32(c->scratch + 4, static_cast<int32_t>(size));
  if (Exchange(c, 8, 8) < 0) return -1;
  if (LoadLeI32(c->scratch) != 0) return Fail(c);
  // The cached size moves only after the peer answered 0; a refusal leaves GetSize with the old
  // value.
  c->size = size;
  return 0;
}

int32_t RemoteSourceRead(void* user, int64_t offset, void* buffer, int32_t length) {
  RemoteClient* c = Client(user);
  // Keeps each piece's offset within the signed 32-bit word sent: offset 0x7FFFFFF0 passes with
  // length 15 and is refused with 16.
  if (offset < 0 || length < 0 || offset + length > 0x7FFFFFFF) return Fail(c);
  uint8_t* out = static_cast<uint8_t*>(buffer);
  int32_t total = 0;
  while (total < length) {
    int32_t k = length - total;
    if (k > static_cast<int32_t>(KRT_REMOTE_READ_MAX)) k = KRT_REMOTE_READ_MAX;
    StoreLeI32(c->scratch, 103);
    StoreLeI32(c->scratch + 4, static_cast<int32_t>(offset + total));
    StoreLeI32(c->scratch + 8, k);
    int32_t got = Exchange(c, 12, 8 + static_cast<uint32_t>(k));
    // Bytes copied by earlier pieces are still reported; -1 is left for a failure on the first
    // piece.
    if (got < 0) return total > 0 ? total : -1;
    int32_t r = LoadLeI32(c->scratch);
    if (r < 0) return total > 0 ? total : Fail(c);  // every negative answer is a refusal
    if (r > k) r = k;
    // With k = 100, a claimed 100 and an answer of 58 bytes, 50 are copied and the loop ends as on
    // a short read.
    if (r > got - 8) r = got - 8;  // only the bytes the answer really carries
    memcpy(out + total, c->scratch + 8, static_cast<size_t>(r));
    total += r;
    if (r < k) break;
  }
  return total;
}

int32_t RemoteSourceWrite(void* user, int64_t offset, const void* bytes, int32_t length) {
  RemoteClient* c = Client(user);
  if (offset < 0 || length < 0 || offset + length > 0x7FFFFFFF) return Fail(c);
  const uint8_t* in = static_cast<const uint8_t*>(bytes);
  int32_t total = 0;
  while (total < length) {
    int32_t k = length - total;
    if (k > static_cast<int32_t>(KRT_REMOTE_READ_MAX)) k = KRT_REMOTE_READ_MAX;
    StoreLeI32(c->scratch, 102);
    StoreLeI32(c->scratch + 4, static_cast<int32_t>(offset + total));
    StoreLeI32(c->scratch + 8, k);
    // The data follows three words, which is why the scratch buffer has 12 bytes beyond the
    // largest piece.
    memcpy(c->scratch + 12, in + total, static_cast<size_t>(k));
    if (Exchange(c, 12 + static_cast<uint32_t>(k), 8) < 0) return total > 0 ? total : -1;
    int32_t r = LoadLeI32(c->scratch);
    if (r < 0) return total > 0 ? total : Fail(c);
    if (r > k) r = k;  // an answer above what was sent counts as all of it
    total += r;
    if (r < k) break;
  }
  return total;
}

// Writes are sent at once and nothing is held back, so there is nothing to flush.
int32_t RemoteSourceFlush(void*) { return 0; }

// Uses stack buffers and has no context, so a failure is told only by -1 and leaves *answer
// untouched.
int32_t RemoteTransportAsk(const RemoteTransport* transport, const int32_t* words, uint32_t count, int32_t* answer) {
  uint8_t message[64];
  uint8_t reply[8];
  // The message buffer holds 16 words.
  if (count == 0 || count > sizeof(message) / 4) return -1;
  for (uint32_t i = 0; i < count; i++) StoreLeI32(message + 4 * i, words[i]);
  int32_t got = transport->Call(transport->self, message, 4 * count, reply, sizeof(reply));
  if (got < 8) return -1;
  *answer = LoadLeI32(reply);
  return 0;
}
