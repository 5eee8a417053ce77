// The call-back transport of a request: server-to-client messages on the open connection.
#pragma once
#include "channel/channel.h"
#include "base/engine_stream.h"

struct ServerCallbackLink {
  ZdContext* ctx;
  ShmConnection* connection;
};

// A transport whose self is link (kept by the caller for the whole request).
void ServerCallbackTransport(ServerCallbackLink* link, RemoteTransport* out);
