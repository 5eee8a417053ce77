// The raw client exchange: hello, one request, its reply.
#include "channel/wire_client.h"

#include <stdlib.h>
#include <string.h>

#include "channel/wire_codec.h"

int WireRequestOn(ShmConnection* c, const void* request, uint32_t length, uint8_t** reply, uint32_t* replyLength) {
  *reply = nullptr;
  *replyLength = 0;
  // A hello goes out before each request, on a kept connection too, and a null c fails here before
  // anything is written.
  if (!c || WireSendHello(c) != 0) return -1;
  const IpcPiece piece{request, length};
  // An empty request passes no piece at all, so request may be null when length is 0.
  if (IpcSendMessage(nullptr, c, &piece, length ? 1u : 0u) != 0) return -1;
  return IpcReceiveMessage(nullptr, c, reply, replyLength);
}

int WireRequestOnce(const void* request, uint32_t length, uint32_t waitMs, uint8_t** reply, uint32_t* replyLength) {
  *reply = nullptr;
  *replyLength = 0;
  ShmChannelConfig* config = ShmChannelConfigNew(nullptr);
  if (!config) return -1;
  config->link.clientWaitMs = waitMs;
  config->link.claimWaitMs = waitMs;
  ShmClient* client = ShmClientOpen(config);
  ShmConnection* c = client ? ShmClientFirstConnect(client) : nullptr;
  int rc = -1;
  uint8_t* payload = nullptr;
  uint32_t n = 0;
  if (c && WireRequestOn(c, request, length, &payload, &n) == 0) {
    // A copy the caller frees without the connection.
    *reply = static_cast<uint8_t*>(malloc((size_t)n + 1u));
    if (*reply) {
      // The extra byte is the 0 the receiver appends after the payload, so a text at the end of
      // the copy still ends; replyLength does not count it.
      memcpy(*reply, payload, (size_t)n + 1u);
      *replyLength = n;
      rc = 0;
    }
    // The payload goes back while c is still open; then connection, client and config are
    // released, each before what it was opened from.
    IpcFree(c, payload);
  }
  if (c) ShmClose(c);
  ShmClientClose(client);
  ShmChannelConfigFree(config);
  return rc;
}

int WireChannelExists(void) {
  ShmChannelConfig* config = ShmChannelConfigNew(nullptr);
  ShmClient* client = config ? ShmClientOpen(config) : nullptr;
  const int ok = client != nullptr;
  ShmClientClose(client);
  ShmChannelConfigFree(config);
  return ok;
}
