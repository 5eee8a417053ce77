// The transport: channel objects opened on demand, the connection kept between requests,
// and the four requests krtengine sends.
#include "krt_transport.h"

#include <stdlib.h>
#include <string.h>

#include "qnzplat/sockets.h"
#include "channel/protocol.h"
#include "channel/wire_codec.h"

namespace {

// Opens the channel's client end; -1 when the server's objects do not exist.
int OpenChannel(KrtTransport* t) {
  if (t->client) return 0;
  t->config = ShmChannelConfigNew(nullptr);
  if (!t->config) return -1;
  KrtGuardLink(&t->guard, t->config);
  t->client = ShmClientOpen(t->config);
  if (!t->client) {
    ShmChannelConfigFree(t->config);
    t->config = nullptr;
    return -1;
  }
  return 0;
}

// Drops every channel object, so that a restarted server can create them anew.
void CloseChannel(KrtTransport* t) {
  if (t->connection) ShmClose(t->connection);
  t->connection = nullptr;
  if (t->client) ShmClientClose(t->client);
  t->client = nullptr;
  if (t->config) ShmChannelConfigFree(t->config);
  t->config = nullptr;
}

bool ChannelGone(const KrtTransport* t) {
  if (!t->client || !t->client->chunk) return true;
  const int32_t state = IpcGetI32(t->client->chunk + 4 * SHM_WORD_STATE);
  return state == SHM_STATE_GONE;  // a killed server is found by the sliced waits
}

void ClearIncomplete(KrtTransport* t) {
  free(t->incomplete.items);
  t->incomplete.items = nullptr;
  t->incomplete.count = 0;
}

// The next message of a request; one over the client's limit or too short to hold its
// code fails the channel like a failed receive.
int Receive(KrtTransport* t, uint8_t** payload, uint32_t* length, int32_t* code) {
  *payload = nullptr;
  *length = 0;
  if (IpcReceiveMessage(nullptr, t->connection, payload, length) != 0) return -1;
  if (*length > KRT_CLIENT_RECEIVE_MAX || WireDecodeCode(*payload, *length, code) != 0) {
    IpcFree(t->connection, *payload);
    *payload = nullptr;
    return -1;
  }
  return 0;
}

// A scan's final reply: its status and error code, and its results and items not fully
// scanned when it succeeded. A malformed reply answers -1.
int TakeScanReply(KrtTransport* t, const uint8_t* reply, uint32_t length, KrtResultList* list) {
  WireScanReply r;
  if (WireDecodeScanReply(reply, length, &r) != 0) return -1;
  t->error = r.head.error;
  if (r.head.status != KRT_STATUS_OK) return r.head.status;
  if (KrtBuildResultList(reply, length, list) != 0) return -1;
  return KrtTakeIncomplete(&t->incomplete, &r) == 0 ? 0 : -1;
}

// Serves a request's call-backs until its reply comes: serve turns each call-back into its
// answer; the reply (code replyCode) goes to take. A failed exchange, a code the request
// does not expect or a call-back that cannot be answered fails the channel.
template <typename Serve, typename Take>
int ServeUntilReply(KrtTransport* t, int32_t replyCode, bool* failed, Serve serve, Take take) {
  for (;;) {
    uint8_t* m = nullptr;
    uint32_t length = 0;
    int32_t code = 0;
    if (Receive(t, &m, &length, &code) != 0) {
      *failed = true;
      return -1;
    }
    if (code == replyCode) {
      const int r = take(m, length);
      IpcFree(t->connection, m);
      return r;
    }
    WireCallback cb;
    WireMessage answer;
    uint8_t* owned = nullptr;  // bytes the answer points at
    const bool served = WireDecodeCallback(m, length, &cb) == 0 && serve(cb, &answer, &owned) == 0;
    const int sent = served ? WireSend(t->connection, &answer) : -1;
    free(owned);
    IpcFree(t->connection, m);
    if (sent != 0) {
      *failed = true;
      return -1;
    }
  }
}

// The frame every request runs in; a channel failure drops the channel objects so the next
// request opens them again (a restarted server is found then).
template <typename F>
int Frame(KrtTransport* t, F request) {
  if (!t) return -1;
  t->error = KRT_ERROR_PENDING;
  ClearIncomplete(t);
  if (KrtEnsureConnection(t) != 0) {
    CloseChannel(t);
    return -1;
  }
  bool channelFailed = false;
  const int r = request(&channelFailed);
  if (channelFailed || ChannelGone(t)) {
    CloseChannel(t);
  } else {
    ShmRelease(t->connection);
  }
  return r;
}

}  // namespace

KrtTransport* KrtTransportOpen(void) {
  auto* t = static_cast<KrtTransport*>(calloc(1, sizeof(KrtTransport)));
  if (!t) return nullptr;
  WSADATA data;
  t->socketsStarted = WSAStartup(0x0002, &data) == 0;
  t->guard.serverAlive = KrtServerAlive;
  if (OpenChannel(t) != 0) {
    KrtTransportClose(t);
    return nullptr;
  }
  t->error = 0;
  return t;
}

int KrtTransportClose(KrtTransport* t) {
  if (!t) return 0;
  CloseChannel(t);
  ClearIncomplete(t);
  if (t->socketsStarted) WSACleanup();
  free(t);
  return 0;
}

KrtTransport* KrtTransportShare(KrtTransport* t) { return t; }
int KrtTransportRelease(KrtTransport*) { return 0; }
uint32_t KrtGetError(KrtTransport* t) { return t ? t->error : KRT_ERROR_PENDING; }

uint32_t KrtTransportIncompleteCount(const KrtTransport* t) { return t ? t->incomplete.count : 0; }

const ScanIncompleteRecord* KrtTransportIncompleteAt(const KrtTransport* t, uint32_t index) {
  if (!t || index >= t->incomplete.count) return nullptr;
  return &t->incomplete.items[index];
}

int KrtEnsureConnection(KrtTransport* t) {
  if (!t) return -1;
  if (t->client && ChannelGone(t)) CloseChannel(t);
  if (OpenChannel(t) != 0) return -1;
  if (t->connection) {
    if (WireSendHello(t->connection) == 0) return 0;
    ShmClose(t->connection);
    t->connection = nullptr;
  }
  t->connection = ShmClientFirstConnect(t->client);
  if (!t->connection) return -1;
  if (WireSendHello(t->connection) == 0) return 0;
  ShmClose(t->connection);
  t->connection = nullptr;
  return -1;
}

int KrtCallScanName(KrtTransport* t, const char* name, int contentType, int scanType, KrtResultList* list) {
  if (!name || !list) return -1;
  return Frame(t, [&](bool* failed) -> int {
    WireMessage request;
    if (WireEncodeScanFileRequest(&request, scanType, contentType, name) != 0) return -1;
    if (WireSend(t->connection, &request) != 0) {
      *failed = true;
      return -1;
    }
    // Any other message than the reply ends the request.
    return ServeUntilReply(
        t, KRT_REQ_SCAN_FILE + 1, failed, [](const WireCallback&, WireMessage*, uint8_t**) { return -1; },
        [&](const uint8_t* m, uint32_t length) { return TakeScanReply(t, m, length, list); });
  });
}

int KrtCallScanStream(KrtTransport* t, KrtStreamObject* object, KrtResultList* list) {
  if (!object || !list) return -1;
  return Frame(t, [&](bool* failed) -> int {
    const int32_t size = object->GetSize ? object->GetSize(object->self) : -1;
    if (size < 0) return -1;
    WireMessage request;
    WireEncodeScanStreamRequest(&request, size, KRT_CONTENT_TYPE);
    if (WireSend(t->connection, &request) != 0) {
      *failed = true;
      return -1;
    }
    return ServeUntilReply(
        t, KRT_REQ_SCAN_STREAM + 1, failed,
        [&](const WireCallback& cb, WireMessage* answer, uint8_t** owned) {
          return KrtServeStreamCallback(object, &cb, answer, owned);
        },
        [&](const uint8_t* m, uint32_t length) { return TakeScanReply(t, m, length, list); });
  });
}

int KrtCallUpdate(KrtTransport* t, KrtProgressHandler* handler) {
  return Frame(t, [&](bool* failed) -> int {
    WireMessage request;
    WireEncodeUpdateRequest(&request, -1);
    if (WireSend(t->connection, &request) != 0) {
      *failed = true;
      return -1;
    }
    return ServeUntilReply(
        t, KRT_REQ_UPDATE + 1, failed,
        [&](const WireCallback& cb, WireMessage* answer, uint8_t**) {
          if (cb.code != KRT_CB_MAY_CONTINUE && cb.code != KRT_CB_PROGRESS) return -1;
          int32_t pair[2] = {cb.a, cb.b};
          int r = 0;
          if (handler && handler->relay)
            r = handler->relay(handler->session, cb.code == KRT_CB_PROGRESS ? 2 : 1,
                               cb.code == KRT_CB_PROGRESS ? pair : nullptr);
          return WireEncodeAnswer(answer, r >= 0 ? 0 : r, r >= 0 ? 0 : KRT_UPDATE_CANCELLED, nullptr, 0);
        },
        [&](const uint8_t* m, uint32_t length) {
          WireStatus status;
          if (WireDecodeStatus(m, length, &status) != 0) return -1;
          t->error = status.error;
          return (int)status.status;
        });
  });
}

int KrtCallGetInfo(KrtTransport* t, uint8_t* info) {
  if (!info) return -1;
  return Frame(t, [&](bool* failed) -> int {
    WireMessage request;
    WireEncodeCode(&request, KRT_REQ_ENGINE_INFO);
    uint8_t* reply = nullptr;
    uint32_t length = 0;
    int32_t code = 0;
    if (WireSend(t->connection, &request) != 0 || Receive(t, &reply, &length, &code) != 0) {
      *failed = true;
      return -1;
    }
    const int r = KrtParseInfoReply(reply, length, info, &t->error);
    IpcFree(t->connection, reply);
    return r;
  });
}
