// The download connection: sockets start-up, the device's address check, the choice and
// release of a connection-manager destination, and HTTP requests with their errors mapped.
#include "update/net_session.h"

#include <string.h>
#include <strings.h>

#include "base/zd_files.h"
#include "base/zd_text.h"
#include "qnzplat/sockets.h"

namespace {

const char kStandInName[] = "Loopback";

// The device host name resolved on the host; a name the host does not know counts as a
// device with loopback addresses only (it then asks for the stand-in connection).
int32_t DefaultHasRealAddress(void*) {
  char name[NET_HOST_NAME_MAX + 1];
  if (PlatGetHostName(name, sizeof name) != 0) return -1;
  addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  if (getaddrinfo(name, "10", &hints, &found) != 0 || !found) return 0;
  const int32_t real = NetAddressesAreReal(found);
  freeaddrinfo(found);
  return real;
}

int32_t DefaultEnumDestination(void*, uint32_t index, NetDestination* out) {
  if (index != 0) return -1;
  ZdStrNCopy(out->description, kStandInName, sizeof out->description);
  out->id = 1;
  return 0;
}

int32_t DefaultEstablish(void*, const NetDestination*, uint32_t, uintptr_t* handle) {
  *handle = 1;
  return 0;
}

int32_t DefaultRelease(void*, uintptr_t, uint32_t) { return 0; }

const NetLinkOps kDefaultOps = {nullptr, DefaultHasRealAddress, DefaultEnumDestination, DefaultEstablish,
                                DefaultRelease};
const NetLinkOps* g_ops = nullptr;

int32_t Connect(NetSession* s, const NetDestination* d) {
  uintptr_t handle = 0;
  if (s->link->Establish(s->link->self, d, NET_ESTABLISH_TIMEOUT_MS, &handle) != 0 || handle == 0) return -1;
  s->connection = handle;
  return 0;
}

// The named destination first (ZD_NET_CONN), then every destination in order. A name
// that is not in the list is reported only when there was no destination to try at all.
int32_t EstablishConnection(NetSession* s) {
  char* wanted = ZdGetEnv(s->ctx, "ZD_NET_CONN");
  bool wantedMissing = false;
  if (wanted) {
    wantedMissing = true;
    for (uint32_t i = 0; i < NET_DESTINATIONS_MAX; ++i) {
      NetDestination d;
      memset(&d, 0, sizeof d);
      if (s->link->EnumDestination(s->link->self, i, &d) != 0) break;
      if (strcasecmp(d.description, wanted) != 0) continue;
      wantedMissing = false;
      if (Connect(s, &d) == 0) {
        ZdFree(wanted);
        return 0;
      }
      break;
    }
    ZdFree(wanted);
  }
  uint32_t tried = 0;
  for (uint32_t i = 0; i < NET_DESTINATIONS_MAX; ++i) {
    NetDestination d;
    memset(&d, 0, sizeof d);
    if (s->link->EnumDestination(s->link->self, i, &d) != 0) break;
    ++tried;
    if (Connect(s, &d) == 0) return 0;
  }
  ZdSetError(s->ctx, wantedMissing && tried == 0 ? ZD_E_NET_DESTINATION : ZD_E_NET_CONNECT);
  return -1;
}

void Teardown(NetSession* s) {
  if (s->connection) {
    const uint32_t mode = ZdGetEnvNumber(s->ctx, "ZD_NET_RELMODE", 1, 0, 0xFFFFFFFFu);
    s->link->Release(s->link->self, s->connection, mode);
    s->connection = 0;
  }
  if (s->socketsStarted) WSACleanup();
  s->socketsStarted = 0;
}

}  // namespace

const NetLinkOps* NetDefaultLinkOps(void) { return &kDefaultOps; }
void NetSetLinkOps(const NetLinkOps* ops) { g_ops = ops; }

int32_t NetAddressesAreReal(const addrinfo* list) {
  for (const addrinfo* a = list; a; a = a->ai_next) {
    if (!a->ai_addr) continue;
    if (a->ai_family == AF_INET && a->ai_addrlen >= sizeof(sockaddr_in)) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
      if (ntohl(in->sin_addr.s_addr) == INADDR_LOOPBACK) return 0;
    } else if (a->ai_family == AF_INET6 && a->ai_addrlen >= sizeof(sockaddr_in6)) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(a->ai_addr);
      if (IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr)) return 0;
    }
  }
  return 1;
}

NetSession* NetSession::Create(ZdContext* ctx) {
  auto* s = static_cast<NetSession*>(ZdAllocZero(ctx, sizeof(NetSession)));
  if (!s) return nullptr;
  s->ctx = ctx;
  s->link = g_ops ? g_ops : &kDefaultOps;
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 0), &data) != 0) {
    ZdSetError(ctx, ZD_E_NET_CONNECT);
    ZdFree(s);
    return nullptr;
  }
  s->socketsStarted = 1;
  const int32_t real = s->link->HasRealAddress(s->link->self);
  if (real < 0 || (real == 0 && EstablishConnection(s) != 0)) {
    if (real < 0) ZdSetError(ctx, ZD_E_NET_CONNECT);
    Teardown(s);  // a connection opened before a later failure is released too
    ZdFree(s);
    return nullptr;
  }
  VhttpInit(ctx, &s->http);
  s->http.connectTimeoutMs =
      ZdGetEnvNumber(ctx, "ZD_NET_CONNECT_MS", VHTTP_CONNECT_TIMEOUT_MS, NET_TEST_TIMEOUT_MIN_MS, VHTTP_CONNECT_TIMEOUT_MS);
  s->http.idleTimeoutMs =
      ZdGetEnvNumber(ctx, "ZD_NET_IDLE_MS", VHTTP_IDLE_TIMEOUT_MS, NET_TEST_TIMEOUT_MIN_MS, VHTTP_IDLE_TIMEOUT_MS);
  return s;
}

int32_t NetSession::Request(NetSession* s, const char* method, const char* url, const HttpOps* ops, void* user) {
  if (VhttpRequest(&s->http, method, url, ops, user) == 0) return 0;
  if (s->http.error != VHTTP_E_NONE) ZdSetError(s->ctx, ZD_E_HTTP_BASE + (uint32_t)s->http.error);
  return -1;
}

void NetSession::Destroy(NetSession* s) {
  if (!s) return;
  VhttpCleanup(&s->http);
  Teardown(s);
  ZdFree(s);
}
