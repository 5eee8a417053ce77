// The call-back transport of a request: server-to-client messages on the open connection.
#pragma once
#include "channel/channel.h"
#include "channel/wire_codec.h"
#include "base/engine_stream.h"

struct ServerCallbackLink {
  ZdContext* ctx;
  ShmConnection* connection;
};

// A transport whose self is link (kept by the caller for the whole request).
void ServerCallbackTransport(ServerCallbackLink* link, RemoteTransport* out);
// Sends a call-back and reads the first word of its answer (104, 105): 0, or -1 with
// ZD_E_CHANNEL when the exchange failed or the answer is shorter than two words.
int32_t ServerCallbackAsk(ServerCallbackLink* link, const WireMessage* callback, int32_t* answer);
