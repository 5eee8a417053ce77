// The download connection of an update: sockets start-up, a data connection through the
// connection manager when the device has only loopback addresses, and the HTTP client, with
// client failures turned into engine errors.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "base/zd_context.h"
#include "update/update_limits.h"
#include "update/vhttp.h"

struct addrinfo;

// One destination of the connection manager.
struct NetDestination {
  char description[NET_DESCRIPTION_MAX + 1];
  uint32_t id;  // the manager's own name for it
};

// The connection manager and address check as the platform offers them. Every slot answers
// 0 on success, -1 on failure; self is the first argument.
struct NetLinkOps {
  void* self;
  // 1 when the device has an address other than the loopback ones, 0 when it has only
  // loopback addresses, -1 when its addresses cannot be read.
  int32_t (*HasRealAddress)(void* self);
  // The destination at index (0, 1, ...); -1 ends the list.
  int32_t (*EnumDestination)(void* self, uint32_t index, NetDestination* out);
  // Opens a connection to the destination within timeoutMs; the handle is not 0.
  int32_t (*Establish)(void* self, const NetDestination* destination, uint32_t timeoutMs, uintptr_t* handle);
  int32_t (*Release)(void* self, uintptr_t handle, uint32_t cacheMode);
};

// What this build offers: the addresses the device host name resolves to on the host, and
// one stand-in destination ("Loopback") that always connects, since the host's own network
// is the device's data connection.
const NetLinkOps* NetDefaultLinkOps(void);
// Tests replace the platform's table (null restores it).
void NetSetLinkOps(const NetLinkOps* ops);

// 0 when any address of the list is 127.0.0.1 or ::1 (the device has no data connection
// yet, whatever else it has), else 1.
int32_t NetAddressesAreReal(const struct addrinfo* list);

struct NetSession {
  ZdContext* ctx;
  VhttpClient http;
  const NetLinkOps* link;
  uintptr_t connection;  // opened by this session, else 0
  int32_t socketsStarted;

  // Null with ZD_E_NET_CONNECT or ZD_E_NET_DESTINATION. Time-outs of the HTTP client can be
  // shortened through the engine environment (ZD_NET_CONNECT_MS, ZD_NET_IDLE_MS).
  static NetSession* Create(ZdContext* ctx);
  // VhttpRequest; -1 with ZD_E_HTTP_BASE + n for a client failure n, or with the error a
  // call-back of ops left when n is 0.
  static int32_t Request(NetSession* session, const char* method, const char* url, const HttpOps* ops,
                         void* user);
  // Releases a connection the session opened with ZD_NET_RELMODE (default 1). Ignores null.
  static void Destroy(NetSession* session);
};
