// Fuzz target: a chunk header written by some other process (any eleven words), then a
// run of reads, writes and disconnects by both sides over in-process channel objects with
// zero-length waits. Every operation must fail or move bytes within the buffers.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "fake_channel.h"
#include "channel/channel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < SHM_HEADER_SIZE) return 0;
  FakeChannelWorld* world = FakeChannelWorldNew();
  ShmChannelConfig serverConfig, clientConfig;
  FakeChannelConfig(world, &serverConfig, 0, 0);
  FakeChannelConfig(world, &clientConfig, 0, 0);
  ShmServer* server = ShmServerCreate(&serverConfig);
  ShmClient* client = ShmClientOpen(&clientConfig);
  if (!server || !client) abort();
  ShmConnection* cc = ShmClientFirstConnect(client);
  ShmConnection* sc = cc ? ShmAccept(server) : nullptr;
  if (!sc) abort();
  memcpy(server->chunk, data, SHM_HEADER_SIZE);
  static uint8_t scratch[2 * SHM_CHUNK_SIZE];
  for (size_t i = SHM_HEADER_SIZE; i + 1 < size; i += 2) {
    const uint32_t n = 1u + (uint32_t)data[i + 1] * 37u;  // up to ~9.4 KiB, past one buffer
    switch (data[i] % 6) {
      case 0: ShmRead(sc, scratch, n); break;
      case 1: ShmWrite(sc, scratch, n); break;
      case 2: ShmRead(cc, scratch, n); break;
      case 3: ShmWrite(cc, scratch, n); break;
      case 4: ShmDisconnect(data[i + 1] & 1 ? sc : cc); break;
      case 5: memcpy(server->chunk + 4 * (data[i + 1] % 11), data + i, 2); break;  // the other process again
    }
  }
  ShmClose(sc);
  ShmClose(cc);
  ShmClientClose(client);
  ShmServerDestroy(server);
  FakeChannelWorldFree(world);
  return 0;
}
