// kvorn's server thread: set-up, the request loop and tear-down.
#include "server/server_main.h"

#include <stdlib.h>

#include "qnzplat/kernel.h"
#include "server/request_handlers.h"
#include "server/server_engine.h"
#include "server/server_limits.h"

namespace {

// The server's wait for a client, shortened for tests through the process environment.
uint32_t ClientWaitMs() {
  const char* text = getenv(KRT_CLIENT_TIMEOUT_ENV);
  if (!text || !*text) return KRT_CLIENT_TIMEOUT_MS;
  char* end = nullptr;
  const unsigned long v = strtoul(text, &end, 10);
  if (*end || v < KRT_CLIENT_TIMEOUT_MIN_MS || v > KRT_CLIENT_TIMEOUT_MAX_MS) return KRT_CLIENT_TIMEOUT_MS;
  return (uint32_t)v;
}

}  // namespace

int32_t EngineServerThreadStart(EngineServerThread* t) {
  t->running = 0;
  t->handle = CreateThread(nullptr, 0, EngineServerThreadProc, t, 0, &t->id);
  return t->handle ? 0 : -1;
}

DWORD EngineServerThreadProc(LPVOID param) {
  auto* t = static_cast<EngineServerThread*>(param);
  InterlockedExchange(&t->running, 1);
  EngineServerMain();
  InterlockedExchange(&t->running, 0);
  return 0;
}

void EngineServerThreadStop(EngineServerThread*) {
  // Nothing to do: a running server thread is never cut off (it may hold the channel's
  // lock or the engine's locks); the stop path ends the whole process instead.
}

int32_t EngineServerServeOne(EngineServer* s, ShmConnection* c) {
  uint8_t* payload = nullptr;
  uint32_t length = 0;
  if (IpcReceiveMessage(s->ctx, c, &payload, &length) != 0) return KRT_NOT_HANDLED;
  const int32_t rc = DispatchRequest(s, c, payload, length);
  IpcFree(c, payload);
  return rc;
}

int32_t EngineServerLoop(EngineServer* s) {
  for (;;) {
    ShmConnection* c = ShmServerAcceptClient(s->channel);
    if (!c) {
      // No connection (no memory for it, or a client that never sent its hello): the
      // clients still hold the channel, so keep serving rather than end.
      Sleep(KRT_ACCEPT_RETRY_MS);
      continue;
    }
    const int32_t rc = EngineServerServeOne(s, c);
    ShmClose(c);
    if (rc == KRT_STOP || rc == KRT_STOP_REPLIED) return 0;
  }
}

int32_t EngineServerMain(void) {
  EngineServer s{};
  s.ctx = ZdInit();
  if (!s.ctx) return -1;
  s.channel = ShmServerOpen(s.ctx);
  if (!s.channel) {
    ZdTerm(s.ctx);
    return -1;
  }
  const uint32_t waitMs = ClientWaitMs();
  s.channel->link.serverWaitMs = waitMs;
  s.channel->end->link.serverWaitMs = waitMs;
  s.engine = ServerEngineCreate(s.ctx);
  if (!s.engine) {
    ShmServerClose(s.channel);
    ZdTerm(s.ctx);
    return -1;
  }
  EngineServerLoop(&s);
  ServerEngineDestroy(s.engine);
  ShmServerClose(s.channel);
  ZdTerm(s.ctx);
  return 0;
}
