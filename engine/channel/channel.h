// The shared-memory channel between kvorn and its clients: objects, claim protocol, byte
// transfer and message framing. One piece for both sides, chosen by the side flag.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "channel/channel_limits.h"
#include "support/byte_order.h"

struct ZdContext;

// Sides of a connection.
#define SHM_SIDE_CLIENT 0
#define SHM_SIDE_SERVER 1

// Word indexes of the 44-byte chunk header (each a signed 32-bit little-endian word).
enum ShmHeaderWord {
  SHM_WORD_SESSION = 0,
  SHM_WORD_OWNER = 1,
  SHM_WORD_ACCEPT_WAITERS = 2,
  SHM_WORD_CLIENT_WAITERS = 3,  // the server side's count follows at 4
  SHM_WORD_SERVER_WAITERS = 4,
  SHM_WORD_STATE = 5,
  SHM_WORD_CAPACITY = 6,
  SHM_WORD_A_OFFSET = 7,
  SHM_WORD_A_FILL = 8,
  SHM_WORD_B_OFFSET = 9,
  SHM_WORD_B_FILL = 10,
};

// Channel states (header word 5).
enum ShmState { SHM_STATE_GONE = 0, SHM_STATE_LISTENING = 1, SHM_STATE_CLAIMED = 2, SHM_STATE_ACCEPTED = 3 };

// Semaphore slots, in creation order.
enum ShmSemaphore {
  SHM_SEM_SERVER = 0,    // a client has claimed
  SHM_SEM_XTALK = 1,     // lock over header and buffers: an abandonable lock, not a semaphore
  SHM_SEM_AC_WAITERS = 2,
  SHM_SEM_WAITERS0 = 3,  // client-side waits
  SHM_SEM_WAITERS1 = 4,  // server-side waits
};

// Wait results of the platform call-back.
#define SHM_WAIT_SIGNALLED 0
#define SHM_WAIT_TIMED_OUT 1
#define SHM_WAIT_FAILED (-1)

typedef struct ShmMapping ShmMapping;

// Platform call-backs; every one receives the configuration's user value first.
typedef struct ShmPlatformOps {
  void* (*allocate)(void* user, size_t bytes);
  void (*release)(void* user, void* memory);
  ShmMapping* (*createMapping)(void* user, const char* name, uint32_t size);
  ShmMapping* (*openMapping)(void* user, const char* name);
  uint8_t* (*mappingAddress)(void* user, ShmMapping* mapping);
  void (*closeMapping)(void* user, ShmMapping* mapping);
  void* (*createSemaphore)(void* user, const char* name, int32_t initialCount);
  void* (*openSemaphore)(void* user, const char* name);
  int (*waitSemaphore)(void* user, void* semaphore, uint32_t timeoutMs);  // SHM_WAIT_*
  int (*releaseSemaphore)(void* user, void* semaphore, int32_t count);    // 0 or -1
  void (*closeSemaphore)(void* user, void* semaphore);
  // The cross-talk lock: an object whose holder's death frees it (the next taker gets it
  // with SHM_WAIT_SIGNALLED and re-checks the header, as after any wait).
  void* (*createLock)(void* user, const char* name);
  void* (*openLock)(void* user, const char* name);
  int (*acquireLock)(void* user, void* lock, uint32_t timeoutMs);  // SHM_WAIT_*
  void (*releaseLock)(void* user, void* lock);
  void (*closeLock)(void* user, void* lock);
  // This process's identity, and whether a process of that identity still runs (1) or
  // not (0); the server looks at its client's while it waits for it.
  void (*selfIdentity)(void* user, uint32_t* pid, uint64_t* startTime);
  int (*processAlive)(void* user, uint32_t pid, uint64_t startTime);
} ShmPlatformOps;

// After the chunk's configured size, the mapping holds the owner record: the identity of
// the client process that holds the claim (pid 0 when none is known), written under the
// lock by the claiming client. The header and buffers keep their fixed layout.
#define SHM_OWNER_RECORD_SIZE 16u
#define SHM_OWNER_PID_OFFSET 0u
#define SHM_OWNER_START_OFFSET 8u

// What both ends and every connection copy from the configuration.
typedef struct ShmLink {
  void* user;
  ShmPlatformOps ops;
  char chunkName[SHM_NAME_MAX];
  uint32_t chunkSize;
  char semaphoreNames[SHM_SEMAPHORE_COUNT][SHM_NAME_MAX];
  uint32_t serverWaitMs;  // server waits for client bytes or room
  uint32_t clientWaitMs;  // client waits for server bytes or room
  uint32_t claimWaitMs;   // client waits for a free channel
} ShmLink;

// The server end (kvorn) or the client end (krtengine): open objects and the chunk.
typedef struct ShmServer {
  ShmLink link;
  ShmMapping* mapping;
  void* semaphores[SHM_SEMAPHORE_COUNT];
  uint8_t* chunk;
  int32_t staleOwner;  // server: an ended session seen unreleased at the last idle check
  int32_t staleClaim;  // server: a claim seen never announced at the last idle check
} ShmServer;
typedef ShmServer ShmClient;

typedef struct ShmConnection {
  ShmLink link;
  int side;  // SHM_SIDE_CLIENT or SHM_SIDE_SERVER
  ShmMapping* mapping;
  void* semaphores[SHM_SEMAPHORE_COUNT];
  uint8_t* chunk;
  // Client: its claimed session id. Server: the owner recorded at accept; every
  // server-side access fails once the channel's owner is no longer that session.
  int32_t session;
  uint32_t waitMs;   // this side's data waits
  int peerLost;      // server: the client stopped answering; its claim is dropped at close
} ShmConnection;

typedef struct ShmChannelConfig {
  struct ZdContext* ctx;
  ShmLink link;  // link.user is this record unless a caller replaces the call-backs
  ShmServer* end;
} ShmChannelConfig;

// One piece of an outgoing message.
typedef struct IpcPiece {
  const void* data;
  uint32_t length;
} IpcPiece;

// Configuration with the standard names, size, waits and platform call-backs; null when
// memory runs out.
ShmChannelConfig* ShmChannelConfigNew(struct ZdContext* ctx);
void ShmChannelConfigFree(ShmChannelConfig* config);
// The platform call-backs over the system's named objects.
void ShmDefaultPlatformOps(ShmPlatformOps* ops);

// Server side.
ShmChannelConfig* ShmServerOpen(struct ZdContext* ctx);
void ShmServerClose(ShmChannelConfig* config);
ShmServer* ShmServerCreate(ShmChannelConfig* config);
void ShmServerDestroy(ShmServer* server);
// Waits until a client has claimed; null when the connection record cannot be made
// (nothing in the channel has changed then) or the server was destroyed.
ShmConnection* ShmAccept(ShmServer* server);
// ShmAccept, then the unframed 8-byte hello (not compared); null when either fails.
ShmConnection* ShmServerAcceptClient(ShmChannelConfig* config);

// Client side.
ShmClient* ShmClientOpen(ShmChannelConfig* config);
void ShmClientClose(ShmClient* client);
ShmConnection* ShmClientFirstConnect(ShmClient* client);
void ShmRelease(ShmConnection* connection);

// Both sides. ShmRead: bytes taken 1..n, 0 on failure. ShmWrite: bytes put 1..n, -1 on failure.
int32_t ShmRead(ShmConnection* connection, void* buffer, uint32_t n);
int32_t ShmWrite(ShmConnection* connection, const void* bytes, uint32_t n);
// ShmRead at the start of a frame: takes no bytes past that frame, so the head and a short
// payload come in one call while a message sent after it stays in the channel.
int32_t ShmReadFrameStart(ShmConnection* connection, void* buffer, uint32_t n);
// Total moved; less than n when a call failed.
uint32_t ShmReadAll(ShmConnection* connection, void* buffer, uint32_t n);
uint32_t ShmWriteAll(ShmConnection* connection, const void* bytes, uint32_t n);
void ShmDisconnect(ShmConnection* connection);
void ShmClose(ShmConnection* connection);

// Framing: [u32 length][payload]. 0 or -1.
int IpcSendMessage(struct ZdContext* ctx, ShmConnection* connection, const IpcPiece* pieces, uint32_t count);
// The payload is allocated with one spare byte holding 0; the caller frees it with IpcFree.
int IpcReceiveMessage(struct ZdContext* ctx, ShmConnection* connection, uint8_t** payload, uint32_t* length);
// Sends the pieces as one message when count > 0, then receives one. headLength < 0
// asks for no head; otherwise the message must hold at least headLength bytes, which are
// copied to head. The payload is handed back when payload is not null, else freed.
int IpcTransact(struct ZdContext* ctx, ShmConnection* connection, const IpcPiece* pieces, uint32_t count,
                void* head, int32_t headLength, uint32_t* length, uint8_t** payload);
int IpcTransactOne(struct ZdContext* ctx, ShmConnection* connection, const void* data, uint32_t dataLength,
                   void* head, int32_t headLength, uint32_t* length, uint8_t** payload);
void IpcFree(ShmConnection* connection, uint8_t* payload);

// Little-endian words in messages (the shared byte-order helpers under the channel's names).
static inline uint32_t IpcGetU32(const uint8_t* p) { return LoadLe32(p); }
static inline int32_t IpcGetI32(const uint8_t* p) { return LoadLeI32(p); }
static inline void IpcPutU32(uint8_t* p, uint32_t v) { StoreLe32(p, v); }
static inline void IpcPutI32(uint8_t* p, int32_t v) { StoreLeI32(p, v); }
