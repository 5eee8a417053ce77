// kvorn's server thread: the engine server record, set-up and tear-down, the request loop.
#pragma once
#include <stdint.h>

#include "qnzplat/types.h"
#include "channel/channel.h"
#include "base/zd_context.h"

struct ServerEngine;

// What every request handler receives; built on the server thread's stack.
struct EngineServer {
  ZdContext* ctx;
  ShmChannelConfig* channel;
  ServerEngine* engine;
  void* scanner;  // the scan driver, once it exists
};

// Owned by the main thread.
struct EngineServerThread {
  volatile LONG running;  // 1 while the thread procedure runs
  HANDLE handle;
  DWORD id;
};

int32_t EngineServerThreadStart(EngineServerThread* thread);
DWORD EngineServerThreadProc(LPVOID thread);
// The server thread is never terminated by force: kvorn's stop path ends the process.
void EngineServerThreadStop(EngineServerThread* thread);

// Set-up, loop, tear-down: -1 when set-up fails (another kvorn serves, or a client still
// holds an earlier kvorn's channel), else 0.
int32_t EngineServerMain(void);
// Serves one connection and one request at a time until a stop request; returns 0.
int32_t EngineServerLoop(EngineServer* server);
// Receives one framed request on an accepted connection and runs its handler; answers the
// handler result, or -3 when no request could be received (nothing was answered).
int32_t EngineServerServeOne(EngineServer* server, ShmConnection* connection);
