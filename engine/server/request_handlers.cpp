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
#include "channel/wire_codec.h"

namespace {

// Turns the outcome of a send into a handler result: ok counts only if the reply was written,
// otherwise the answer is KRT_REPLY_FAILED, whatever the request itself achieved.
int32_t Sent(EngineServer* s, ShmConnection* c, const WireMessage* m, int32_t ok) {
  (void)s;
  return WireSend(c, m) == 0 ? ok : KRT_REPLY_FAILED;
}

// A failure reply {code, -1, error} with the record count or value length 0 when the reply
// has one (withWord); answers -1, or -2 when it fails.
int32_t FailureReply(EngineServer* s, ShmConnection* c, int32_t code, bool withWord) {
  // The error sent is the one the context holds at this moment, so a caller's cleanup after the
  // failing call must not replace it.
  WireMessage m;
  if (withWord)
    WireEncodeStatusWordReply(&m, code, KRT_STATUS_FAILED, ZdGetError(s->ctx), 0);
  else
    WireEncodeStatusReply(&m, code, KRT_STATUS_FAILED, ZdGetError(s->ctx));
  return Sent(s, c, &m, KRT_HANDLED_FAILED);
}

// For failures found by the handlers themselves, where no engine call has recorded an error: it is
// set first because FailureReply reads it from the context.
int32_t Refuse(EngineServer* s, ShmConnection* c, int32_t code, bool withWord, uint32_t error) {
  ZdSetError(s->ctx, error);
  return FailureReply(s, c, code, withWord);
}

// Reply of a scan request: header {code, 0, 0, n}, the n records and, when there are
// any, the items not fully scanned, then where inside the object each record was found.
int32_t ScanReply(EngineServer* s, ShmConnection* c, int32_t code, int32_t scanResult, ServerScanResults* r) {
  // Takes over the results and frees them on every path, so the scan handlers must not touch them
  // after this call.
  if (scanResult != 0) {
    ServerScanResultsFree(r);
    return FailureReply(s, c, code, true);
  }
  WireMessage m;
  if (WireEncodeScanReplyNamed(&m, code, r->records, r->count, r->incomplete, r->incompleteCount, r->innerNames) !=
      0) {
    ServerScanResultsFree(r);
    // Set after the results are freed, so that this is the error the failure reply carries.
    ZdSetError(s->ctx, ZD_E_NO_MEMORY);
    const int32_t rc = FailureReply(s, c, code, true);
    // The client has been sent a failure reply, yet the caller gets KRT_NOT_HANDLED to tell
    // records that did not fit from a failed scan. A reply that could not be written stays
    // KRT_REPLY_FAILED.
    return rc == KRT_REPLY_FAILED ? rc : KRT_NOT_HANDLED;
  }
  const int32_t rc = Sent(s, c, &m, KRT_HANDLED);
  ServerScanResultsFree(r);
  return rc;
}

}  // namespace

// The request carries the object's size and type but not its bytes. The stream built here fetches
// them through a transport over the same connection while the scan runs, and the reply goes out
// only after that.
int32_t HandleScanStream(EngineServer* s, ShmConnection* c, const uint8_t* p, uint32_t length) {
  // A reply's code is its request's code plus 1, which is why the dispatch table has an empty
  // place after each handler but the last.
  const int32_t reply = KRT_REQ_SCAN_STREAM + 1;
  WireScanStreamRequest request;
  if (WireDecodeScanStreamRequest(p, length, &request) != 0) return Refuse(s, c, reply, true, ZD_E_CHANNEL);

  ServerCallbackLink link{s->ctx, c};
  RemoteTransport transport;
  ServerCallbackTransport(&link, &transport);
  RemoteClient client;
  if (RemoteClientInit(&client, s->ctx, &transport, request.size) != 0) return FailureReply(s, c, reply, true);
  RemoteSource source;
  RemoteClientSource(&client, 2, request.contentType, &source);
  ServerScanResults results{};
  // Stays -1 when no stream could be made, so ScanReply sends the failure without a separate path.
  int32_t rc = -1;
  EngineStream* stream = RemoteStream::Create(s->ctx, &source, "");
  if (stream) {
    rc = ServerScanStream(s, stream, &results);
    // Released before RemoteClientFree, because the stream reads through the source that belongs
    // to client.
    StreamRelease(stream);
  }
  RemoteClientFree(&client);
  return ScanReply(s, c, reply, rc, &results);
}

// The name is vetted here before the engine sees it: the payload must decode, the name must be
// absolute and its UTF-7 must convert. Each refusal sends its reply and leaves the engine
// uncalled.
int32_t HandleScanFile(EngineServer* s, ShmConnection* c, const uint8_t* p, uint32_t length) {
  const int32_t reply = KRT_REQ_SCAN_FILE + 1;
  WireScanFileRequest request;
  if (WireDecodeScanFileRequest(p, length, &request) != 0) return Refuse(s, c, reply, true, ZD_E_CHANNEL);
  // The name runs to the first NUL; the receiver's appended 0 always ends it.
  const char* name = request.name.text;
  // Only absolute names: a relative one would resolve into the engine's own home folder.
  if (request.name.length == 0 || name[0] != '\\') return Refuse(s, c, reply, true, ZD_E_NAME_UNUSABLE);
  // Only a test that the name converts; the wide text is dropped and ServerScanFile gets the
  // original name.
  WCHAR* wide = ZdUtf7ToWide(s->ctx, name, request.name.length, nullptr);
  if (!wide) return FailureReply(s, c, reply, true);
  ZdFree(wide);
  ServerScanResults results{};
  const int32_t rc = ServerScanFile(s, name, request.scanType, request.contentType, &results);
  return ScanReply(s, c, reply, rc, &results);
}

// Called by the update with the link HandleUpdate passed as user. Kinds 1 and 2 ask the client and
// return its answer, or -1 when it could not be asked; other kinds return 0 without a message. The
// expected amount is raised to done if it is smaller, so 500 done of 300 is sent as 500 of 500.
int32_t UpdateProgressToClient(void* user, int32_t kind, int32_t done, int32_t expected) {
  auto* link = static_cast<ServerCallbackLink*>(user);
  WireMessage m;
  if (kind == 1)
    WireEncodeCode(&m, KRT_CB_MAY_CONTINUE);
  else if (kind == 2)
    WireEncodeProgressCallback(&m, done, expected < done ? done : expected);
  else
    return 0;
  int32_t answer = 0;
  if (ServerCallbackAsk(link, &m, &answer) != 0) return -1;
  return answer;
}

int32_t HandleUpdate(EngineServer* s, ShmConnection* c, const uint8_t* p, uint32_t length) {
  const int32_t reply = KRT_REQ_UPDATE + 1;
  int32_t mode = 0;
  if (WireDecodeUpdateRequest(p, length, &mode) != 0) return Refuse(s, c, reply, true, ZD_E_CHANNEL);
  // -1 is the one mode served; another value is refused before the update starts.
  if (mode != -1) return Refuse(s, c, reply, true, ZD_E_UPDATE_MODE);
  // Lives in this frame, so the update may use it only until ServerEngineUpdate returns.
  ServerCallbackLink link{s->ctx, c};
  if (ServerEngineUpdate(s->engine, UpdateProgressToClient, &link) != 0) return FailureReply(s, c, reply, true);
  WireMessage m;
  // The closing 0 is the record count, sent here too so that success and failure replies have the
  // same shape.
  WireEncodeStatusWordReply(&m, reply, KRT_STATUS_OK, 0, 0);
  return Sent(s, c, &m, KRT_HANDLED);
}

int32_t HandleGetConfig(EngineServer* s, ShmConnection* c, const uint8_t* p, uint32_t length) {
  const int32_t reply = KRT_REQ_GET_CONFIG + 1;
  WireText key;
  if (WireDecodeGetConfigRequest(p, length, &key) != 0) return Refuse(s, c, reply, true, ZD_E_CHANNEL);
  // Room for the longest value and its NUL.
  char value[KRT_CONFIG_VALUE_MAX + 1];
  if (ServerConfigGet(s->engine, key.text, value, sizeof value) != 0) return FailureReply(s, c, reply, true);
  WireMessage m;
  WireEncodeConfigReply(&m, value);
  return Sent(s, c, &m, KRT_HANDLED);
}

// The replies here are made without the extra word, hence false in each refusal, unlike the
// handlers that return records or a value.
int32_t HandleSetConfig(EngineServer* s, ShmConnection* c, const uint8_t* p, uint32_t length) {
  const int32_t reply = KRT_REQ_SET_CONFIG + 1;
  WireSetConfigRequest request;
  if (WireDecodeSetConfigRequest(p, length, &request) != 0) return Refuse(s, c, reply, false, ZD_E_CHANNEL);
  // The value ends the payload, with or without its NUL; a NUL inside it would silently
  // store less than the client sent.
  const WireText& value = request.value;
  // For the value 1, a payload carrying 1 byte or 2 bytes with the NUL passes; "1", NUL, "2" has
  // length 1 but carries 3 and is refused.
  if (value.length != value.carried && value.length + 1u != value.carried)
    return Refuse(s, c, reply, false, ZD_E_CONFIG_UNSTORABLE);
  if (ServerConfigSet(s->engine, request.key.text, value.text) != 0) return FailureReply(s, c, reply, false);
  WireMessage m;
  WireEncodeStatusReply(&m, reply, KRT_STATUS_OK, 0);
  return Sent(s, c, &m, KRT_HANDLED);
}

// The request has no fields to check, so the payload is ignored. Failure uses the info reply's own
// encoder with null slots, not FailureReply.
int32_t HandleGetEngineInfo(EngineServer* s, ShmConnection* c, const uint8_t*, uint32_t) {
  char slots[KRT_INFO_SLOT_COUNT][KRT_INFO_SLOT_SIZE];
  WireMessage m;
  if (ServerEngineInfo(s->engine, slots) != 0) {
    WireEncodeInfoReply(&m, KRT_STATUS_FAILED, ZdGetError(s->ctx), nullptr);
    return Sent(s, c, &m, KRT_HANDLED_FAILED);
  }
  WireEncodeInfoReply(&m, KRT_STATUS_OK, 0, slots);
  return Sent(s, c, &m, KRT_HANDLED);
}

// Stops nothing itself: KRT_STOP_REPLIED tells the caller that the stop was asked for and
// answered. If the reply cannot be written, the caller gets KRT_REPLY_FAILED instead.
int32_t HandleStop(EngineServer* s, ShmConnection* c, const uint8_t*, uint32_t) {
  WireMessage m;
  WireEncodeStatusReply(&m, KRT_REQ_STOP + 1, 0, 0);
  return Sent(s, c, &m, KRT_STOP_REPLIED);
}

RequestHandler RequestHandlerFor(int32_t code) {
  // The position is the request code, so a new handler must go exactly at its code: HandleUpdate
  // sits at 3, HandleSetConfig at 7.
  static const RequestHandler kTable[KRT_DISPATCH_SIZE] = {
      nullptr, HandleScanStream, nullptr, HandleUpdate,   nullptr,         HandleGetConfig, nullptr,
      HandleSetConfig, nullptr, HandleScanFile, nullptr, HandleGetEngineInfo, nullptr, HandleStop,
  };
  // The code comes from the client, so both ends are checked before it is used as an index. A code
  // inside the range may still give null, as 2 does.
  if (code < 0 || code >= KRT_DISPATCH_SIZE) return nullptr;
  return kTable[code];
}

int32_t DispatchRequest(EngineServer* s, ShmConnection* c, const uint8_t* payload, uint32_t length) {
  int32_t code = 0;
  // A payload without a readable code gets no reply, since there is no request code to derive one
  // from.
  if (WireDecodeCode(payload, length, &code) != 0) return KRT_NOT_HANDLED;
  RequestHandler h = RequestHandlerFor(code);
  return h ? h(s, c, payload, length) : KRT_NOT_HANDLED;
}
