// Call-backs to the client during a request: one framed message out, one framed answer in.
#include "server/server_remote.h"

#include <string.h>

namespace {

int32_t Call(void* self, const void* message, uint32_t length, void* answer, uint32_t capacity) {
  auto* link = static_cast<ServerCallbackLink*>(self);
  uint8_t* payload = nullptr;
  uint32_t n = 0;
  if (IpcTransactOne(link->ctx, link->connection, message, length, nullptr, -1, &n, &payload) != 0) {
    ZdSetError(link->ctx, ZD_E_CHANNEL);
    return -1;
  }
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
