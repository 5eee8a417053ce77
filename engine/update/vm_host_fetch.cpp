// Host service 16's network side: one HTTP GET on a direct connection, the body collected in
// memory up to VM_HOST_DOWNLOAD_MAX bytes, and the update's trailer check against the
// built-in key.
#include "update/vm_host_fetch.h"

#include "base/engine_stream.h"
#include "update/update_verifier.h"
#include "update/vhttp.h"

namespace {

struct FetchSink {
  ChunkBuffer* buffer;
  uint64_t taken;
};

// A body larger than any detection program may fetch is refused while it arrives.
int32_t SinkWrite(void* user, const void* bytes, int32_t n) {
  FetchSink* sink = static_cast<FetchSink*>(user);
  if (n < 0 || sink->taken + (uint64_t)n > VM_HOST_DOWNLOAD_MAX) return 0;
  if (ChunkBuffer::Write(sink->buffer, bytes, n) != n) return 0;
  sink->taken += (uint64_t)n;
  return n;
}

const HttpOps kFetchOps = {SinkWrite, nullptr, nullptr};

int32_t DirectFetch(void*, ZdContext* ctx, const char* url, EngineStream** body) {
  *body = nullptr;
  ChunkBuffer* buffer = ChunkBuffer::Create(ctx, nullptr);
  if (!buffer) return VM_HOST_SESSION_FAILED;
  EngineStream* stream = MemStream::Create(ctx, buffer, "download", 0, 1);
  if (!stream) {
    ChunkBuffer::Free(buffer);
    return VM_HOST_SESSION_FAILED;
  }
  VhttpClient client;
  VhttpInit(ctx, &client);
  FetchSink sink = {buffer, 0};
  const int32_t rc = VhttpRequest(&client, "GET", url, &kFetchOps, &sink);
  VhttpCleanup(&client);
  if (rc != 0 || StreamOpen(stream, ZD_MODE_READ) != 0) {
    StreamRelease(stream);
    return VM_HOST_DOWNLOAD_FAILED;
  }
  *body = stream;
  return 0;
}

int32_t VerifyWithBuiltInKey(void*, ZdContext* ctx, EngineStream* body) { return PackageVerifyTrailer(ctx, body); }

const VmHostDownload kDirectDownload = {nullptr, DirectFetch, VerifyWithBuiltInKey};

}  // namespace

const VmHostDownload* VmHostDirectDownload(void) { return &kDirectDownload; }
