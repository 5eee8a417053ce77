// Call-backs to the client during a request: one framed message out, one framed answer in.
#include "server/server_remote.h"

#include <string.h>

namespace {

// One exchange: the answer's payload (IpcFree) and length, or -1 with ZD_E_CHANNEL.
int32_t Exchange(ServerCallbackLink* link, const WireMessage* m, uint8_t** payload, uint32_t* n) {
  if (WireSend(link->connection, m) != 0 || IpcReceiveMessage(link->ctx, link->connection, payload, n) != 0) {
    ZdSetError(link->ctx, ZD_E_CHANNEL);
    return -1;
  }
  return 0;
}

// The stream's transport: the remote source builds the call-back, the answer comes back raw.
int32_t Call(void* self, const void* message, uint32_t length, void* answer, uint32_t capacity) {
  auto* link = static_cast<ServerCallbackLink*>(self);
  WireMessage m;
  m.headLength = 0;
  m.tailCount = 1;
  m.tails[0] = WireTail{message, length, {0, 0, 0, 0}, 0};
  uint8_t* payload = nullptr;
  uint32_t n = 0;
  if (Exchange(link, &m, &payload, &n) != 0) return -1;
  const uint32_t kept = n < capacity ? n : capacity;
  if (kept) memcpy(answer, payload, kept);
  IpcFree(link->connection, payload);
  return (int32_t)kept;
}

}  // namespace

void ServerCallbackTransport(ServerCallbackLink* link, RemoteTransport* out) {
  out->self = link;
  out->Call = Call;
}

int32_t ServerCallbackAsk(ServerCallbackLink* link, const WireMessage* callback, int32_t* answer) {
  uint8_t* payload = nullptr;
  uint32_t n = 0;
  if (Exchange(link, callback, &payload, &n) != 0) return -1;
  WireAnswer a;
  const int rc = WireDecodeAnswer(payload, n, &a);
  IpcFree(link->connection, payload);
  if (rc != 0) {
    ZdSetError(link->ctx, ZD_E_CHANNEL);
    return -1;
  }
  *answer = a.first;
  return 0;
}
