// The transport: channel objects opened on demand, the connection kept between requests,
// and the four requests krtengine sends.
#include <stdlib.h>
#include <string.h>

#include "krt_transport.h"
#include "qnzplat/sockets.h"
#include "channel/protocol.h"
#include "base/zd_context.h"

namespace {

// Opens the channel's client end; -1 when the server's objects do not exist.
int OpenChannel(KrtTransport* t) {
  if (t->client) return 0;
  t->config = ShmChannelConfigNew(t->context);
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

int Receive(KrtTransport* t, uint8_t** payload, uint32_t* length) {
  *payload = nullptr;
  *length = 0;
  if (IpcReceiveMessage(t->context, t->connection, payload, length) != 0) return -1;
  if (*length > KRT_CLIENT_RECEIVE_MAX) {
    IpcFree(t->connection, *payload);
    *payload = nullptr;
    return -1;
  }
  return 0;
}

// The next message of a request with callbacks; one too short to hold its code fails the
// channel like a failed receive.
int ReceiveCoded(KrtTransport* t, uint8_t** m, uint32_t* length) {
  if (Receive(t, m, length) != 0 || *length < 4) {
    if (*m) IpcFree(t->connection, *m);
    *m = nullptr;
    return -1;
  }
  return 0;
}

// A scan's final reply: its status and error code, and its results when it succeeded.
int TakeScanReply(KrtTransport* t, const uint8_t* reply, uint32_t length, KrtResultList* list) {
  if (length < KRT_REPLY_HEADER_SIZE) return -1;
  int r = IpcGetI32(reply + 4);
  t->error = IpcGetU32(reply + 8);
  if (r == KRT_STATUS_OK && KrtBuildResultList(reply, length, list) != 0) r = -1;
  return r;
}

int Send(KrtTransport* t, const void* a, uint32_t na, const void* b = nullptr, uint32_t nb = 0) {
  IpcPiece pieces[2] = {{a, na}, {b, nb}};
  return IpcSendMessage(t->context, t->connection, pieces, b ? 2u : 1u);
}

// The frame every request runs in; a channel failure drops the channel objects so the next
// request opens them again (a restarted server is found then).
template <typename F>
int Frame(KrtTransport* t, F request) {
  if (!t) return -1;
  t->error = KRT_ERROR_PENDING;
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
  t->context = ZdInit();
  t->guard.serverAlive = KrtServerAlive;
  if (!t->context || OpenChannel(t) != 0) {
    KrtTransportClose(t);
    return nullptr;
  }
  t->error = 0;
  return t;
}

int KrtTransportClose(KrtTransport* t) {
  if (!t) return 0;
  CloseChannel(t);
  if (t->context) ZdTerm(t->context);
  if (t->socketsStarted) WSACleanup();
  free(t);
  return 0;
}

KrtTransport* KrtTransportShare(KrtTransport* t) { return t; }
int KrtTransportRelease(KrtTransport*) { return 0; }
uint32_t KrtGetError(KrtTransport* t) { return t ? t->error : KRT_ERROR_PENDING; }

int KrtEnsureConnection(KrtTransport* t) {
  if (!t) return -1;
  if (t->client && ChannelGone(t)) CloseChannel(t);
  if (OpenChannel(t) != 0) return -1;
  if (t->connection) {
    if (ShmWriteAll(t->connection, KRT_SESSION_HELLO, KRT_SESSION_HELLO_SIZE) == KRT_SESSION_HELLO_SIZE) return 0;
    ShmClose(t->connection);
    t->connection = nullptr;
  }
  t->connection = ShmClientFirstConnect(t->client);
  if (!t->connection) return -1;
  if (ShmWriteAll(t->connection, KRT_SESSION_HELLO, KRT_SESSION_HELLO_SIZE) == KRT_SESSION_HELLO_SIZE) return 0;
  ShmClose(t->connection);
  t->connection = nullptr;
  return -1;
}

int KrtCallScanName(KrtTransport* t, const char* name, int contentType, int scanType, KrtResultList* list) {
  if (!name || !list) return -1;
  return Frame(t, [&](bool* failed) -> int {
    const uint32_t n = (uint32_t)strlen(name);
    uint8_t head[16];
    IpcPutI32(head, KRT_REQ_SCAN_FILE);
    IpcPutI32(head + 4, scanType);
    IpcPutI32(head + 8, contentType);
    IpcPutU32(head + 12, n);
    uint8_t* reply = nullptr;
    uint32_t length = 0;
    if (Send(t, head, sizeof head, name, n + 1) != 0 || Receive(t, &reply, &length) != 0) {
      *failed = true;
      return -1;
    }
    const int r = length >= KRT_REPLY_HEADER_SIZE && IpcGetI32(reply) == KRT_REQ_SCAN_FILE + 1
                      ? TakeScanReply(t, reply, length, list)
                      : -1;
    IpcFree(t->connection, reply);
    return r;
  });
}

int KrtCallScanStream(KrtTransport* t, KrtStreamObject* object, KrtResultList* list) {
  if (!object || !list) return -1;
  return Frame(t, [&](bool* failed) -> int {
    const int32_t size = object->GetSize ? object->GetSize(object->self) : -1;
    if (size < 0) return -1;
    uint8_t request[12];
    IpcPutI32(request, KRT_REQ_SCAN_STREAM);
    IpcPutI32(request + 4, size);
    IpcPutI32(request + 8, KRT_CONTENT_TYPE);
    if (Send(t, request, sizeof request) != 0) {
      *failed = true;
      return -1;
    }
    for (;;) {
      uint8_t* m = nullptr;
      uint32_t length = 0;
      if (ReceiveCoded(t, &m, &length) != 0) {
        *failed = true;
        return -1;
      }
      const int32_t code = IpcGetI32(m);
      if (code == KRT_REQ_SCAN_STREAM + 1) {
        const int r = TakeScanReply(t, m, length, list);
        IpcFree(t->connection, m);
        return r;
      }
      uint8_t* answer = nullptr;
      uint32_t answerLength = 0;
      const int served = KrtServeStreamCallback(object, m, length, &answer, &answerLength);
      IpcFree(t->connection, m);
      if (served != 0) {
        *failed = true;
        return -1;
      }
      const int sent = Send(t, answer, answerLength);
      free(answer);
      if (sent != 0) {
        *failed = true;
        return -1;
      }
    }
  });
}

int KrtCallUpdate(KrtTransport* t, KrtProgressHandler* handler) {
  return Frame(t, [&](bool* failed) -> int {
    uint8_t request[8];
    IpcPutI32(request, KRT_REQ_UPDATE);
    IpcPutI32(request + 4, -1);
    if (Send(t, request, sizeof request) != 0) {
      *failed = true;
      return -1;
    }
    for (;;) {
      uint8_t* m = nullptr;
      uint32_t length = 0;
      if (ReceiveCoded(t, &m, &length) != 0) {
        *failed = true;
        return -1;
      }
      const int32_t code = IpcGetI32(m);
      int32_t pair[2] = {0, 0};
      if (code == KRT_REQ_UPDATE + 1 && length >= KRT_REPLY_HEADER_SIZE) {
        const int r = IpcGetI32(m + 4);
        t->error = IpcGetU32(m + 8);
        IpcFree(t->connection, m);
        return r;
      }
      if (code == KRT_CB_PROGRESS && length >= 12) {
        pair[0] = IpcGetI32(m + 4);
        pair[1] = IpcGetI32(m + 8);
      } else if (code != KRT_CB_MAY_CONTINUE) {
        IpcFree(t->connection, m);
        *failed = true;
        return -1;
      }
      IpcFree(t->connection, m);
      int answer = 0;
      if (handler && handler->relay)
        answer = handler->relay(handler->session, code == KRT_CB_PROGRESS ? 2 : 1, code == KRT_CB_PROGRESS ? pair : nullptr);
      uint8_t reply[8];
      IpcPutI32(reply, answer >= 0 ? 0 : answer);
      IpcPutI32(reply + 4, answer >= 0 ? 0 : KRT_UPDATE_CANCELLED);
      if (Send(t, reply, sizeof reply) != 0) {
        *failed = true;
        return -1;
      }
    }
  });
}

int KrtCallGetInfo(KrtTransport* t, uint8_t* info) {
  if (!info) return -1;
  return Frame(t, [&](bool* failed) -> int {
    uint8_t request[4];
    IpcPutI32(request, KRT_REQ_ENGINE_INFO);
    uint8_t* reply = nullptr;
    uint32_t length = 0;
    if (Send(t, request, sizeof request) != 0 || Receive(t, &reply, &length) != 0) {
      *failed = true;
      return -1;
    }
    const int r = KrtParseInfoReply(reply, length, info, &t->error);
    IpcFree(t->connection, reply);
    return r;
  });
}
