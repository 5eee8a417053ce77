// Fuzz target: bytes a client sends after its hello (framed request, then call-back
// answers) fed to kvorn's request loop in-process, over in-process channel objects with
// zero-length waits, and the real engine base on a scratch device.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "fake_channel.h"
#include "qnzplat/device.h"
#include "qnzplat/devtool.h"
#include "qnzplat/files.h"
#include "channel/channel.h"
#include "channel/protocol.h"
#include "server/server_engine.h"
#include "server/server_main.h"

namespace {

FakeChannelWorld* g_world;
ShmChannelConfig g_serverConfig;
ShmChannelConfig g_clientConfig;
ShmClient* g_client;
EngineServer g_server;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char dir[512];
  if (PlatDeviceCreateTemp("request-fuzz", nullptr, dir, sizeof dir) != 0 || PlatAttachDevice(dir) != 0) abort();
  CreateDirectoryW(u"\\krt.fs", nullptr);
  g_world = FakeChannelWorldNew();
  // Nothing waits: the client's bytes are all in the buffer before the server runs, and a
  // reply that overflows the buffer fails instead of blocking.
  FakeChannelConfig(g_world, &g_serverConfig, 0, 0);
  FakeChannelConfig(g_world, &g_clientConfig, 0, 0);
  if (!ShmServerCreate(&g_serverConfig)) abort();
  g_client = ShmClientOpen(&g_clientConfig);
  g_server.ctx = ZdInit();
  g_server.channel = &g_serverConfig;
  g_server.engine = g_server.ctx ? ServerEngineCreate(g_server.ctx) : nullptr;
  if (!g_client || !g_server.engine) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const size_t room = SHM_BUFFER_CAPACITY - KRT_SESSION_HELLO_SIZE;
  if (size > room) size = room;
  ShmConnection* client = ShmClientFirstConnect(g_client);
  if (!client) abort();
  ShmWriteAll(client, KRT_SESSION_HELLO, KRT_SESSION_HELLO_SIZE);
  if (size) ShmWriteAll(client, data, (uint32_t)size);
  ShmConnection* c = ShmServerAcceptClient(&g_serverConfig);
  if (c) {
    EngineServerServeOne(&g_server, c);
    ShmClose(c);
  }
  uint8_t drain[SHM_BUFFER_CAPACITY];
  while (ShmRead(client, drain, sizeof drain) > 0) {
  }
  ShmClose(client);
  return 0;
}
