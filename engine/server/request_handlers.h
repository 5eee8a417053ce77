// The request handlers of kvorn, one a request code, and the dispatch over them.
#pragma once
#include <stdint.h>

#include "channel/channel.h"
#include "channel/protocol.h"

struct EngineServer;

// Handler results.
enum : int32_t {
  KRT_HANDLED = 0,          // served, success reply sent
  KRT_HANDLED_FAILED = -1,  // failure reply sent
  KRT_REPLY_FAILED = -2,    // writing the reply failed
  KRT_NOT_HANDLED = -3,     // code outside the table (no reply), or records did not fit
  KRT_STOP = -4,
  KRT_STOP_REPLIED = -5,    // stop request, its reply sent
};

// Every handler gets the whole received payload (code included, length >= 4, a 0 byte
// after its end).
typedef int32_t (*RequestHandler)(EngineServer* server, ShmConnection* connection, const uint8_t* payload,
                                  uint32_t length);

int32_t HandleScanStream(EngineServer* server, ShmConnection* c, const uint8_t* payload, uint32_t length);
int32_t HandleUpdate(EngineServer* server, ShmConnection* c, const uint8_t* payload, uint32_t length);
int32_t HandleGetConfig(EngineServer* server, ShmConnection* c, const uint8_t* payload, uint32_t length);
int32_t HandleSetConfig(EngineServer* server, ShmConnection* c, const uint8_t* payload, uint32_t length);
int32_t HandleScanFile(EngineServer* server, ShmConnection* c, const uint8_t* payload, uint32_t length);
int32_t HandleGetEngineInfo(EngineServer* server, ShmConnection* c, const uint8_t* payload, uint32_t length);
int32_t HandleStop(EngineServer* server, ShmConnection* c, const uint8_t* payload, uint32_t length);

// The handler of a request code, or null for a code outside the table.
RequestHandler RequestHandlerFor(int32_t code);
// Runs the handler of the payload's first word; KRT_NOT_HANDLED for other codes.
int32_t DispatchRequest(EngineServer* server, ShmConnection* c, const uint8_t* payload, uint32_t length);

// Progress of an update as call-backs 104 (kind 1) and 105 (kind 2) to the client.
int32_t UpdateProgressToClient(void* connectionAndContext, int32_t kind, int32_t done, int32_t expected);
