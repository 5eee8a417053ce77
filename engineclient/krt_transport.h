// krtengine's side of the channel and the request protocol: the transport, the four
// requests it sends, the call-backs it serves and the replies it parses.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "krtengine.h"
#include "channel/channel.h"

struct ZdContext;

// Wraps the channel's platform call-backs so that every client wait runs in slices with a
// look for the server's process in between.
typedef struct KrtLinkGuard {
  ShmPlatformOps inner;
  void* innerUser;
  int (*serverAlive)(void);  // 1 while the server's process exists
} KrtLinkGuard;

typedef struct KrtTransport {
  struct ZdContext* context;
  ShmChannelConfig* config;  // null while the channel objects are closed
  ShmClient* client;
  ShmConnection* connection;  // kept from one request to the next
  uint32_t error;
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
// Allocated NUL-terminated UTF-7 text (free with free()), or null.
char* Utf7Encode(const WCHAR* text, size_t length);

// Pure pieces of the protocol, also driven by the fuzz target.
// Fills list from a reply 2 or 10 payload; -1 when it is short or its count overruns it.
int KrtBuildResultList(const uint8_t* payload, uint32_t length, KrtResultList* list);
void KrtFreeResultList(KrtResultList* list);
// Serves call-back 101, 102 or 103 of request 1: the answer (malloc'd) goes to *answer.
// 0 when served, -1 when the message is not such a call-back or no answer could be made.
int KrtServeStreamCallback(KrtStreamObject* object, const uint8_t* message, uint32_t length, uint8_t** answer,
                           uint32_t* answerLength);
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
