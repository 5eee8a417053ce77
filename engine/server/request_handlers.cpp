// kvorn's request handlers: payload checks, the engine call behind each request, replies.
#include "server/request_handlers.h"

#include <string.h>

#include "base/engine_stream.h"
#include "server/server_engine.h"
#include "server/server_main.h"
#include "server/server_remote.h"
#include "server/server_limits.h"
#include "server/server_scan.h"
#include "base/zd_text.h"

namespace {

int32_t SendWords(EngineServer* s, ShmConnection* c, const int32_t* words, uint32_t count, const void* tail,
                  uint32_t tailLength) {
  uint8_t head[16];
  for (uint32_t i = 0; i < count; ++i) IpcPutI32(head + 4 * i, words[i]);
  const IpcPiece pieces[2] = {{head, 4 * count}, {tail, tailLength}};
  return IpcSendMessage(s->ctx, c, pieces, tailLength ? 2u : 1u) == 0 ? 0 : -1;
}

// A failure reply of n words {code, -1, error, 0...}; answers -1, or -2 when it fails.
int32_t FailureReply(EngineServer* s, ShmConnection* c, int32_t code, uint32_t words) {
  int32_t w[4] = {code, KRT_STATUS_FAILED, (int32_t)ZdGetError(s->ctx), 0};
  return SendWords(s, c, w, words, nullptr, 0) == 0 ? KRT_HANDLED_FAILED : KRT_REPLY_FAILED;
}

int32_t Refuse(EngineServer* s, ShmConnection* c, int32_t code, uint32_t words, uint32_t error) {
  ZdSetError(s->ctx, error);
  return FailureReply(s, c, code, words);
}

// Reply of a scan request: header {code, 0, 0, n} and the n records in one message.
int32_t ScanReply(EngineServer* s, ShmConnection* c, int32_t code, int32_t scanResult, ServerScanResults* r) {
  if (scanResult != 0) {
    ServerScanResultsFree(r);
    return FailureReply(s, c, code, 4);
  }
  const uint64_t bytes = (uint64_t)r->count * sizeof(ScanResultRecord);
  if (bytes + KRT_REPLY_SCAN_HEADER_SIZE > IPC_MESSAGE_MAX) {
    ServerScanResultsFree(r);
    ZdSetError(s->ctx, ZD_E_NO_MEMORY);
    const int32_t rc = FailureReply(s, c, code, 4);
    return rc == KRT_REPLY_FAILED ? rc : KRT_NOT_HANDLED;
  }
  const int32_t w[4] = {code, KRT_STATUS_OK, 0, (int32_t)r->count};
  const int rc = SendWords(s, c, w, 4, r->records, (uint32_t)bytes);
  ServerScanResultsFree(r);
  return rc == 0 ? KRT_HANDLED : KRT_REPLY_FAILED;
}

}  // namespace

int32_t HandleScanStream(EngineServer* s, ShmConnection* c, const uint8_t* p, uint32_t length) {
  const int32_t reply = KRT_REQ_SCAN_STREAM + 1;
  if (length < KRT_REQ_SCAN_STREAM_SIZE) return Refuse(s, c, reply, 4, ZD_E_CHANNEL);
  const int32_t size = IpcGetI32(p + 4);
  const int32_t contentType = IpcGetI32(p + 8);

  ServerCallbackLink link{s->ctx, c};
  RemoteTransport transport;
  ServerCallbackTransport(&link, &transport);
  RemoteClient client;
  if (RemoteClientInit(&client, s->ctx, &transport, size) != 0) return FailureReply(s, c, reply, 4);
  RemoteSource source;
  RemoteClientSource(&client, 2, contentType, &source);
  ServerScanResults results{};
  int32_t rc = -1;
  EngineStream* stream = RemoteStream::Create(s->ctx, &source, "");
  if (stream) {
    rc = ServerScanStream(s, stream, &results);
    StreamRelease(stream);
  }
  RemoteClientFree(&client);
  return ScanReply(s, c, reply, rc, &results);
}

int32_t HandleScanFile(EngineServer* s, ShmConnection* c, const uint8_t* p, uint32_t length) {
  const int32_t reply = KRT_REQ_SCAN_FILE + 1;
  if (length < KRT_REQ_SCAN_FILE_SIZE) return Refuse(s, c, reply, 4, ZD_E_CHANNEL);
  const int32_t scanType = IpcGetI32(p + 4);
  const int32_t contentType = IpcGetI32(p + 8);
  // The name runs to the first NUL; the receiver's appended 0 always ends it.
  const char* name = reinterpret_cast<const char*>(p + KRT_REQ_SCAN_FILE_NAME_OFFSET);
  const size_t nameLength = strlen(name);
  // Only absolute names: a relative one would resolve into the engine's own home folder.
  if (name[0] != '\\') return Refuse(s, c, reply, 4, ZD_E_NAME_UNUSABLE);
  WCHAR* wide = ZdUtf7ToWide(s->ctx, name, nameLength, nullptr);
  if (!wide) return FailureReply(s, c, reply, 4);
  ZdFree(wide);
  ServerScanResults results{};
  const int32_t rc = ServerScanFile(s, name, scanType, contentType, &results);
  return ScanReply(s, c, reply, rc, &results);
}

int32_t UpdateProgressToClient(void* user, int32_t kind, int32_t done, int32_t expected) {
  auto* link = static_cast<ServerCallbackLink*>(user);
  int32_t words[3];
  uint32_t count = 0;
  if (kind == 1) {
    words[count++] = KRT_CB_MAY_CONTINUE;
  } else if (kind == 2) {
    words[count++] = KRT_CB_PROGRESS;
    words[count++] = done;
    words[count++] = expected < done ? done : expected;
  } else {
    return 0;
  }
  RemoteTransport transport;
  ServerCallbackTransport(link, &transport);
  int32_t answer = 0;
  if (RemoteTransportAsk(&transport, words, count, &answer) != 0) return -1;
  return answer;
}

int32_t HandleUpdate(EngineServer* s, ShmConnection* c, const uint8_t* p, uint32_t length) {
  const int32_t reply = KRT_REQ_UPDATE + 1;
  if (length < KRT_REQ_UPDATE_SIZE) return Refuse(s, c, reply, 4, ZD_E_CHANNEL);
  if (IpcGetI32(p + 4) != -1) return Refuse(s, c, reply, 4, ZD_E_UPDATE_MODE);
  ServerCallbackLink link{s->ctx, c};
  if (ServerEngineUpdate(s->engine, UpdateProgressToClient, &link) != 0) return FailureReply(s, c, reply, 4);
  const int32_t w[4] = {reply, KRT_STATUS_OK, 0, 0};
  return SendWords(s, c, w, 4, nullptr, 0) == 0 ? KRT_HANDLED : KRT_REPLY_FAILED;
}

int32_t HandleGetConfig(EngineServer* s, ShmConnection* c, const uint8_t* p, uint32_t length) {
  const int32_t reply = KRT_REQ_GET_CONFIG + 1;
  if (length < KRT_REQ_GET_CONFIG_SIZE) return Refuse(s, c, reply, 4, ZD_E_CHANNEL);
  char value[KRT_CONFIG_VALUE_MAX + 1];
  if (ServerConfigGet(s->engine, reinterpret_cast<const char*>(p + 4), value, sizeof value) != 0)
    return FailureReply(s, c, reply, 4);
  const uint32_t n = (uint32_t)strlen(value) + 1u;
  const int32_t w[4] = {reply, KRT_STATUS_OK, 0, (int32_t)n};
  return SendWords(s, c, w, 4, value, n) == 0 ? KRT_HANDLED : KRT_REPLY_FAILED;
}

int32_t HandleSetConfig(EngineServer* s, ShmConnection* c, const uint8_t* p, uint32_t length) {
  const int32_t reply = KRT_REQ_SET_CONFIG + 1;
  if (length < KRT_REQ_SET_CONFIG_SIZE ||
      !memchr(p + KRT_REQ_SET_CONFIG_KEY_OFFSET, 0, KRT_REQ_SET_CONFIG_KEY_FIELD))
    return Refuse(s, c, reply, 3, ZD_E_CHANNEL);
  const char* key = reinterpret_cast<const char*>(p + KRT_REQ_SET_CONFIG_KEY_OFFSET);
  const char* value = reinterpret_cast<const char*>(p + KRT_REQ_SET_CONFIG_VALUE_OFFSET);
  // The value ends the payload, with or without its NUL; a NUL inside it would silently
  // store less than the client sent.
  const size_t valueBytes = length - KRT_REQ_SET_CONFIG_VALUE_OFFSET;
  const size_t valueLength = strlen(value);
  if (valueLength != valueBytes && valueLength + 1u != valueBytes)
    return Refuse(s, c, reply, 3, ZD_E_CONFIG_UNSTORABLE);
  if (ServerConfigSet(s->engine, key, value) != 0) return FailureReply(s, c, reply, 3);
  const int32_t w[3] = {reply, KRT_STATUS_OK, 0};
  return SendWords(s, c, w, 3, nullptr, 0) == 0 ? KRT_HANDLED : KRT_REPLY_FAILED;
}

int32_t HandleGetEngineInfo(EngineServer* s, ShmConnection* c, const uint8_t*, uint32_t) {
  const int32_t reply = KRT_REQ_ENGINE_INFO + 1;
  char slots[KRT_INFO_SLOT_COUNT][KRT_INFO_SLOT_SIZE];
  int32_t w[3] = {reply, KRT_STATUS_OK, 0};
  if (ServerEngineInfo(s->engine, slots) != 0) {
    memset(slots, 0, sizeof slots);
    w[1] = KRT_STATUS_FAILED;
    w[2] = (int32_t)ZdGetError(s->ctx);
  }
  const int rc = SendWords(s, c, w, 3, slots, sizeof slots);
  if (rc != 0) return KRT_REPLY_FAILED;
  return w[1] == KRT_STATUS_OK ? KRT_HANDLED : KRT_HANDLED_FAILED;
}

int32_t HandleStop(EngineServer* s, ShmConnection* c, const uint8_t*, uint32_t) {
  const int32_t w[3] = {KRT_REQ_STOP + 1, 0, 0};
  return SendWords(s, c, w, 3, nullptr, 0) == 0 ? KRT_STOP_REPLIED : KRT_REPLY_FAILED;
}

RequestHandler RequestHandlerFor(int32_t code) {
  static const RequestHandler kTable[KRT_DISPATCH_SIZE] = {
      nullptr, HandleScanStream, nullptr, HandleUpdate,   nullptr,         HandleGetConfig, nullptr,
      HandleSetConfig, nullptr, HandleScanFile, nullptr, HandleGetEngineInfo, nullptr, HandleStop,
  };
  if (code < 0 || code >= KRT_DISPATCH_SIZE) return nullptr;
  return kTable[code];
}

int32_t DispatchRequest(EngineServer* s, ShmConnection* c, const uint8_t* payload, uint32_t length) {
  if (length < KRT_REQ_MIN_PAYLOAD) return KRT_NOT_HANDLED;
  RequestHandler h = RequestHandlerFor(IpcGetI32(payload));
  return h ? h(s, c, payload, length) : KRT_NOT_HANDLED;
}
