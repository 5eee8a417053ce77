// krtengine's side of the channel and the request protocol: the transport, the four
// requests it sends, the call-backs it serves and the replies it parses.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "krtengine.h"
#include "channel/channel.h"
#include "channel/protocol.h"
#include "channel/wire_codec.h"
#include "base/utf7.h"

// Wraps the channel's platform call-backs so that every client wait runs in slices with a
// look for the server's process in between.
typedef struct KrtLinkGuard {
  ShmPlatformOps inner;
  void* innerUser;
  int (*serverAlive)(void);  // 1 while the server's process exists
} KrtLinkGuard;

// The items the last scan reply marked "not fully scanned", in reply order.
typedef struct KrtIncompleteList {
  uint32_t count;
  ScanIncompleteRecord* items;  // malloc'd; null when count is 0
} KrtIncompleteList;

// Errors live in the error field; the channel and the codec need no engine context, so the
// transport has none.
typedef struct KrtTransport {
  ShmChannelConfig* config;  // null while the channel objects are closed
  ShmClient* client;
  ShmConnection* connection;  // kept from one request to the next
  uint32_t error;
  KrtIncompleteList incomplete;  // of the last scan request; emptied when the next request starts
  KrtLinkGuard guard;
  int socketsStarted;
} KrtTransport;

// The client-side object behind request 1.
typedef struct MemObj {
  uint8_t* data;
  uint32_t size;
  int64_t requestedSize;  // -1 until the server asks for a size change
} MemObj;

typedef struct KrtStreamObject {
  void* self;
  int32_t (*GetSize)(void* self);
  int32_t (*SetSize)(void* self, int32_t size);
  int32_t (*Read)(void* self, int32_t offset, uint8_t* buffer, int32_t length);
  int32_t (*Write)(void* self, int32_t offset, const uint8_t* data, int32_t length);
  int scanType;     // 1 scan, 2 clean; kept but not sent
  int contentType;  // always 7
} KrtStreamObject;

// Update progress handler: kind 1 no data (call-back 104), kind 2 {first, second} (105).
typedef struct KrtProgressHandler {
  int (*relay)(void* session, int kind, int32_t* pair);
  void* session;
} KrtProgressHandler;

#define KRT_CONTENT_TYPE 7
#define KRT_SCAN_TYPE_SCAN 1
#define KRT_SCAN_TYPE_CLEAN 2

KrtTransport* KrtTransportOpen(void);
int KrtTransportClose(KrtTransport* t);
KrtTransport* KrtTransportShare(KrtTransport* t);
int KrtTransportRelease(KrtTransport* t);
uint32_t KrtGetError(KrtTransport* t);
int KrtEnsureConnection(KrtTransport* t);
int KrtCallScanName(KrtTransport* t, const char* utf7Name, int contentType, int scanType, KrtResultList* list);
int KrtCallScanStream(KrtTransport* t, KrtStreamObject* object, KrtResultList* list);
int KrtCallUpdate(KrtTransport* t, KrtProgressHandler* handler);
int KrtCallGetInfo(KrtTransport* t, uint8_t* info);
// What the last scan request (KrtCallScanName, KrtCallScanStream) could not scan whole: the
// count, and item index (null past the count). Valid until the transport's next request;
// the session hands each item to the scan-error call-back.
uint32_t KrtTransportIncompleteCount(const KrtTransport* t);
const ScanIncompleteRecord* KrtTransportIncompleteAt(const KrtTransport* t, uint32_t index);
// Names are sent in UTF-7: Utf7Encode (base/utf7.h), free the text with free().

// Pure pieces of the protocol, also driven by the fuzz target.
// Fills list from a successful reply 2 or 10 payload; -1 when it is malformed (short, its
// count or its trailer overrunning it).
int KrtBuildResultList(const uint8_t* payload, uint32_t length, KrtResultList* list);
void KrtFreeResultList(KrtResultList* list);
// Replaces list with a copy of the reply's items not fully scanned; -1 when out of memory
// (the list is then empty).
int KrtTakeIncomplete(KrtIncompleteList* list, const WireScanReply* reply);
// Serves call-back 101, 102 or 103 of request 1 into answer; the bytes of a read answer
// are malloc'd into *owned (freed by the caller after sending). 0 when served, -1 when the
// call-back is not one of these or no answer could be made.
int KrtServeStreamCallback(KrtStreamObject* object, const WireCallback* callback, WireMessage* answer,
                           uint8_t** owned);
// Copies a reply 12 into the 120-byte engine information record; -1 when short or failed.
int KrtParseInfoReply(const uint8_t* payload, uint32_t length, uint8_t* info, uint32_t* error);
// MemObj call-backs.
void MemObjInit(MemObj* obj, KrtStreamObject* record, void* data, uint32_t size, int scanType);
int32_t MemObjRead(void* self, int32_t offset, uint8_t* buffer, int32_t length);
int32_t MemObjWrite(void* self, int32_t offset, const uint8_t* data, int32_t length);
// Installs the sliced waits on a channel configuration.
void KrtGuardLink(KrtLinkGuard* guard, ShmChannelConfig* config);
// 1 when a process with the server's image name runs on the device.
int KrtServerAlive(void);
