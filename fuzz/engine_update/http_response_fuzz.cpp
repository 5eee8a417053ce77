// Fuzzes the HTTP client's response reading (status line, headers, bodies by length, to the
// close and chunked) over one end of a socket pair whose other end holds the input.
#include <stddef.h>
#include <stdint.h>
#include <sys/socket.h>
#include <unistd.h>

#include "update/vhttp.h"

static int32_t Sink(void* user, const void*, int32_t n) {
  *static_cast<size_t*>(user) += (size_t)n;
  return n;
}
static const HttpOps kOps = {Sink, nullptr, nullptr};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return 0;  // fits the socket pair's buffer, so the write cannot block
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return 0;
  int big = 256 * 1024;
  setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(pair[0], data + done, size - done);
    if (n <= 0) break;
    done += (size_t)n;
  }
  shutdown(pair[0], SHUT_WR);
  ZdContext ctx{0};
  VhttpClient client;
  VhttpInit(&ctx, &client);
  client.idleTimeoutMs = 1000;
  size_t received = 0;
  VhttpReadResponseOn(&client, pair[1], &kOps, &received);
  VhttpCleanup(&client);
  close(pair[0]);
  close(pair[1]);
  return 0;
}
