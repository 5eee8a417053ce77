// Creating and ending the engine context (with the socket layer it needs for downloads).
#include <stdlib.h>

#include "qnzplat/sockets.h"
#include "base/zd_context.h"

ZdContext* ZdInit(void) {
  WSADATA data;
  WSAStartup(MAKEWORD(2, 0), &data);
  ZdContext* ctx = static_cast<ZdContext*>(malloc(sizeof(ZdContext)));
  if (!ctx) {
    WSACleanup();
    return nullptr;
  }
  ctx->error = 0;
  return ctx;
}

void ZdTerm(ZdContext* ctx) {
  if (!ctx) return;
  WSACleanup();
  free(ctx);
}
